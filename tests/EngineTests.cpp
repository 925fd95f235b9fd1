/*
 * Drives the processor's sample engine through its instrumented subclass and checks what it
 * exposes: the four zone synthesisers, lastVelocity, programNumber, the queued on-screen MIDI in
 * uiMidiBuffer and the count of repaint requests. MIDI arrives either as host blocks through
 * processBlock or as on-screen events through handleUIEvent, which are held until the next block.
 * Velocity bytes of 102 and up reach the loud layer (synthC3v1, synthC4v1) and lower ones the soft
 * layer; notes 67 and up reach the high zone (the C4 synthesisers). Most tests call prepareToPlay
 * again between cases, because they rely on that call silencing every voice. Pitch checks compare
 * an autocorrelation estimate of the rendered output with the same estimate taken on the embedded
 * recording.
 */
#include <gtest/gtest.h>
#include "EngineTestHelpers.h"
#include "PluginEditor.h"
#include "BinaryData.h"
#include "MessagePump.h"

using namespace enginetest;

namespace
{
    constexpr double rate = 44100.0;
    constexpr int block = 256;

    // Each test gets a new processor, prepared by SetUp at 44.1 kHz with 256-sample blocks before
    // the test body runs.
    struct Engine  : public ::testing::Test
    {
        InstrumentedProcessor processor;
        void SetUp() override   { processor.prepareToPlay (rate, block); }

        // Maps a layer and a zone to its synthesiser: loud picks the v1 bank, high picks the C4
        // one.
        juce::Synthesiser* layerSynths (bool loud, bool high)
        {
            if (loud) return high ? &processor.synthC4v1 : &processor.synthC3v1;
            return high ? &processor.synthC4 : &processor.synthC3;
        }
    };

    /** Fundamental of an embedded recording, measured like the rendered output. */
    double recordingFrequency (const InstrumentedProcessor& processor, int index, double guessHz)
    {
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        const auto recording = processor.getRecording (index);
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (
            std::make_unique<juce::MemoryInputStream> (recording.data, recording.size, false)));
        juce::AudioBuffer<float> samples (1, (int) (reader->sampleRate * 0.7));
        reader->read (&samples, 0, samples.getNumSamples(), (juce::int64) (reader->sampleRate * 0.3), true, false);
        return estimateFrequency (samples.getReadPointer (0), samples.getNumSamples(), reader->sampleRate, guessHz);
    }
}

//==============================================================================
TEST_F (Engine, BankHoldsSixteenVoicesAndOneSoundPerSynthAfterEveryPreparation)
{
    // In the same order as the synthesisers in the loop at 215, so an odd row is a high-zone
    // sound.
    const char* names[] = { "gayageumC3", "gayageumC4", "GayageumC3v1", "GayageumC4v1" };
    const int formatsAfterFirstPreparation = processor.formatManager.getNumKnownFormats();
    EXPECT_GE (formatsAfterFirstPreparation, 2);

    // The second preparation runs at 48 kHz and the third returns to 44.1 kHz, so the bank has to
    // be rebuilt with the same contents at either rate without gaining voices or sounds.
    for (int preparation = 1; preparation <= 3; ++preparation)
    {
        if (preparation > 1)
            processor.prepareToPlay (preparation == 2 ? 48000.0 : rate, block);

        int row = 0;
        for (auto* synth : { &processor.synthC3, &processor.synthC4, &processor.synthC3v1, &processor.synthC4v1 })
        {
            EXPECT_EQ (synth->getNumVoices(), 16) << names[row];
            ASSERT_EQ (synth->getNumSounds(), 1) << names[row];
            auto* sound = dynamic_cast<juce::SamplerSound*> (synth->getSound (0).get());
            ASSERT_NE (sound, nullptr);
            EXPECT_EQ (sound->getName(), names[row]);

            // The zones split between notes 66 and 67, and 0 and 127 show that together they cover
            // the whole keyboard: row 1 (gayageumC4) takes 67 and 127 but neither 66 nor 0.
            const bool high = row % 2 == 1;
            EXPECT_EQ (sound->appliesToNote (66), ! high) << names[row];
            EXPECT_EQ (sound->appliesToNote (67), high) << names[row];
            EXPECT_EQ (sound->appliesToNote (0), ! high) << names[row];
            EXPECT_EQ (sound->appliesToNote (127), high) << names[row];
            ++row;
        }
    }

    EXPECT_EQ (processor.formatManager.getNumKnownFormats(), formatsAfterFirstPreparation)
        << "formats are registered once, whatever the number of preparations";
}

