#include <gtest/gtest.h>
#include "EngineTestHelpers.h"
#include "MessagePump.h"
#include "PluginEditor.h"

#include <chrono>
#include <thread>
#include <vector>

using namespace enginetest;

// The audio thread and the message thread meet in the processor: on-screen
// events, the program and velocity values, and editor repaints. These tests
// run the two sides at once; the thread-sanitizer build runs them too.
namespace
{
    constexpr double rate = 48000.0;
    constexpr int block = 64;

    using Clock = std::chrono::steady_clock;

    /** The i-th on-screen event, with a note and velocity pair no other index has. */
    std::vector<juce::uint8> onScreenEvent (int i)
    {
        return { 0x90, (juce::uint8) (i % 128), (juce::uint8) (1 + (i / 128) % 127) };
    }

    /** Processes one block on the calling thread and appends the note messages it saw. */
    void processAndCollect (NewProjectAudioProcessor& processor, juce::AudioBuffer<float>& buffer,
                            juce::MidiBuffer& midi, std::vector<std::vector<juce::uint8>>& seen)
    {
        midi.clear();
        midi.addEvent (juce::MidiMessage::controllerEvent (3, 1, 64), 0);   // a host event that must stay first
        processor.processBlock (buffer, midi);

        bool first = true;
        for (const auto event : midi)
        {
            if (first)
            {
                EXPECT_EQ (event.data[0], 0xb2) << "host events come before on-screen ones";
                first = false;
                continue;
            }
            EXPECT_EQ (event.samplePosition, 0);
            seen.emplace_back (event.data, event.data + event.numBytes);
        }
    }
}

//==============================================================================
TEST (Concurrency, OnScreenEventsArriveOnceAndInOrderWhileBlocksRun)
{
    constexpr int numEvents = 6000;

    NewProjectAudioProcessor processor;
    processor.prepareToPlay (rate, block);

    std::atomic<int> appended { 0 }, blocksDone { 0 };
    const auto deadline = Clock::now() + std::chrono::seconds (60);

    // The message side: bursts of both kinds of on-screen event, with pauses
    // so that blocks fall between, inside and after the bursts. After each
    // burst it lets two blocks start, so the sides overlap however busy the
    // machine is.
    std::thread messageSide ([&]
    {
        juce::Random random (7);

        for (int i = 0; i < numEvents;)
        {
            for (int burst = 1 + random.nextInt (40); burst > 0 && i < numEvents; --burst, ++i)
            {
                const auto bytes = onScreenEvent (i);

                if (i % 2 == 0)
                    processor.handleUIEvent (bytes[1], (float) bytes[2] / 127.0f);
                else
                    processor.handleUIEvent (juce::MidiMessage::noteOn (1, bytes[1], bytes[2]));

                appended.store (i + 1, std::memory_order_release);
            }

            std::this_thread::sleep_for (std::chrono::microseconds (random.nextInt (200)));

            if (i < numEvents)
                for (const int target = blocksDone.load() + 2; blocksDone.load() < target && Clock::now() < deadline;)
                    std::this_thread::yield();
        }
    });

    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    midi.ensureSize (16384);
    std::vector<std::vector<juce::uint8>> seen;
    int blocks = 0, blocksWithEvents = 0, missedAtBlockEnd = 0;

    // A block takes in as many waiting events as its reserved storage holds (a
    // three-byte event costs nine bytes there); the rest wait for the next one.
    constexpr int eventsPerBlock = NewProjectAudioProcessor::uiMidiReserveBytes / 9;

    for (;;)
    {
        const int appendedBeforeBlock = appended.load (std::memory_order_acquire);
        const auto seenBefore = seen.size();
        processAndCollect (processor, buffer, midi, seen);
        ++blocks;
        blocksDone.store (blocks);
        blocksWithEvents += seen.size() > seenBefore ? 1 : 0;

        if ((int) seen.size() < juce::jmin (appendedBeforeBlock, (int) seenBefore + eventsPerBlock))
            ++missedAtBlockEnd;

        if (appendedBeforeBlock == numEvents || Clock::now() > deadline)
            break;
    }

    messageSide.join();

    EXPECT_EQ (missedAtBlockEnd, 0) << "events queued before a block started must be in that block, as far as it can take them";
    ASSERT_EQ (seen.size(), (size_t) numEvents) << "after " << blocks << " blocks";

    for (int i = 0; i < numEvents; ++i)
        ASSERT_EQ (seen[(size_t) i], onScreenEvent (i)) << "event " << i;

    EXPECT_GT (blocksWithEvents, 10) << "the two sides should have overlapped";
    RecordProperty ("blocks", blocks);
}

