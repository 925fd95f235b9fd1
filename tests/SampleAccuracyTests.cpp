// A bounce must not depend on the host's buffer size: every note-on, note-off
// and pedal takes effect on its own sample, however the blocks fall around it
// and whatever other messages come just before or after it.
#include <gtest/gtest.h>
#include "EngineTestHelpers.h"

#include <vector>

using namespace enginetest;

namespace
{
    constexpr double rate = 44100.0;
    constexpr int rowLength = 8192;   // a note, its 0.1 s release and silence before the next

    enum class Kind { modWheel, pitchBend, pressure, sustain, sostenuto };

    /** One note with a message of one kind placed `offset` samples from its note-on and
        from its note-off (negative: before). A pedal goes down by the note-on and up by
        the note-off; the other kinds change nothing a sampler voice hears. */
    struct Row
    {
        Kind kind;
        int offset;
        int note, velocity;
        int noteOn, noteOff;   // samples from the row's start

        bool isPedal() const   { return kind == Kind::sustain || kind == Kind::sostenuto; }

        /** A pedal that goes down after the note-on holds the note until it goes up. */
        int releaseSample() const   { return isPedal() && offset > 0 ? noteOff + offset : noteOff; }

        juce::MidiMessage message (bool byNoteOn) const
        {
            switch (kind)
            {
                case Kind::modWheel:  return juce::MidiMessage::controllerEvent (1, 1, byNoteOn ? 90 : 20);
                case Kind::pitchBend: return juce::MidiMessage::pitchWheel (1, byNoteOn ? 12000 : 3000);
                case Kind::pressure:  return juce::MidiMessage::channelPressureChange (1, byNoteOn ? 100 : 10);
                case Kind::sustain:   return juce::MidiMessage::controllerEvent (1, 64, byNoteOn ? 127 : 0);
                case Kind::sostenuto: return juce::MidiMessage::controllerEvent (1, 66, byNoteOn ? 127 : 0);
            }
            return {};
        }
    };

    std::vector<Row> makeRows()
    {
        // Both layers and zones; the note-on's place in a block and the length
        // held vary from row to row, so every block size splits them differently.
        const int notes[][2] = { { 48, 40 }, { 60, 120 }, { 70, 60 }, { 79, 127 } };
        std::vector<Row> rows;

        for (const auto kind : { Kind::modWheel, Kind::pitchBend, Kind::pressure, Kind::sustain, Kind::sostenuto })
            for (const int distance : { 1, 2, 16, 31, 32, 33 })
                for (const int side : { -1, 1 })
                {
                    const int n = (int) rows.size();
                    const int noteOn = 200 + (n * 37) % 64;
                    rows.push_back ({ kind, side * distance, notes[n % 4][0], notes[n % 4][1],
                                      noteOn, noteOn + 2000 + (n * 13) % 50 });
                }

        return rows;
    }

    juce::AudioBuffer<float> renderInBlocks (const Timeline& timeline, int numSamples, int blockSize)
    {
        NewProjectAudioProcessor processor;
        processor.prepareToPlay (rate, blockSize);
        juce::AudioBuffer<float> out (2, numSamples);

        for (int start = 0; start < numSamples; start += blockSize)
        {
            const int n = juce::jmin (blockSize, numSamples - start);
            juce::AudioBuffer<float> block (2, n);
            auto midi = blockMidi (timeline, start, n);
            processor.processBlock (block, midi);

            for (int ch = 0; ch < 2; ++ch)
                out.copyFrom (ch, start, block, ch, 0, n);
        }

        return out;
    }
}

TEST (SampleAccuracy, EveryNoteAndPedalActsOnItsOwnSampleAtEveryBlockSize)
{
    const auto rows = makeRows();
    Timeline timeline;

    for (size_t r = 0; r < rows.size(); ++r)
    {
        const auto& row = rows[r];
        const int start = (int) r * rowLength;
        timeline.push_back ({ start + row.noteOn + row.offset, row.message (true) });
        timeline.push_back ({ start + row.noteOn, noteOn (row.note, row.velocity) });
        timeline.push_back ({ start + row.noteOff + row.offset, row.message (false) });
        timeline.push_back ({ start + row.noteOff, juce::MidiMessage::noteOff (1, row.note) });
    }

    std::stable_sort (timeline.begin(), timeline.end(), [] (const auto& a, const auto& b) { return a.sample < b.sample; });

    // What each row must sound like: its note alone, with no other message,
    // started and released on their samples in one block.
    std::vector<juce::AudioBuffer<float>> expected;

    for (const auto& row : rows)
        expected.push_back (renderInBlocks ({ { row.noteOn, noteOn (row.note, row.velocity) },
                                              { row.releaseSample(), juce::MidiMessage::noteOff (1, row.note) } },
                                            rowLength, rowLength));

    const int length = (int) rows.size() * rowLength;

    for (const int blockSize : { 1, 7, 31, 32, 33, 64, 256, 1024, 4096 })
    {
        const auto out = renderInBlocks (timeline, length, blockSize);

        for (size_t r = 0; r < rows.size(); ++r)
        {
            const auto& row = rows[r];
            ASSERT_GT (expected[r].getMagnitude (0, 0, rowLength), 0.01f) << "row " << r << " is silent";

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < rowLength; ++i)
                    ASSERT_EQ (out.getSample (ch, (int) r * rowLength + i), expected[r].getSample (ch, i))
                        << "block size " << blockSize << ", row " << r << " (kind " << (int) row.kind
                        << ", offset " << row.offset << "), sample " << i << " of the row, note-on at "
                        << row.noteOn << ", release at " << row.releaseSample() << ", channel " << ch;
        }
    }
}