TEST_F (Engine, EachNoteOnPlaysTheLayerOfItsOwnVelocityWhateverFollowsIt)
{
    // Whatever follows a note in its block, it plays its own layer; lastVelocity
    // still follows the block's last message, for the editor.
    struct Case
    {
        const char* what;
        juce::MidiMessage follower;
        float lastVelocity;
    };

    // lastVelocity follows the block's last message, so it stays 0 after a controller-type
    // follower and becomes 30/127 after the note-off with release velocity 30.
    const Case cases[] = {
        { "modulation",           juce::MidiMessage::controllerEvent (1, 1, 100),            0.0f },
        { "volume",               juce::MidiMessage::controllerEvent (1, 7, 90),             0.0f },
        { "sustain pedal",        juce::MidiMessage::controllerEvent (1, 64, 127),           0.0f },
        { "sostenuto pedal",      juce::MidiMessage::controllerEvent (1, 66, 127),           0.0f },
        { "soft pedal",           juce::MidiMessage::controllerEvent (1, 67, 127),           0.0f },
        { "pitch bend",           juce::MidiMessage::pitchWheel (1, 12000),                  0.0f },
        { "channel pressure",     juce::MidiMessage::channelPressureChange (1, 80),          0.0f },
        { "polyphonic pressure",  juce::MidiMessage::aftertouchChange (1, 60, 80),           0.0f },
        { "program change",       juce::MidiMessage::programChange (2, 5),                   0.0f },
        { "another key's note-off", juce::MidiMessage::noteOff (1, 72, (juce::uint8) 30),    30.0f / 127.0f },
        { "a soft note",          noteOn (72, 40),                                           40.0f / 127.0f },
    };

    // 102 and 127 are loud and 101 and 1 are soft, so both sides of the layer boundary are tested.
    for (const int velocity : { 102, 127, 101, 1 })
    {
        const bool loud = velocity >= 102;

        for (const auto& c : cases)
        {
            SCOPED_TRACE (testing::Message() << "velocity " << velocity << ", then " << c.what);
            // Preparing again for each case stops the voices of the previous case, so the checks
            // below only see this case's note.
            processor.prepareToPlay (rate, block);
            processBlock (processor, block, { { 10, noteOn (60, velocity) }, { 50, c.follower } });

            EXPECT_FLOAT_EQ (processor.lastVelocity.load(), c.lastVelocity);
            EXPECT_EQ (anyVoiceActive (processor.synthC3v1), loud);
            EXPECT_EQ (anyVoiceActive (processor.synthC3), ! loud);
        }
    }
}

TEST_F (Engine, AMixedChordInOneBlockIsTheSumOfItsNotesPlayedApart)
{
    struct Note { int note; int velocity; };
    // Routing, with loud meaning a byte of 102 or more and high meaning a note of 67 or more: 60,
    // 55 loud low; 64 soft low; 67 loud high; 72, 79 soft high. This gives the voice counts
    // checked at 318–321.
    const std::vector<Note> chord = { { 60, 120 }, { 64, 48 }, { 67, 127 }, { 72, 90 }, { 55, 102 }, { 79, 101 } };
    // 32 full blocks of 256, so every block rendered at 301 has the same length.
    constexpr int length = 8192;

    juce::AudioBuffer<float> summed (2, length);
    summed.clear();

    for (const auto& n : chord)
    {
        // Each note is rendered on its own from a fresh preparation, and the stereo results are
        // added to build the expected chord.
        processor.prepareToPlay (rate, block);
        auto alone = render (processor, length, block, { { 7, noteOn (n.note, n.velocity) } });
        for (int ch = 0; ch < 2; ++ch)
            summed.addFrom (ch, 0, alone, ch, 0, length);
    }

    // The same chord with its events added in reverse order, all at sample 7, shows that the order
    // of same-sample note-ons changes nothing.
    for (const bool reversed : { false, true })
    {
        processor.prepareToPlay (rate, block);
        juce::AudioBuffer<float> together (2, length);
        together.clear();

        for (int start = 0; start < length; start += block)
        {
            juce::MidiBuffer midi;
            if (start == 0)
                for (size_t i = 0; i < chord.size(); ++i)
                {
                    const auto& n = chord[reversed ? chord.size() - 1 - i : i];
                    midi.addEvent (noteOn (n.note, n.velocity), 7);
                }

            juce::AudioBuffer<float> buffer (2, block);
            processor.processBlock (buffer, midi);
            for (int ch = 0; ch < 2; ++ch)
                together.copyFrom (ch, start, buffer, ch, 0, block);

            if (start == 0)
            {
                EXPECT_EQ (activeVoices (processor.synthC3), 1);     // 64
                EXPECT_EQ (activeVoices (processor.synthC4), 2);     // 72, 79
                EXPECT_EQ (activeVoices (processor.synthC3v1), 2);   // 60, 55
                EXPECT_EQ (activeVoices (processor.synthC4v1), 1);   // 67
            }
        }

        // A tolerance rather than exact equality, because summing six separate renders adds floats
        // in a different order than one shared render.
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < length; ++i)
                ASSERT_NEAR (together.getSample (ch, i), summed.getSample (ch, i), 1.0e-6f)
                    << (reversed ? "reversed, " : "") << "sample " << i << ", channel " << ch;
    }
}

