// Each note-on starts in the layer of its own velocity and keeps sounding there
// until it ends: it is released, sustained and stopped like any note, and the
// output is the four zone synthesisers fed the routed MIDI. A key struck again
// in the other layer replaces its own earlier note.
#include <gtest/gtest.h>
#include "EngineTestHelpers.h"

#include <algorithm>
#include <array>
#include <vector>

using namespace enginetest;

namespace
{
    constexpr double rate = 44100.0;
    constexpr int blockSizes[] = { 64, 256, 1024, 4096 };

    juce::MidiMessage noteOff (int note, int releaseVelocity)
    {
        // Release velocity 0 goes out as a note-on with velocity 0, as many keyboards send it.
        return releaseVelocity == 0 ? juce::MidiMessage (0x90, note, 0)
                                    : juce::MidiMessage::noteOff (1, note, (juce::uint8) releaseVelocity);
    }

    juce::MidiMessage controller (int number, int value)   { return juce::MidiMessage::controllerEvent (1, number, value); }

    /** Four bare juce::Synthesiser objects built like the processor's bank, in its order:
        soft low, soft high, loud low, loud high. */
    struct PlainBank
    {
        std::array<juce::Synthesiser, 4> synths;

        explicit PlainBank (const InstrumentedProcessor& processor)
        {
            juce::AudioFormatManager formats;
            formats.registerBasicFormats();

            struct Row { int recording; int root; bool high; };
            const Row rows[] = { { 0, 60, false }, { 2, 72, true }, { 1, 60, false }, { 3, 72, true } };

            for (size_t i = 0; i < synths.size(); ++i)
            {
                auto& synth = synths[i];
                synth.setCurrentPlaybackSampleRate (rate);
                synth.setMinimumRenderingSubdivisionSize (1, false);   // as the processor's: every event on its sample
                for (int v = 0; v < 16; ++v)
                    synth.addVoice (new juce::SamplerVoice());

                const auto recording = processor.getRecording (rows[i].recording);
                std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (
                    std::make_unique<juce::MemoryInputStream> (recording.data, recording.size, false)));
                juce::BigInteger notes;
                notes.setRange (rows[i].high ? 67 : 0, rows[i].high ? 61 : 67, true);
                synth.addSound (new juce::SamplerSound ("plain", *reader, notes, rows[i].root, 0.0, 0.1, 10.0));
            }
        }

        /** Renders one block: each synthesiser gets its own MIDI, the outputs are summed in bank order. */
        void render (juce::AudioBuffer<float>& out, const std::array<juce::MidiBuffer, 4>& midi)
        {
            juce::AudioBuffer<float> scratch (out.getNumChannels(), out.getNumSamples());
            out.clear();
            for (size_t i = 0; i < synths.size(); ++i)
            {
                scratch.clear();
                synths[i].renderNextBlock (scratch, midi[i], 0, out.getNumSamples());
                for (int ch = 0; ch < out.getNumChannels(); ++ch)
                    out.addFrom (ch, 0, scratch, ch, 0, out.getNumSamples());
            }
        }
    };

    /** The block's MIDI as one layer gets it: every message but the other layer's note-ons. */
    juce::MidiBuffer forLayer (const juce::MidiBuffer& midi, bool loud)
    {
        juce::MidiBuffer result;
        for (const auto event : midi)
        {
            const auto message = event.getMessage();
            if (! message.isNoteOn() || (message.getVelocity() * (1.0f / 127.0f) > 0.8f) == loud)
                result.addEvent (message, event.samplePosition);
        }
        return result;
    }

    /** Runs the timeline through the processor in blocks; returns one channel of the output. */
    std::vector<float> renderProcessor (InstrumentedProcessor& processor, const Timeline& timeline,
                                        int numSamples, int blockSize,
                                        const std::function<void (int blockStart)>& afterBlock = {})
    {
        processor.prepareToPlay (rate, blockSize);
        std::vector<float> out;

        for (int start = 0; start < numSamples; start += blockSize)
        {
            const int n = juce::jmin (blockSize, numSamples - start);
            juce::AudioBuffer<float> buffer (2, n);
            auto midi = blockMidi (timeline, start, n);
            processor.processBlock (buffer, midi);
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + n);

            if (afterBlock)
                afterBlock (start);
        }

        return out;
    }

    float biggestStep (const std::vector<float>& x, int from, int to)
    {
        float step = 0.0f;
        for (int i = juce::jmax (1, from); i < to; ++i)
            step = juce::jmax (step, std::abs (x[(size_t) i] - x[(size_t) i - 1]));
        return step;
    }

    double rmsOf (const std::vector<float>& x, int from, int to)
    {
        double sum = 0.0;
        for (int i = from; i < to; ++i)
            sum += (double) x[(size_t) i] * x[(size_t) i];
        return std::sqrt (sum / juce::jmax (1, to - from));
    }

    double decibels (double ratio)   { return 20.0 * std::log10 (juce::jmax (ratio, 1.0e-12)); }
}