//==============================================================================
TEST (Concurrency, EditorsComeAndGoWhileBlocksPlay)
{
    InstrumentedProcessor processor;
    processor.prepareToPlay (rate, block);

    std::atomic<bool> stop { false };
    std::atomic<int> blocks { 0 };

    // The audio side: note-ons over both layers, host program changes on channel 2.
    std::thread audioSide ([&]
    {
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        midi.ensureSize (1024);

        for (int b = 0; ! stop.load(); ++b)
        {
            midi.clear();
            midi.addEvent (noteOn (48 + b % 40, b % 2 == 0 ? 40 : 120), b % block);
            midi.addEvent (juce::MidiMessage::noteOff (1, 48 + (b + 20) % 40), (b * 7) % block);
            if (b % 5 == 0)
                midi.addEvent (juce::MidiMessage::programChange (2, b % 128), 10);
            processor.processBlock (buffer, midi);
            blocks.store (b + 1);
        }
    });

    // The message side, on this (the message) thread: a host opening and
    // closing the window, the window reading the shared values, and the
    // editor's own program changes and keys.
    int editorsOpened = 0;
    const auto until = Clock::now() + std::chrono::milliseconds (1500);

    while (Clock::now() < until || editorsOpened < 20)
    {
        auto* editor = dynamic_cast<NewProjectAudioProcessorEditor*> (processor.createEditorIfNeeded());
        if (editor == nullptr)
        {
            ADD_FAILURE() << "no editor";
            break;
        }
        ++editorsOpened;

        // A quiet spell after opening, and another after closing: with nothing
        // else passing between the threads then, shared state that the audio
        // side touches unsynchronised is something the thread sanitizer sees.
        // Pumping the message loop lets the editor's poll timer run meanwhile.
        std::this_thread::sleep_for (std::chrono::milliseconds (2));

        for (int i = 0; i < 10; ++i)
        {
            processor.handleUIEvent (juce::MidiMessage::programChange (1, i));
            processor.handleUIEvent (60 + i, i % 2 == 0 ? 0.9f : 0.0f);

            const int program = processor.programNumber.load();
            const float velocity = processor.lastVelocity.load();
            EXPECT_TRUE (program >= 0 && program < 128) << program;
            EXPECT_TRUE (velocity >= 0.0f && velocity <= 1.0f
                         && std::abs (velocity * 127.0f - std::round (velocity * 127.0f)) < 1.0e-3f) << velocity;
            EXPECT_TRUE (editor->getStatusText().contains ("MIDI Program Number: "));

            pumpMessages();
            std::this_thread::sleep_for (std::chrono::microseconds (300));
        }

        processor.editorBeingDeleted (editor);   // what a host does before deleting the window
        delete editor;
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
        pumpMessages();
    }

    stop = true;
    audioSide.join();
    pumpMessages();

    EXPECT_GE (editorsOpened, 20);
    EXPECT_GT (blocks.load(), 20);
    EXPECT_GT (processor.repaintRequests.load(), 20);
    RecordProperty ("blocks", blocks.load());
}

//==============================================================================
TEST (Concurrency, AudioThreadDoesNotWaitWhileTheHostBuildsTheEditor)
{
    // A host opens the window on the message thread; JUCE builds the editor
    // while holding its editor lock. Held here until the audio side is done.
    struct SlowlyOpeningProcessor  : public NewProjectAudioProcessor
    {
        juce::WaitableEvent building, audioBlockDone;
        bool blockFinishedDuringBuild = false;

        juce::AudioProcessorEditor* createEditor() override
        {
            building.signal();
            blockFinishedDuringBuild = audioBlockDone.wait (3000);
            return NewProjectAudioProcessor::createEditor();
        }
    };

    SlowlyOpeningProcessor processor;
    processor.prepareToPlay (rate, block);

    std::thread audioSide ([&]
    {
        processor.building.wait (10000);
        juce::AudioBuffer<float> buffer (2, block);
        juce::MidiBuffer midi;
        midi.addEvent (noteOn (60, 100), 0);
        processor.processBlock (buffer, midi);
        processor.audioBlockDone.signal();
    });

    std::unique_ptr<juce::AudioProcessorEditor> editor (processor.createEditorIfNeeded());
    audioSide.join();

    EXPECT_TRUE (processor.blockFinishedDuringBuild)
        << "a note-on block waited for the message thread to finish building the editor";

    processor.editorBeingDeleted (editor.get());
    editor.reset();
    pumpMessages();
}