TEST_F (Engine, ABlockWithoutMidiKeepsTheLayerAndAZeroVelocityNoteOnIsANoteOff)
{
    processBlock (processor, block, { { 0, noteOn (60, 127) } });
    const auto loudVelocity = processor.lastVelocity.load();
    // A block with no MIDI keeps the previous lastVelocity and lets the loud note ring on.
    processBlock (processor, block);
    EXPECT_EQ (processor.lastVelocity.load(), loudVelocity);
    EXPECT_TRUE (anyVoiceActive (processor.synthC3v1));
    // Only one note-on has been processed so far, so there is exactly one repaint request.
    EXPECT_EQ (processor.repaintRequests.load(), 1);

    // A note-on with velocity 0 ends note 60 and sets lastVelocity to 0.
    processBlock (processor, block, { { 0, noteOn (60, 0) } });
    EXPECT_EQ (processor.lastVelocity.load(), 0.0f);
    EXPECT_EQ (processor.repaintRequests.load(), 1) << "a zero-velocity note-on posts no repaint";
}

TEST_F (Engine, EachNoteGoesToItsZoneAtTheRightPitch)
{
    struct Case { int note; int recordingIndex; double rootHz; int semitones; };
    // Expected pitch is the root recording's measured frequency scaled by 2^(semitones/12): for
    // note 66 that is 2^(6/12) ≈ 1.414 times the low recording, and for note 67 it is 2^(−5/12) ≈
    // 0.749 times the high one.
    const Case cases[] = {
        { 66, 0, 261.63, +6 },    // soft, low zone, above root 60
        { 67, 2, 523.25, -5 },    // soft, high zone, below root 72
    };

    // Rendering at 48 kHz as well as 44.1 kHz checks that playback compensates for the rate.
    for (const double playbackRate : { 44100.0, 48000.0 })
    {
        for (const auto& c : cases)
        {
            processor.prepareToPlay (playbackRate, block);
            const int length = (int) (playbackRate * 1.0);
            auto out = render (processor, length, block, { { 0, noteOn (c.note, 90) } });

            // Velocity 90 is soft, so only the soft synthesisers, C3 and C4, should hold a voice.
            const bool high = c.note >= 67;
            EXPECT_EQ (anyVoiceActive (processor.synthC3), ! high) << c.note;
            EXPECT_EQ (anyVoiceActive (processor.synthC4), high) << c.note;

            const double expected = recordingFrequency (processor, c.recordingIndex, c.rootHz) * std::pow (2.0, c.semitones / 12.0);
            const int start = (int) (playbackRate * 0.3);
            const double measured = estimateFrequency (out.getReadPointer (0) + start, length - start, playbackRate, expected);
            // The pitch must match to within 5 cents, which is one twentieth of a semitone.
            EXPECT_NEAR (cents (measured, expected), 0.0, 5.0) << "note " << c.note << " at " << playbackRate << " Hz";
        }
    }
}

TEST_F (Engine, TheLowestAndHighestNotesSound)
{
    for (const int note : { 0, 127 })
    {
        processor.prepareToPlay (rate, block);
        const int length = (int) rate;   // note 0 reads the recording 32 times slower
        auto out = render (processor, length, block, { { 0, noteOn (note, 90) } });
        // Any peak above 1e-3 counts as sounding; this only checks that the extreme notes are not
        // silent.
        EXPECT_GT (out.getMagnitude (0, length), 1.0e-3f) << "note " << note;
    }
}