//==============================================================================
TEST (LayerHandover, OutputIsFourPlainSynthesisersFedTheRoutedMidi)
{
    // A loud chord, soft notes and every kind of message that must reach both
    // layers: note-offs in both encodings, the three pedals, controllers,
    // pressure, pitch bend and all-notes-off, loud and soft notes in one block.
    const Timeline timeline = {
        { 0,     noteOn (48, 120) }, { 0, noteOn (55, 110) }, { 0, noteOn (79, 127) },
        { 3000,  controller (1, 50) },
        { 5000,  noteOn (62, 60) },
        { 7000,  controller (64, 127) },
        { 9000,  noteOff (48, 64) },
        { 11000, juce::MidiMessage::channelPressureChange (1, 40) },
        { 13000, noteOn (74, 50) }, { 13001, noteOff (62, 0) },
        { 16000, controller (66, 127) },
        { 18000, noteOff (55, 30) },
        { 20000, controller (64, 0) },
        { 21000, noteOn (57, 127) }, { 21000, noteOn (57, 110) },  // same key twice in one layer
        { 24000, noteOn (60, 115) },
        { 26000, controller (67, 127) }, { 26500, noteOn (64, 104) },
        { 28000, controller (66, 0) },
        { 30000, juce::MidiMessage::allNotesOff (1) },
        { 31000, noteOn (70, 127) },
        { 32000, juce::MidiMessage::pitchWheel (1, 12000) },
        { 34000, noteOff (70, 127) },
    };
    constexpr int length = 40000;

    for (const int blockSize : blockSizes)
    {
        InstrumentedProcessor processor;
        processor.prepareToPlay (rate, blockSize);
        PlainBank plain (processor);

        for (int start = 0; start < length; start += blockSize)
        {
            const auto midi = blockMidi (timeline, start, blockSize);
            const auto soft = forLayer (midi, false), loud = forLayer (midi, true);
            const std::array<juce::MidiBuffer, 4> routed { soft, soft, loud, loud };
            juce::AudioBuffer<float> expected (2, blockSize), actual (2, blockSize);
            plain.render (expected, routed);

            auto hostMidi = midi;
            processor.processBlock (actual, hostMidi);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    ASSERT_EQ (actual.getSample (ch, i), expected.getSample (ch, i))
                        << "block size " << blockSize << ", sample " << start + i << ", channel " << ch;
        }
    }
}

