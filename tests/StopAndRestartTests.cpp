/*
 * Plays an instrumented processor block by block as a host would: a note held by the sustain
 * pedal, then a transport event, then a quiet stretch, then a fresh note. It checks from the
 * captured left channel whether the old pedal and its note outlive the event. Session owns the
 * processor, a scripted play head and the transport counter. stop() and locate() only change that
 * state, which the next play() reports. Each case builds a fresh Session, so cases share nothing
 * except the reference output that the pedal-holding cases are compared against.
 */
#include <gtest/gtest.h>
#include "EngineTestHelpers.h"

#include <functional>

using namespace enginetest;

namespace
{
    constexpr double rate = 44100.0;
    constexpr int block = 256;
    // 4410 samples at 44.1 kHz: a fading note must fall silent within this many samples of the
    // event, plus one.
    constexpr int releaseSamples = (int) (0.1 * rate);

    /** The transport as a host's play head reports it. */
    struct ScriptedPlayHead  : public juce::AudioPlayHead
    {
        // Empty means the host reports no position in this block; play() clears it before each
        // block and may fill it again.
        juce::Optional<PositionInfo> position;

        juce::Optional<PositionInfo> getPosition() const override   { return position; }
    };

    enum class PlayHeadKind
    {
        none,
        everyBlock,   // as JUCE's VST3 wrapper
        onChange,     // as JUCE's LV2 wrapper: hosts send the position when it changes
        // With stuck, play() never advances transport, so every block reports the same time while
        // isPlaying stays true.
        stuck         // playing, but at the same position in every block
    };

    /** A host playing the processor block by block, with a transport it can stop and move. */
    struct Session
    {
        InstrumentedProcessor processor;
        ScriptedPlayHead playHead;
        PlayHeadKind kind;
        // The sample time reported to the processor; it grows by one block per playing block, and
        // not at all while stopped or stuck.
        juce::int64 transport = 0;
        // Starts true so that an onChange play head reports a position in the very first block;
        // play() clears it after every block.
        bool positionChanged = true;
        std::vector<float> out;

        // Prepares at 44.1 kHz with 256-sample blocks; with kind none no play head is attached, so
        // the processor never sees a transport.
        explicit Session (PlayHeadKind k)  : kind (k)
        {
            processor.prepareToPlay (rate, block);

            if (kind != PlayHeadKind::none)
                processor.setPlayHead (&playHead);
        }

        // Timeline times count from the start of this call, not from the session's start: block b
        // covers samples b*256 to b*256+255 of the timeline on every call.
        void play (int numBlocks, const Timeline& timeline = {}, bool playing = true)
        {
            for (int b = 0; b < numBlocks; ++b)
            {
                // Cleared in every block, so an onChange head reports nothing in blocks where
                // nothing changed.
                playHead.position.reset();

                if (kind == PlayHeadKind::everyBlock || kind == PlayHeadKind::stuck
                     || (kind == PlayHeadKind::onChange && positionChanged))
                {
                    juce::AudioPlayHead::PositionInfo info;
                    info.setIsPlaying (playing);
                    info.setTimeInSamples (transport);
                    playHead.position = info;
                }

                positionChanged = false;
                juce::AudioBuffer<float> buffer (2, block);
                auto midi = blockMidi (timeline, b * block, block);
                processor.processBlock (buffer, midi);
                // Only channel 0 is kept, and out grows by 256 samples per block, so an index into
                // out is a sample count since the Session was made.
                out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + block);

                if (playing && kind != PlayHeadKind::stuck)
                    transport += block;
            }
        }

        // Marks a change before the stopped blocks so an onChange head reports isPlaying false in
        // the first of them, and again after them so the next play() reports the restart;
        // transport stands still meanwhile.
        void stop (int numBlocks)         { positionChanged = true; play (numBlocks, {}, false); positionChanged = true; }
        // Only records the jump; the processor learns of it in the next play().
        void locate (juce::int64 sample)  { transport = sample; positionChanged = true; }

        float peak (int from, int to) const
        {
            float p = 0.0f;
            for (int i = from; i < to; ++i)
                p = juce::jmax (p, std::abs (out[(size_t) i]));
            return p;
        }

        /** Where the sound in [from, to) ends: the sample after the last one that is not 0. */
        int soundEnd (int from, int to) const
        {
            // Scans backwards from to-1; if the whole range is zero it returns from, e.g. an
            // all-zero [100, 200) gives 100.
            for (int i = to; --i >= from;)
                if (std::abs (out[(size_t) i]) > 0.0f)
                    return i + 1;
            return from;
        }
    };

    juce::MidiMessage controller (int number, int value)  { return juce::MidiMessage::controllerEvent (1, number, value); }
    juce::MidiMessage noteOff (int note, int velocity)     { return juce::MidiMessage::noteOff (1, note, (juce::uint8) velocity); }
}