TEST_F (Engine, TheSoftPedalChangesNoSample)
{
    // JUCE's synthesiser gives the soft pedal no meaning, and the README says
    // so: a note under it, in either layer, sounds as one without it.
    for (const int velocity : { 60, 120 })
    {
        SCOPED_TRACE (testing::Message() << "velocity " << velocity);
        const auto soft = juce::MidiMessage::controllerEvent (1, 67, 127);
        const auto offNote = juce::MidiMessage::noteOff (1, 60, (juce::uint8) 64);

        // Two processors prepared alike and rendered side by side, so the only difference between
        // them is the pedal message at sample 0.
        InstrumentedProcessor plain, pedalled;
        plain.prepareToPlay (rate, block);
        pedalled.prepareToPlay (rate, block);
        // The note-off at 250 falls inside the first block, so both the attack and the release
        // pass under the pedal.
        const auto expected = render (plain, 8192, block, { { 3, noteOn (60, velocity) }, { 250, offNote } });
        const auto actual = render (pedalled, 8192, block, { { 0, soft }, { 3, noteOn (60, velocity) }, { 250, offNote } });

        // Makes sure the reference is not silent, so the exact match below compares real audio.
        ASSERT_GT (expected.getMagnitude (0, 0, 4096), 1.0e-3f);
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 8192; ++i)
                ASSERT_EQ (actual.getSample (ch, i), expected.getSample (ch, i)) << "sample " << i;
    }
}

TEST_F (Engine, ReprepareStopsSoundingNotesAtOnce)
{
    auto first = processBlock (processor, block, { { 0, noteOn (60, 100) } });
    ASSERT_GT (first.getMagnitude (0, block), 0.0f);

    processor.prepareToPlay (rate, block);
    auto after = processBlock (processor, block);
    // Exactly zero, not just quieter: the reprepared processor has no voice left over from the
    // first block.
    EXPECT_EQ (after.getMagnitude (0, block), 0.0f);
}

TEST_F (Engine, AnUndecodableRecordingLeavesTheOtherThreePlaying)
{
    // Recording 1 feeds the loud low synthesiser; its bytes are replaced by data that cannot be
    // decoded.
    processor.brokenRecording = 1;   // loud, low zone
    processor.prepareToPlay (rate, block);

    // The synthesiser keeps its 16 voices but gets no sound, so only notes routed to it stay
    // silent.
    EXPECT_EQ (processor.synthC3v1.getNumSounds(), 0);
    EXPECT_EQ (processor.synthC3v1.getNumVoices(), 16);

    struct Case { int note; int velocity; bool sounds; };
    // Only a loud note below 67 reaches the broken synthesiser; the other three cases must produce
    // output.
    for (const auto& c : { Case { 60, 40, true }, Case { 72, 40, true }, Case { 60, 120, false }, Case { 72, 120, true } })
    {
        processor.prepareToPlay (rate, block);
        auto out = processBlock (processor, block, { { 0, noteOn (c.note, c.velocity) } });
        EXPECT_EQ (out.getMagnitude (0, block) > 0.0f, c.sounds) << "note " << c.note << " velocity " << c.velocity;
    }
}