TEST (LayerHandover, ALoudNoteReleasesFromItsNoteOffSampleWithoutAClick)
{
    constexpr int noteOffAt = 22050 + 37;   // inside a block for every block size
    constexpr int releaseSamples = (int) (0.1 * rate);

    for (const int blockSize : blockSizes)
    {
        for (const int releaseVelocity : { 0, 64, 127 })
        {
            SCOPED_TRACE (testing::Message() << "block size " << blockSize << ", release velocity " << releaseVelocity);

            const Timeline timeline = { { 0, noteOn (60, 120) }, { noteOffAt, noteOff (60, releaseVelocity) } };
            InstrumentedProcessor processor;
            const auto out = renderProcessor (processor, timeline, noteOffAt + 2 * releaseSamples, blockSize);

            // Up to the note-off the note is the held note, then it fades
            // linearly to nothing over the release: in the 2 ms window k after
            // the note-off it is at about 1 - (k + 0.5) * 2 ms / 100 ms of the held note.
            const auto held = renderProcessor (processor, { { 0, noteOn (60, 120) } }, (int) out.size(), blockSize);

            for (int i = 0; i < noteOffAt; ++i)
                ASSERT_EQ (out[(size_t) i], held[(size_t) i]) << "sample " << i;

            const int window = (int) (0.002 * rate);
            for (int k = 0; k < 45; ++k)
            {
                const int from = noteOffAt + k * window, to = from + window;
                const double expectedDb = decibels (1.0 - (k + 0.5) * 0.02);
                const double measuredDb = decibels (rmsOf (out, from, to) / rmsOf (held, from, to));
                EXPECT_NEAR (measuredDb, expectedDb, 0.5) << "2 ms window " << k << " after the note-off";
            }

            EXPECT_LE (biggestStep (out, noteOffAt - window, noteOffAt + releaseSamples),
                       biggestStep (out, noteOffAt - 25 * window, noteOffAt - window) * 1.02f)
                << "no step bigger than the note's own sample-to-sample change";

            for (int i = noteOffAt + releaseSamples + 1; i < (int) out.size(); ++i)
                ASSERT_EQ (out[(size_t) i], 0.0f) << "silent after the release, sample " << i;
        }
    }
}

TEST (LayerHandover, ALoudNoteUnderTheSustainPedalRingsUntilPedalUp)
{
    constexpr int keyUp = 11025, pedalUp = 44100;
    constexpr int releaseSamples = (int) (0.1 * rate);

    for (const int blockSize : blockSizes)
    {
        SCOPED_TRACE (testing::Message() << "block size " << blockSize);

        // The key goes up with an ordinary release velocity and a controller
        // stream follows.
        Timeline timeline = { { 0, controller (64, 127) }, { 1, noteOn (60, 120) }, { keyUp, noteOff (60, 64) },
                              { pedalUp, controller (64, 0) } };
        for (int s = keyUp + 500; s < pedalUp; s += 2000)
            timeline.push_back ({ s, controller (1, (s / 2000) % 128) });

        InstrumentedProcessor processor;
        const auto out = renderProcessor (processor, timeline, pedalUp + 3 * releaseSamples, blockSize);
        const auto pedalHeld = renderProcessor (processor, { { 0, controller (64, 127) }, { 1, noteOn (60, 120) } },
                                                pedalUp, blockSize);

        for (int i = 0; i < pedalUp; ++i)
            ASSERT_EQ (out[(size_t) i], pedalHeld[(size_t) i]) << "rings on as if the key were held, sample " << i;

        // Still clearly audible a second in (about -60 dBFS RMS),
        // so that the release below is measured on a note and not on silence.
        EXPECT_GT (rmsOf (out, pedalUp - 2205, pedalUp), 5.0e-4) << "still sounding at pedal-up";
        EXPECT_GT (rmsOf (out, pedalUp + 220, pedalUp + 441), 0.5 * rmsOf (out, pedalUp - 441, pedalUp))
            << "released from pedal-up, not cut";

        for (int i = pedalUp + releaseSamples + 1; i < (int) out.size(); ++i)
            ASSERT_EQ (out[(size_t) i], 0.0f) << "silent after the release, sample " << i;
    }
}

TEST (LayerHandover, AHeldLoudChordPlaysOnThroughSoftNotesAndAControllerStream)
{
    constexpr int length = 33075;   // shorter than the shortest recording
    const Timeline chord = { { 0, noteOn (48, 127) }, { 0, noteOn (52, 120) }, { 0, noteOn (74, 110) } };
    Timeline soft;
    for (int s = 2000; s < length; s += 4410)
        soft.push_back ({ s, noteOn (s % 2 == 0 ? 62 : 81, 70) });

    Timeline stream;
    for (int s = 2100; s < length; s += 64)
        stream.push_back ({ s, s % 128 < 64 ? controller (11, (s / 64) % 128)
                                            : juce::MidiMessage::channelPressureChange (1, (s / 64) % 128) });

    // Every synthesiser hears every message: the soft ones get the stream too.
    Timeline softAndStream = soft;
    softAndStream.insert (softAndStream.end(), stream.begin(), stream.end());
    Timeline everything = chord;
    everything.insert (everything.end(), softAndStream.begin(), softAndStream.end());

    for (const int blockSize : blockSizes)
    {
        SCOPED_TRACE (testing::Message() << "block size " << blockSize);

        InstrumentedProcessor processor;
        const auto out = renderProcessor (processor, everything, length, blockSize, [&] (int)
        {
            ASSERT_TRUE (processor.synthC3v1.hasActiveVoice());
            ASSERT_TRUE (processor.synthC4v1.hasActiveVoice());
        });

        // The same music with the layers kept apart: the chord alone in the
        // loud synthesisers, the rest in the soft ones.
        PlainBank plain (processor);
        for (int start = 0; start < length; start += blockSize)
        {
            const int n = juce::jmin (blockSize, length - start);
            const auto chordMidi = blockMidi (chord, start, n), softMidi = blockMidi (softAndStream, start, n);
            juce::AudioBuffer<float> expected (2, n);
            plain.render (expected, { softMidi, softMidi, chordMidi, chordMidi });

            for (int i = 0; i < n; ++i)
                ASSERT_EQ (out[(size_t) (start + i)], expected.getSample (0, i)) << "sample " << start + i;
        }
    }
}

