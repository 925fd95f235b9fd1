#include <gtest/gtest.h>
#include "AllocationCounter.h"
#include "EngineTestHelpers.h"
#include "MessagePump.h"
#include "PluginEditor.h"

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

    /** What the on-screen keyboard and program box send between blocks 'b' and 'b + 1':
        through the editor's keyboard handlers when a window is open. */
    void sendOnScreenEvents (NewProjectAudioProcessor& processor, NewProjectAudioProcessorEditor* editor, int b)
    {
        juce::MidiKeyboardState source;
        const int key = 55 + b % 24;
        const int keyReleased = 55 + (b - 2) % 24;

        if (b % 3 == 0)
        {
            const float velocity = b % 2 == 0 ? 0.3f : 0.95f;
            if (editor != nullptr)  editor->handleNoteOn (&source, 1, key, velocity);
            else                    processor.handleUIEvent (key, velocity);
        }

        if (b % 3 == 2)
        {
            if (editor != nullptr)  editor->handleNoteOff (&source, 1, keyReleased, 0.5f);
            else                    processor.handleUIEvent (keyReleased, 0.0f);
        }

        if (b % 10 == 0) processor.handleUIEvent (juce::MidiMessage::programChange (1, b % 128));
    }

    /** The i-th of a run of on-screen events: note-ons and note-offs, no two alike in a row. */
    std::vector<juce::uint8> onScreenEvent (int i)
    {
        if (i % 3 == 2)
            return { 0x80, (juce::uint8) ((i - 1) % 128), 0 };
        return { 0x90, (juce::uint8) (i % 128), (juce::uint8) (1 + (i / 128) % 127) };
    }

    void queueOnScreenEvent (NewProjectAudioProcessor& processor, int i)
    {
        const auto bytes = onScreenEvent (i);

        if (bytes[0] == 0x80)
            processor.handleUIEvent (bytes[1], 0.0f);
        else
            processor.handleUIEvent (juce::MidiMessage (bytes[0], bytes[1], bytes[2]));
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

    pumpMessages();
    {
        allocationcounter::ScopedCount count;
        juce::MessageManager::callAsync ([] {});
        EXPECT_EQ (count.getWrites(), 1) << "a message posted from this thread";
    }
    pumpMessages();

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

TEST (RealtimeSafety, SteadyProcessingAllocatesAndPostsNothingWithTheWindowClosedOrOpen)
{
    if (! allocationcounter::isAvailable())
        GTEST_SKIP() << "allocations are counted only with glibc's allocator, not a sanitizer's";

    constexpr int warmUpBlocks = 8, measuredBlocks = 2000;
    static constexpr int blockSizes[] = { maxBlock, maxBlock, 128, 77, 1, maxBlock, 200 };

    for (const bool editorOpen : { false, true })
    {
        SCOPED_TRACE (editorOpen ? "window open" : "window closed");

        InstrumentedProcessor processor;
        processor.prepareToPlay (rate, maxBlock);

        // Shown as a host shows it, its timer running; the message loop runs between blocks.
        std::unique_ptr<juce::AudioProcessorEditor, ClosesLikeAHost> editor (editorOpen ? processor.createEditorIfNeeded() : nullptr);
        auto* ourEditor = dynamic_cast<NewProjectAudioProcessorEditor*> (editor.get());
        ASSERT_EQ (ourEditor != nullptr, editorOpen);
        if (editor != nullptr)
            editor->setVisible (true);
        pumpMessages();

        juce::AudioBuffer<float> buffer (2, maxBlock);
        juce::MidiBuffer midi;
        midi.ensureSize (2048);   // a host's event list, reused from block to block

        long long allocations = 0, posts = 0;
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
                posts += count.getWrites();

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

            // The message side, between blocks: not counted.
            sendOnScreenEvents (processor, ourEditor, b);
            pumpMessages();
        }

        EXPECT_EQ (allocations, 0) << blocksWithAllocations << " of " << measuredBlocks
                                   << " blocks allocated, the first being block " << firstBlockWithAllocation;
        EXPECT_EQ (posts, 0) << "messages posted to the message thread";
        EXPECT_GT (loudest, 0.01f);
        EXPECT_TRUE (softLayerPlayed && loudLayerPlayed);
        EXPECT_GT (processor.repaintRequests.load(), measuredBlocks / 4) << "note-ons asked for repaints all along";

        std::printf ("[realtime] window %s: %lld allocations and %lld message posts in %d blocks, %d repaint requests\n",
                     editorOpen ? "open" : "closed", allocations, posts, measuredBlocks, processor.repaintRequests.load());
        RecordProperty (editorOpen ? "postsWithWindowOpen" : "postsWithWindowClosed", (int) posts);
        RecordProperty (editorOpen ? "allocationsWithWindowOpen" : "allocationsWithWindowClosed", (int) allocations);
    }
}

TEST (RealtimeSafety, OnScreenEventsBeyondTheReserveWaitInOrderForLaterBlocks)
{
    // A host that stops calling back while the keyboard is played: far more
    // on-screen events wait than the audio side has room for in one block.
    constexpr int firstBurst = 1000, secondBurst = 500;

    NewProjectAudioProcessor processor;
    processor.prepareToPlay (rate, maxBlock);
    juce::AudioBuffer<float> buffer (2, maxBlock);
    juce::MidiBuffer midi;
    midi.ensureSize (32768);

    for (int i = 0; i < firstBurst; ++i)
        queueOnScreenEvent (processor, i);

    std::vector<std::vector<juce::uint8>> seen;
    std::vector<int> takenPerBlock;
    long long allocations = 0;

    const auto runBlock = [&] (int numSamples)
    {
        midi.clear();
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), 2, numSamples);
        {
            allocationcounter::ScopedCount count;
            processor.processBlock (block, midi);
            allocations += count.getCount();
        }

        takenPerBlock.push_back (midi.getNumEvents());
        for (const auto event : midi)
        {
            EXPECT_EQ (event.samplePosition, 0);
            seen.emplace_back (event.data, event.data + event.numBytes);
        }
    };

    runBlock (maxBlock);
    runBlock (0);   // an empty block takes nothing and loses nothing

    for (int i = firstBurst; i < firstBurst + secondBurst; ++i)   // more join the queue behind the rest
        queueOnScreenEvent (processor, i);

    for (int guard = 0; guard < 20 && ! processor.uiMidiBuffer.isEmpty(); ++guard)
        runBlock (64);

    ASSERT_EQ (seen.size(), (size_t) (firstBurst + secondBurst)) << "every event once";
    for (int i = 0; i < firstBurst + secondBurst; ++i)
        ASSERT_EQ (seen[(size_t) i], onScreenEvent (i)) << "event " << i;

    EXPECT_GT (takenPerBlock[0], 0);
    EXPECT_LT (takenPerBlock[0], firstBurst) << "the first block took only what fits";
    EXPECT_EQ (takenPerBlock[1], 0);
    EXPECT_GE (takenPerBlock.size(), 5u);

    if (allocationcounter::isAvailable())
    {
        EXPECT_EQ (allocations, 0);
    }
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