//==============================================================================
TEST_F (Engine, OnScreenNotesBecomeChannelOneMessages)
{
    // The three raw bytes expected: status (0x90 note-on or 0x80 note-off on channel 1), note,
    // velocity.
    struct Case { int note; float velocity; std::array<juce::uint8, 3> bytes; };
    // Velocity is multiplied by 127 and rounded; 0 or below gives a note-off; above 1 is capped at
    // 127; 0.003 rounds to 0 but stays a note-on; note 130 comes out as 2.
    const Case cases[] = {
        { 60,  1.0f,   { 0x90, 60, 127 } },
        { 60,  0.5f,   { 0x90, 60, 64 } },    // 63.5 rounds to even
        { 60,  0.0f,   { 0x80, 60, 0 } },
        { 60, -0.3f,   { 0x80, 60, 0 } },
        { 60,  1.7f,   { 0x90, 60, 127 } },
        { 60,  0.003f, { 0x90, 60, 0 } },     // a note-on with velocity 0: a note-off downstream
        { 130, 1.0f,   { 0x90, 2, 127 } },
        { 64,  11.5f / 127.0f, { 0x90, 64, 12 } },
    };

    for (const auto& c : cases)
    {
        // The event is queued at sample 0 of uiMidiBuffer and is not played yet; it is cleared at
        // 459 so each case sees a single event.
        processor.handleUIEvent (c.note, c.velocity);
        ASSERT_EQ (processor.uiMidiBuffer.getNumEvents(), 1);
        const auto event = *processor.uiMidiBuffer.begin();
        ASSERT_EQ (event.numBytes, 3);
        EXPECT_EQ (event.samplePosition, 0);
        EXPECT_EQ (std::vector<juce::uint8> (event.data, event.data + 3), std::vector<juce::uint8> (c.bytes.begin(), c.bytes.end()))
            << "note " << c.note << " velocity " << c.velocity;
        processor.uiMidiBuffer.clear();
    }
    EXPECT_EQ (processor.repaintRequests.load(), 0) << "note events post no repaint";
}

TEST_F (Engine, OnScreenEventsJoinTheNextBlockAtSampleZeroAfterHostEvents)
{
    processor.handleUIEvent (62, 0.5f);
    processor.handleUIEvent (62, 0.0f);
    processor.handleUIEvent (74, 0.9f);

    juce::MidiBuffer seen;
    // Host events on channel 3 at sample 0 go in, and the queued on-screen events are added to the
    // same buffer, which is copied into seen.
    processBlock (processor, block, { { 0, juce::MidiMessage::controllerEvent (3, 7, 99) }, { 0, noteOn (50, 80, 3) } }, &seen);

    std::vector<juce::MidiMessage> messages;
    for (const auto event : seen)
    {
        EXPECT_EQ (event.samplePosition, 0);
        messages.push_back (event.getMessage());
    }

    // Both host messages come first and the three on-screen ones follow in the order they were
    // queued, all at sample 0.
    ASSERT_EQ (messages.size(), 5u);
    EXPECT_TRUE (messages[0].isController());
    EXPECT_EQ (messages[1].getChannel(), 3);
    EXPECT_TRUE (messages[2].isNoteOn() && messages[2].getNoteNumber() == 62);
    EXPECT_TRUE (messages[3].isNoteOff() && messages[3].getNoteNumber() == 62);
    EXPECT_TRUE (messages[4].isNoteOn() && messages[4].getNoteNumber() == 74);
    EXPECT_TRUE (processor.uiMidiBuffer.isEmpty());

    EXPECT_TRUE (anyVoiceActive (processor.synthC4v1)) << "74 at 0.9 (byte 114): loud high zone";
    EXPECT_FALSE (anyVoiceActive (processor.synthC3v1)) << "50 at byte 80: soft low zone";
    // Note 50 holds the soft low voice; the on-screen 62 was both struck and released in this
    // block.
    EXPECT_TRUE (anyVoiceActive (processor.synthC3));
}

TEST_F (Engine, OnScreenNotesPlayTheLayerOfTheirOwnVelocity)
{
    // Byte 102 is the first loud one: 0.8 gives 101.6, rounded to 102.
    processor.handleUIEvent (74, 0.9f);
    // 0.79 × 127 = 100.33, which rounds to 100: soft. Likewise 0.5 gives 64 and 0.3 gives 38
    // (soft), while 0.9 gives 114 (loud).
    processor.handleUIEvent (60, 0.79f);
    processor.handleUIEvent (79, 0.5f);
    processor.handleUIEvent (55, 0.8f);
    processor.handleUIEvent (48, 0.3f);
    processBlock (processor, block);

    EXPECT_EQ (activeVoices (processor.synthC4v1), 1);   // 74
    EXPECT_EQ (activeVoices (processor.synthC3), 2);     // 60, 48
    EXPECT_EQ (activeVoices (processor.synthC4), 1);     // 79
    EXPECT_EQ (activeVoices (processor.synthC3v1), 1);   // 55
}

