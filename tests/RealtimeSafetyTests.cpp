#include <gtest/gtest.h>
#include "AllocationCounter.h"
#include "EngineTestHelpers.h"

#include <memory>
#include <thread>

using namespace enginetest;

namespace
{
    constexpr double rate = 48000.0;
    constexpr int maxBlock = 256;

    /** Block b of a steady performance: a note every fourth block (about 70
        a second), in both zones and both velocity layers, each released six
        blocks later; the three pedals going down and up, controllers, pitch
        bend, pressure and program changes; at positions all over the block.
        Released voices stay busy until their recording ends, so after a few
        seconds of this the synthesisers steal voices too. */
    void fillBlock (juce::MidiBuffer& midi, int b, int numSamples)
    {
        using M = juce::MidiMessage;
        static constexpr int notes[] = { 36, 50, 60, 66, 67, 72, 84, 101 };

        const auto at = [numSamples] (int position) { return numSamples > 0 ? position % numSamples : 0; };
        const auto noteOf = [] (int block) { return notes[(size_t) block % std::size (notes)]; };
        const auto channelOf = [] (int block) { return 1 + block % 3; };

        midi.clear();
        if (b % 4 == 0)
            midi.addEvent (M::noteOn (channelOf (b / 4), noteOf (b / 4), (juce::uint8) (b % 8 == 0 ? 45 : 118)), at (3 * b));
        if (b % 4 == 2 && b >= 6)
            midi.addEvent (M::noteOff (channelOf (b / 4 - 1), noteOf (b / 4 - 1), (juce::uint8) 20), at (7 * b + 1));
        midi.addEvent (M::pitchWheel (channelOf (b), (b * 611) % 16384), at (11 * b));

        switch (b % 8)
        {
            case 0:  midi.addEvent (M::controllerEvent (1, 64, 127), at (5)); break;
            case 1:  midi.addEvent (M::controllerEvent (1, 66, 127), at (b)); break;
            case 2:  midi.addEvent (M::controllerEvent (1, 67, 100), at (40)); break;
            case 3:  midi.addEvent (M::controllerEvent (2, 1, b % 128), at (90)); break;
            case 4:  midi.addEvent (M::controllerEvent (1, 64, 0), at (17)); break;
            case 5:  midi.addEvent (M::controllerEvent (1, 66, 0), at (200)); break;
            case 6:  midi.addEvent (M::controllerEvent (1, 67, 0), at (1)); break;
            default: midi.addEvent (M::channelPressureChange (3, b % 128), at (33));
                     midi.addEvent (M::aftertouchChange (3, noteOf (b), 64), at (34));
                     midi.addEvent (M::programChange (2, b % 128), at (35)); break;
        }

        if (b % 50 == 49)
            midi.addEvent (M::allNotesOff (channelOf (b)), at (120));
    }

    /** Makes an allocation observable, so the compiler cannot leave it out. */
    void keep (const void* pointer)   { asm volatile ("" : : "r" (pointer) : "memory"); }

    /** What the on-screen keyboard and program box send between blocks 'b' and 'b + 1'. */
    void sendOnScreenEvents (NewProjectAudioProcessor& processor, int b)
    {
        const int key = 55 + b % 24;

        if (b % 3 == 0)  processor.handleUIEvent (key, b % 2 == 0 ? 0.3f : 0.95f);
        if (b % 3 == 2)  processor.handleUIEvent (55 + (b - 2) % 24, 0.0f);
        if (b % 10 == 0) processor.handleUIEvent (juce::MidiMessage::programChange (1, b % 128));
    }
}

//==============================================================================
TEST (RealtimeSafety, CounterSeesEveryAllocationOfItsOwnThreadOnly)
{
    if (! allocationcounter::isAvailable())
        GTEST_SKIP() << "allocations are counted only with glibc's allocator, not a sanitizer's";

    struct alignas (64) Aligned { float data[16]; };

    {
        allocationcounter::ScopedCount count;
        auto object = std::make_unique<int> (1);           keep (object.get());
        auto array = std::make_unique<double[]> (16);      keep (array.get());
        auto aligned = std::make_unique<Aligned>();        keep (aligned.get());
        juce::HeapBlock<float> heap (32);                  keep (heap.get());   // JUCE's containers use malloc
        EXPECT_EQ (count.getCount(), 4);
    }

    std::atomic<int> step { 0 };
    std::thread other ([&]
    {
        while (step.load() == 0) {}
        auto unseen = std::make_unique<int> (2);
        keep (unseen.get());
        step = 2;
    });

    {
        allocationcounter::ScopedCount count;
        step = 1;
        while (step.load() != 2) {}
        EXPECT_EQ (count.getCount(), 0) << "another thread's allocation";
    }

    other.join();
}