TEST (LayerHandover, AReleasedNoteNeverComesBack)
{
    constexpr int block = 256;
    constexpr int silentFrom = 2000 + 4410 + 64;   // the last release is over
    constexpr int loudAgain = 10240;

    struct Case
    {
        const char* what;
        Timeline timeline;
    };

    // Each case lets go of loud note 60 by a message that is not loud; later a
    // loud note in the other zone starts the loud layer rendering again.
    const Case cases[] = {
        { "note-off",           { { 0, noteOn (60, 127) }, { 300, noteOff (60, 0) } } },
        { "sustain pedal up",   { { 0, controller (64, 127) }, { 1, noteOn (60, 127) }, { 300, noteOff (60, 0) },
                                  { 2000, controller (64, 0) } } },
        { "sostenuto pedal up", { { 0, noteOn (60, 127) }, { 300, controller (66, 127) }, { 301, noteOn (80, 127) },
                                  { 600, noteOff (60, 0) }, { 700, noteOff (80, 0) }, { 2000, controller (66, 0) } } },
        { "all notes off",      { { 0, noteOn (60, 127) }, { 300, juce::MidiMessage::allNotesOff (1) } } },
        { "all sound off",      { { 0, noteOn (60, 127) }, { 300, juce::MidiMessage::allSoundOff (1) } } },
    };

    const Timeline comeback = { { loudAgain, noteOn (90, 127) } };
    InstrumentedProcessor reference;
    const auto alone = renderProcessor (reference, comeback, loudAgain + 8 * block, block);

    for (const auto& c : cases)
    {
        auto timeline = c.timeline;
        timeline.insert (timeline.end(), comeback.begin(), comeback.end());

        InstrumentedProcessor processor;
        const auto out = renderProcessor (processor, timeline, loudAgain + 8 * block, block);

        ASSERT_GT (rmsOf (out, 0, 300), 1.0e-3) << c.what;
        for (int i = silentFrom; i < (int) out.size(); ++i)
            ASSERT_EQ (out[(size_t) i], alone[(size_t) i]) << c.what << ": sample " << i;
    }
}