TEST_F (Engine, AnEmptyBlockLeavesOnScreenEventsForTheNextBlock)
{
    // Hosts send empty blocks to flush parameters; a lost on-screen release would leave the note stuck.
    processor.handleUIEvent (62, 0.7f);
    processor.handleUIEvent (62, 0.0f);
    // A block of zero samples must not use up the queue, so both queued events are still waiting
    // afterwards.
    processBlock (processor, 0);
    EXPECT_EQ (processor.uiMidiBuffer.getNumEvents(), 2);

    juce::MidiBuffer seen;
    processBlock (processor, block, {}, &seen);
    EXPECT_EQ (seen.getNumEvents(), 2);
    EXPECT_TRUE (processor.uiMidiBuffer.isEmpty());
}

TEST_F (Engine, ProgramChanges)
{
    // An on-screen program change takes effect at once without going through the queue, and it
    // posts one repaint.
    processor.handleUIEvent (juce::MidiMessage::programChange (1, 12));
    EXPECT_EQ (processor.programNumber.load(), 12) << "set at once";
    EXPECT_TRUE (processor.uiMidiBuffer.isEmpty());
    EXPECT_EQ (processor.repaintRequests.load(), 1);

    processBlock (processor, block, { { 4, juce::MidiMessage::programChange (1, 30) } });
    EXPECT_EQ (processor.programNumber.load(), 12) << "host program changes on channel 1 are ignored";

    // Host program changes on any channel other than 1 set the program number.
    processBlock (processor, block, { { 4, juce::MidiMessage::programChange (2, 5) } });
    EXPECT_EQ (processor.programNumber.load(), 5);

    processor.handleUIEvent (juce::MidiMessage::programChange (16, 127));
    EXPECT_EQ (processor.programNumber.load(), 127);

    // A note-on of only two bytes is not queued; the complete three-byte note-on on channel 2 is.
    processor.handleUIEvent (juce::MidiMessage (0x90, 60));   // a note-on cut short
    EXPECT_TRUE (processor.uiMidiBuffer.isEmpty());
    processor.handleUIEvent (juce::MidiMessage::noteOn (2, 61, (juce::uint8) 9));
    EXPECT_EQ (processor.uiMidiBuffer.getNumEvents(), 1) << "whole note messages are queued";
}

TEST_F (Engine, OneRepaintRequestPerNoteOn)
{
    processBlock (processor, block, { { 0, noteOn (60, 90) }, { 1, noteOn (64, 90) }, { 2, noteOn (67, 90) },
                                      { 3, juce::MidiMessage::noteOff (1, 60) }, { 4, juce::MidiMessage::controllerEvent (1, 64, 127) },
                                      { 5, juce::MidiMessage::programChange (2, 3) } });
    // Six messages but only three note-ons, so there are three repaint requests; the note-off,
    // pedal and program change add none.
    EXPECT_EQ (processor.repaintRequests.load(), 3);
}

TEST_F (Engine, NoteOnsAfterTheWindowClosedOnlyMarkARepaint)
{
    using HostEditor = std::unique_ptr<juce::AudioProcessorEditor, ClosesLikeAHost>;
    // The deleter calls editorBeingDeleted before delete, as a host does when it closes the
    // window.
    HostEditor editor (processor.createEditorIfNeeded());
    ASSERT_NE (editor, nullptr);

    processBlock (processor, block, { { 0, noteOn (60, 90) } });
    processor.handleUIEvent (juce::MidiMessage::programChange (1, 3));
    // Closing the window while a repaint may still be pending from the note-on and the program
    // change.
    editor.reset();
    EXPECT_EQ (processor.getActiveEditor(), nullptr);

    // Nothing reaches for the closed window: the mark is only counted.
    const auto marked = processor.getRepaintRequestCount();
    // With no editor open, a note-on still adds one to the count.
    processBlock (processor, block, { { 0, noteOn (64, 90) } });
    EXPECT_EQ (processor.getRepaintRequestCount(), marked + 1);
    // Runs pending message-thread work while the editor is gone.
    pumpMessages();

    // And a processor that goes with its window open leaves nothing behind.
    {
        // A plain processor, not the instrumented one, so its own repaint path runs unchanged.
        auto other = std::make_unique<NewProjectAudioProcessor>();
        other->prepareToPlay (rate, block);
        HostEditor otherEditor (other->createEditorIfNeeded());
        processBlock (*other, block, { { 0, noteOn (60, 90) } });
        EXPECT_EQ (other->getRepaintRequestCount(), 1u);
        // The editor is closed before its processor is destroyed, and pumpMessages afterwards runs
        // whatever either of them posted.
        otherEditor.reset();
        other.reset();
    }
    pumpMessages();
}