//==============================================================================
TEST (StopAndRestart, AStopANewStartOrAJumpLetsGoOfThePedalAndFadesTheNotes)
{
    // A note held by the sustain pedal when the host stops, starts again or
    // moves: what comes after must not ring on under the old pedal.
    enum class Outcome { holds, fades, stopsAtOnce };

    struct Case
    {
        const char* what;
        PlayHeadKind kind;
        std::function<void (Session&)> between;
        Outcome outcome;
    };

    const Case cases[] = {
        { "the host stops processing (reset)",   PlayHeadKind::none,       [] (Session& s) { s.processor.reset(); },                Outcome::fades },
        { "reset, the play head running on",     PlayHeadKind::everyBlock, [] (Session& s) { s.processor.reset(); },                Outcome::fades },
        { "the transport stops and starts",      PlayHeadKind::everyBlock, [] (Session& s) { s.stop (4); },                         Outcome::fades },
        { "the transport stops, starts at 0",    PlayHeadKind::everyBlock, [] (Session& s) { s.stop (4); s.locate (0); },           Outcome::fades },
        { "the transport jumps",                 PlayHeadKind::everyBlock, [] (Session& s) { s.locate (0); },                       Outcome::fades },
        { "the transport jumps ahead",           PlayHeadKind::everyBlock, [] (Session& s) { s.locate (s.transport + 1); },         Outcome::fades },
        { "a jump told on change (LV2)",         PlayHeadKind::onChange,   [] (Session& s) { s.locate (0); },                       Outcome::fades },
        { "stop and start told on change (LV2)", PlayHeadKind::onChange,   [] (Session& s) { s.stop (4); },                         Outcome::fades },
        { "the host prepares again",             PlayHeadKind::everyBlock, [] (Session& s) { s.processor.prepareToPlay (rate, block); }, Outcome::stopsAtOnce },
        { "nothing: no play head",               PlayHeadKind::none,       [] (Session&) {},                                        Outcome::holds },
        { "nothing: the transport runs on",      PlayHeadKind::everyBlock, [] (Session&) {},                                        Outcome::holds },
        { "nothing: a play head that stands still", PlayHeadKind::stuck, [] (Session&) {},                              Outcome::holds },
        { "nothing: told once (LV2)",            PlayHeadKind::onChange,   [] (Session&) {},                                        Outcome::holds },
    };

    // Pedal down at 0, note on at 1 and off at 600, so after 8 blocks (2048 samples) the note
    // still sounds only because the pedal holds it.
    const Timeline pedalledNote = { { 0, controller (64, 127) }, { 1, noteOn (60, 120) }, { 600, noteOff (60, 64) } };
    const Timeline nextNote = { { 0, noteOn (64, 120) }, { 512, noteOff (64, 64) } };
    // 20 blocks give 5120 samples, more than one 4410-sample release, so a faded note can end
    // before the next note starts; 24 blocks leave room after the next note's release.
    constexpr int fadeBlocks = 20, nextNoteBlocks = 24;
    std::vector<float> heldReference;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Session s (c.kind);
        s.play (8, pedalledNote);
        c.between (s);

        // from is the first sample after the event; next is where nextNote's timeline begins.
        const int from = (int) s.out.size();
        s.play (fadeBlocks);
        const int next = (int) s.out.size();
        s.play (nextNoteBlocks, nextNote);

        // The 256 samples on either side of the event: a fade keeps more than half of the level at
        // first, while a cut does not.
        const float before = s.peak (from - 256, from), after = s.peak (from, from + 256);
        ASSERT_GT (before, 1.0e-3f) << "the pedalled note sounds up to the event";

        switch (c.outcome)
        {
            case Outcome::fades:
                EXPECT_GT (after, 0.5f * before) << "fades from the event, not cut";
                // E.g. with nothing played in between, from = 8 * 256 = 2048, and the sound must
                // be over by 2048 + 4410 + 1 = 6459.
                EXPECT_LE (s.soundEnd (from, next), from + releaseSamples + 1) << "silent after one release";
                break;

            case Outcome::stopsAtOnce:
                EXPECT_EQ (s.soundEnd (from, next), from) << "a new bank has no old notes";
                break;

            case Outcome::holds:
                EXPECT_GT (s.peak (next - 256, next), 1.0e-3f) << "the pedal still holds the note";
                break;
        }

        // The next note is released at next + 512; once the pedal is up it must end within one
        // release after that.
        const int nextSilentBy = next + 512 + releaseSamples + 1;
        if (c.outcome == Outcome::holds)
        {
            // The first case that keeps the pedal (no play head) sets heldReference; each later
            // one, whatever its play head kind, must render exactly the same samples.
            EXPECT_GT (s.peak ((int) s.out.size() - 256, (int) s.out.size()), 1.0e-3f) << "the next note rings on";

            // Without a stop, a play head changes nothing: the same samples as without one.
            if (heldReference.empty())
                heldReference = s.out;
            else
                EXPECT_TRUE (s.out == heldReference) << "a pass without a stop renders as it did";
        }
        else
        {
            // The next note must sound during its first 512 samples before its release is checked.
            EXPECT_GT (s.peak (next, next + 512), 1.0e-3f);
            EXPECT_LE (s.soundEnd (next, (int) s.out.size()), nextSilentBy) << "the pedal was let go: the next note ends at its note-off";
        }
    }
}

// Both notes are let go at 600 and the pedal lifts at 700, so their release is already running
// when reset() comes; a Session without the reset gives the expected samples one for one.
TEST (StopAndRestart, ANoteAlreadyFadingKeepsItsRelease)
{
    // Both layers' notes are let go under the pedal just before the host stops:
    // the fades that began there are not started over.
    const Timeline timeline = { { 0, controller (64, 127) }, { 1, noteOn (60, 120) }, { 2, noteOn (62, 40) },
                                { 600, noteOff (60, 64) }, { 600, noteOff (62, 64) }, { 700, controller (64, 0) } };

    Session stopped (PlayHeadKind::none), plain (PlayHeadKind::none);
    stopped.play (4, timeline);
    plain.play (4, timeline);
    // Samples 768 to 1023 form the fourth block, after the pedal lifts at 700.
    ASSERT_GT (stopped.peak (768, 1024), 1.0e-3f) << "still fading at the stop";
    stopped.processor.reset();
    stopped.play (20);
    plain.play (20);

    EXPECT_TRUE (stopped.out == plain.out) << "a fading note goes on as it was";
}