TEST (LayerHandover, DenseControllerPitchAndPressureStreamsChangeNoSampleAtAnyBlockSize)
{
    // The sampler ignores these messages, so the music must come out bit for
    // bit as without them. Every message is at least 32 samples from the one
    // before: closer ones JUCE's synthesiser takes together at the earlier one.
    Timeline notes;
    int at = 40;
    const std::pair<int, int> played[] = { { 60, 120 }, { 64, 48 }, { 72, 127 }, { 55, 101 }, { 79, 102 },
                                           { 60, 30 }, { 67, 110 }, { 48, 127 }, { 64, 90 }, { 84, 60 } };
    for (const auto& [note, velocity] : played)
    {
        notes.push_back ({ at, noteOn (note, velocity) });
        notes.push_back ({ at + 7000, noteOff (note, velocity % 2 == 0 ? 64 : 0) });
        at += 2600;
    }
    constexpr int length = 44100;

    Timeline withStreams = notes;
    size_t kind = 0;
    for (int s = 0; s < length; s += 48)
    {
        const bool nearANote = std::any_of (notes.begin(), notes.end(), [s] (const auto& e) { return std::abs (e.sample - s) < 32; });
        if (nearANote)
            continue;

        const int value = (s / 48) % 128;
        const juce::MidiMessage streams[] = { controller (1, value), controller (7, value), controller (11, value),
                                              juce::MidiMessage::pitchWheel (1, (s * 7) % 16384),
                                              juce::MidiMessage::channelPressureChange (1, value),
                                              juce::MidiMessage::aftertouchChange (1, 60, value) };
        withStreams.push_back ({ s, streams[kind++ % std::size (streams)] });
    }
    std::stable_sort (withStreams.begin(), withStreams.end(), [] (const auto& a, const auto& b) { return a.sample < b.sample; });

    InstrumentedProcessor reference;
    const auto expected = renderProcessor (reference, notes, length, 64);
    ASSERT_GT (rmsOf (expected, 0, length), 1.0e-3);

    for (const int blockSize : blockSizes)
    {
        for (const auto* timeline : { &notes, &withStreams })
        {
            InstrumentedProcessor processor;
            const auto out = renderProcessor (processor, *timeline, length, blockSize);

            for (int i = 0; i < length; ++i)
                ASSERT_EQ (out[(size_t) i], expected[(size_t) i])
                    << "block size " << blockSize << (timeline == &notes ? "" : " with streams") << ", sample " << i;
        }
    }
}

TEST (LayerHandover, AKeyStruckLoudSoftLoudSoundsOneNoteAtATime)
{
    // Each strike releases the key's earlier note, in whichever layer it rings,
    // as a string struck again has one vibration. Without the pedal the key is
    // struck again while still down; with it, let go and held by the pedal.
    static constexpr int strikes[] = { 100, 11025, 22050 };
    static constexpr int velocities[] = { 120, 50, 127 };
    constexpr int length = 33075;
    constexpr int releaseSamples = (int) (0.1 * rate);

    for (const bool pedal : { false, true })
    {
        const auto performance = [pedal] (std::initializer_list<int> struck)
        {
            Timeline timeline;
            if (pedal)
                timeline.push_back ({ 0, controller (64, 127) });

            for (const int k : struck)
            {
                timeline.push_back ({ strikes[k], noteOn (60, velocities[k]) });
                if (pedal)
                    timeline.push_back ({ strikes[k] + 3000, noteOff (60, 64) });
            }
            return timeline;
        };

        for (const int blockSize : blockSizes)
        {
            SCOPED_TRACE (testing::Message() << (pedal ? "sustain pedal down" : "no pedal") << ", block size " << blockSize);

            InstrumentedProcessor processor;
            const auto out = renderProcessor (processor, performance ({ 0, 1, 2 }), length, blockSize);

            std::vector<float> alone[3];
            for (const int k : { 0, 1, 2 })
            {
                InstrumentedProcessor single;
                alone[k] = renderProcessor (single, performance ({ k }), length, blockSize);
            }

            for (int i = 0; i < strikes[1]; ++i)
                ASSERT_EQ (out[(size_t) i], alone[0][(size_t) i]) << "sample " << i;

            for (int k = 1; k < 3; ++k)
            {
                // Once the earlier note's release is over, the new one sounds alone.
                const int until = k == 2 ? length : strikes[k + 1];
                for (int i = strikes[k] + releaseSamples + 1; i < until; ++i)
                    ASSERT_EQ (out[(size_t) i], alone[k][(size_t) i]) << "strike " << k << ", sample " << i;

                // Before that, the earlier note fades linearly from the strike, as
                // its own note-off would make it, against the same note left to ring.
                std::vector<float> earlier (out.size());
                for (size_t i = 0; i < out.size(); ++i)
                    earlier[i] = out[i] - alone[k][i];

                const int window = (int) (0.002 * rate);
                for (int w = 0; w < 45; ++w)
                {
                    const int from = strikes[k] + w * window, to = from + window;
                    const double expectedDb = decibels (1.0 - (w + 0.5) * 0.02);
                    const double measuredDb = decibels (rmsOf (earlier, from, to) / rmsOf (alone[k - 1], from, to));
                    EXPECT_NEAR (measuredDb, expectedDb, 0.5) << "strike " << k << ", 2 ms window " << w;
                }
            }
        }
    }
}