TEST (RealtimeSafety, SteadyProcessingAllocatesNothing)
{
    if (! allocationcounter::isAvailable())
        GTEST_SKIP() << "allocations are counted only with glibc's allocator, not a sanitizer's";

    constexpr int warmUpBlocks = 8, measuredBlocks = 2000;
    static constexpr int blockSizes[] = { maxBlock, maxBlock, 128, 77, 1, maxBlock, 200 };

    NewProjectAudioProcessor processor;
    processor.prepareToPlay (rate, maxBlock);

    juce::AudioBuffer<float> buffer (2, maxBlock);
    juce::MidiBuffer midi;
    midi.ensureSize (2048);   // a host's event list, reused from block to block

    long long allocations = 0;
    int blocksWithAllocations = 0, firstBlockWithAllocation = -1;
    float loudest = 0.0f;
    bool softLayerPlayed = false, loudLayerPlayed = false;

    for (int b = 0; b < warmUpBlocks + measuredBlocks; ++b)
    {
        const int numSamples = blockSizes[(size_t) b % std::size (blockSizes)];
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, numSamples);
        fillBlock (midi, b, numSamples);

        if (b < warmUpBlocks)
        {
            processor.processBlock (block, midi);
        }
        else
        {
            allocationcounter::ScopedCount count;
            processor.processBlock (block, midi);

            if (const auto n = count.getCount(); n > 0)
            {
                allocations += n;
                ++blocksWithAllocations;
                if (firstBlockWithAllocation < 0)
                    firstBlockWithAllocation = b;
            }
        }

        loudest = juce::jmax (loudest, block.getMagnitude (0, numSamples));
        softLayerPlayed = softLayerPlayed || anyVoiceActive (processor.synthC3) || anyVoiceActive (processor.synthC4);
        loudLayerPlayed = loudLayerPlayed || anyVoiceActive (processor.synthC3v1) || anyVoiceActive (processor.synthC4v1);

        sendOnScreenEvents (processor, b);   // the message side, between blocks: not counted
    }

    EXPECT_EQ (allocations, 0) << blocksWithAllocations << " of " << measuredBlocks
                               << " blocks allocated, the first being block " << firstBlockWithAllocation;
    EXPECT_GT (loudest, 0.01f);
    EXPECT_TRUE (softLayerPlayed && loudLayerPlayed);
    RecordProperty ("measuredBlocks", measuredBlocks);
}

//==============================================================================
// A released sampler voice stays busy until its recording ends, so stealing is
// routine: with the sustain pedal held, every note past the sixteenth in a zone
// takes a voice. (JUCE 8.0.6's own stealing allocates each time.)
TEST (RealtimeSafety, StealingAVoiceAllocatesNothing)
{
    if (! allocationcounter::isAvailable())
        GTEST_SKIP() << "allocations are counted only with glibc's allocator, not a sanitizer's";

    NewProjectAudioProcessor processor;
    processor.prepareToPlay (rate, maxBlock);
    juce::AudioBuffer<float> buffer (2, maxBlock);
    juce::MidiBuffer midi;
    midi.ensureSize (2048);

    processBlock (processor, maxBlock, { { 0, juce::MidiMessage::controllerEvent (1, 64, 127) } });

    long long allocations = 0;

    for (int note = 36; note < 60; ++note)   // 24 soft notes in the low zone, all held
    {
        midi.clear();
        midi.addEvent (noteOn (note, 60), 0);
        allocationcounter::ScopedCount count;
        processor.processBlock (buffer, midi);
        allocations += count.getCount();
    }

    EXPECT_EQ (allocations, 0);

    int active = 0;
    for (int i = 0; i < processor.synthC3.getNumVoices(); ++i)
        active += processor.synthC3.getVoice (i)->isVoiceActive() ? 1 : 0;
    EXPECT_EQ (active, 16) << "every voice busy, so eight notes were stolen";
}

TEST (RealtimeSafety, StealingTakesTheVoiceJuceWould)
{
    // The processor's synthesiser against a plain juce::Synthesiser with the
    // same sound and voices, through a long run of stolen, held, released and
    // pedalled notes: the same voice must be taken every time, so the output
    // is the same to the last bit.
    NewProjectAudioProcessor processor;
    processor.prepareToPlay (rate, maxBlock);

    juce::Synthesiser reference;
    AllocationFreeSynthesiser ours;

    for (juce::Synthesiser* synth : { &reference, static_cast<juce::Synthesiser*> (&ours) })
    {
        synth->setCurrentPlaybackSampleRate (rate);
        synth->addSound (processor.synthC3.getSound (0));
        for (int i = 0; i < NewProjectAudioProcessor::numVoicesPerSynth; ++i)
            synth->addVoice (new juce::SamplerVoice());
    }

    juce::Random random (2024);
    juce::AudioBuffer<float> expected (2, 64), actual (2, 64);

    for (int b = 0; b < 3000; ++b)
    {
        juce::MidiBuffer midi;

        for (int e = random.nextInt (4); e > 0; --e)
        {
            const int channel = 1 + random.nextInt (2);
            const int position = random.nextInt (64);
            const int roll = random.nextInt (20);

            if (roll < 9)        midi.addEvent (noteOn (30 + random.nextInt (37), 1 + random.nextInt (127), channel), position);
            else if (roll < 16)  midi.addEvent (juce::MidiMessage::noteOff (channel, 30 + random.nextInt (37)), position);
            else if (roll < 18)  midi.addEvent (juce::MidiMessage::controllerEvent (channel, 64, random.nextBool() ? 127 : 0), position);
            else                 midi.addEvent (juce::MidiMessage::controllerEvent (channel, 66, random.nextBool() ? 127 : 0), position);
        }

        expected.clear();
        actual.clear();
        reference.renderNextBlock (expected, midi, 0, 64);
        ours.renderNextBlock (actual, midi, 0, 64);

        for (int i = 0; i < NewProjectAudioProcessor::numVoicesPerSynth; ++i)
            ASSERT_EQ (ours.getVoice (i)->getCurrentlyPlayingNote(), reference.getVoice (i)->getCurrentlyPlayingNote())
                << "voice " << i << " in block " << b;

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < 64; ++i)
                ASSERT_EQ (actual.getSample (ch, i), expected.getSample (ch, i)) << "block " << b;
    }
}
