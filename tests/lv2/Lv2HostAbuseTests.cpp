// The LV2 bundle loaded through lilv by a careless or hostile host: many
// instances, odd run lengths, floods of events, junk state. The plug-in must
// never crash, write past the run, or output a non-finite sample, and its
// run must not allocate once it is going.

#include "Lv2Host.h"
#include "../AllocationCounter.h"
#include "../helpers/SignalMeasures.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <thread>

using namespace lv2host;
using namespace signalmeasures;

namespace
{
    // Shared settings for most tests here. The two thresholds are linear amplitudes: 1.0e-4 is -80
    // dBFS and counts as audible, 1.0e-6 is -120 dBFS and counts as silent. releaseSeconds is how
    // long after all-notes-off the output may still sound.
    constexpr double rate = 48000.0;
    constexpr int maxBlock = 512;
    constexpr float audible = 1.0e-4f;
    constexpr float silent = 1.0e-6f;
    constexpr double releaseSeconds = 0.1;

    /** After whatever came before, a note must still play. */
    void expectStillPlays (Instance& instance)
    {
        // Queued at frame 0, so the first run inside render carries it. The 8 blocks that follow
        // last 4096 samples at a maximum block of 512, about 85 ms at 48 kHz.
        instance.noteOn (0, 64, 80);
        bool clean = true;
        const auto track = instance.render (instance.maxBlockSize * 8, instance.maxBlockSize, clean);
        EXPECT_TRUE (clean);
        EXPECT_GT (peakOf (track), audible) << "silent afterwards";
    }
}

//==============================================================================
TEST (Lv2HostAbuse, FiftyInstancesOneAfterAnother)
{
    // The number of instances whose note rose above the audible threshold; clean stays false once
    // any run of any instance failed its check.
    int played = 0;
    bool clean = true;
    const auto start = std::chrono::steady_clock::now();

    for (int i = 0; i < 50; ++i)
    {
        // Rates alternate between 44.1 and 48 kHz, each at blocks of 256. The instance is
        // destroyed at the end of each pass, including the passes skipped right after
        // construction.
        Instance instance (i % 2 == 0 ? 44100.0 : 48000.0, 256);

        // Every fifth is dropped straight after instantiation, as when a host scans plug-ins.
        if (i % 5 == 4)
            continue;

        // Some hosts free an instance without deactivating it first.
        instance.tidyTeardown = i % 3 != 2;
        // Only reached by instances that were not dropped; with tidyTeardown false they are freed
        // while still active.
        instance.activate();
        // Pitches climb from 40 by one per instance, and every third instance plays at full
        // velocity.
        instance.noteOn (0, 40 + i, i % 3 == 0 ? 127 : 64);
        const auto track = instance.render (256 * 6, 256, clean);
        // 6 blocks of 256 samples, 1536 samples in all, must be enough for the note to be heard.
        played += peakOf (track) > audible ? 1 : 0;
    }

    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    std::printf ("[lv2] 50 instances in a row: %d played a note, %.2f s\n", played, seconds);
    EXPECT_TRUE (clean);
    // i % 5 == 4 drops ten of the fifty (4, 9, ..., 49), so every one of the other 40 must have
    // played.
    EXPECT_EQ (played, 40);
}

TEST (Lv2HostAbuse, EightInstancesRunningSideBySide)
{
    // Each audio thread runs at least 400 blocks of 256 and keeps running until the 12 churned
    // instances on the main thread are done, so the two always overlap.
    constexpr int numInstances = 8, block = 256, minBlocks = 400, numChurned = 12;
    std::vector<std::unique_ptr<Instance>> instances;

    for (int i = 0; i < numInstances; ++i)
    {
        // Both vectors are filled before any thread starts, so the references the threads capture
        // never move.
        instances.push_back (std::make_unique<Instance> (rate, block));
        instances.back()->activate();
    }

    // Each thread writes only its own Outcome, and the main thread reads them only after join, so
    // no lock is needed.
    struct Outcome { bool clean = true; float peak = 0.0f; int blocks = 0; };
    std::vector<Outcome> outcomes (numInstances);
    std::vector<std::thread> threads;
    std::atomic<bool> churnDone { false };

    // Each on its own audio thread, as a multi-core host engine runs them.
    for (int i = 0; i < numInstances; ++i)
    {
        threads.emplace_back ([&instance = *instances[(size_t) i], &outcome = outcomes[(size_t) i], &churnDone, i]
        {
            // The condition is minBlocks OR not churnDone: a thread that finishes its 400 blocks
            // early keeps running while instances are still being created and freed.
            for (int b = 0; b < minBlocks || ! churnDone.load(); ++b)
            {
                // The pitch changes every 40 blocks, cycling through 36 semitones from 48 + i; for
                // example i = 2 and b = 85 give 48 + (2 + 2) % 36 = 52.
                const auto pitch = 48 + (b / 40 + i) % 36;

                // A note starts at block 0 of every 40 and stops at block 20 with the same pitch,
                // because b / 40 has not changed. Every other start is at velocity 127, and the
                // start frame b % 7 lands inside the block.
                if (b % 40 == 0)
                    instance.noteOn (b % 7, pitch, b % 80 == 0 ? 127 : 57);
                else if (b % 40 == 20)
                    instance.noteOff (0, pitch);

                instance.run (block);
                // Once false, it stays false for the rest of the thread's run.
                outcome.clean = outcome.clean && instance.lastRunClean();
                outcome.peak = std::max (outcome.peak, instance.lastRunPeak());
                ++outcome.blocks;
            }
        });
    }

    // Meanwhile the host instantiates and frees more on its main thread.
    for (int i = 0; i < numChurned; ++i)
    {
        // Different rate and block size from the running instances, activated and run once before
        // being freed.
        Instance extra (44100.0, 128);
        extra.activate();
        extra.run (128);
    }

    // The atomic store lets the audio threads leave their loops once they have also passed
    // minBlocks.
    churnDone = true;

    for (auto& t : threads)
        t.join();

    int totalBlocks = 0;

    for (int i = 0; i < numInstances; ++i)
    {
        EXPECT_TRUE (outcomes[(size_t) i].clean) << "instance " << i;
        // The peak is the largest over all runs of that instance, so it only has to sound at some
        // point.
        EXPECT_GT (outcomes[(size_t) i].peak, audible) << "instance " << i;
        totalBlocks += outcomes[(size_t) i].blocks;
    }

    std::printf ("[lv2] %d instances side by side: %d runs on their threads while %d more came and went\n",
                 numInstances, totalBlocks, numChurned);
}

// An LV2 instance keeps the rate it was instantiated with, so a host that
// changes rate deactivates it and instantiates anew, often while notes sound.
TEST (Lv2HostAbuse, ReactivatedAndReinstantiatedAtAnotherRateWhileNotesSound)
{
    bool clean = true;

    // pitchOf plays note 60 for 0.4 s and estimates the pitch from 0.1 s on, past the attack; at
    // 44.1 kHz that means from sample 4410 over 13230 samples.
    const auto pitchOf = [&] (Instance& instance)
    {
        instance.noteOn (0, 60, 64);
        const auto track = instance.render ((int) (0.4 * instance.sampleRate), maxBlock, clean);
        EXPECT_GT (peakOf (track), audible) << instance.sampleRate;
        const auto start = (size_t) (0.1 * instance.sampleRate);
        return estimatePitch ({ track.begin() + (long) start, track.end() }, instance.sampleRate);
    };

    Instance at44 (44100.0, maxBlock);
    at44.activate();
    const auto pitch44 = pitchOf (at44);

    // The note still sounds: deactivate and activate again at the same rate.
    at44.noteOn (0, 67, 120);
    at44.run (maxBlock);
    at44.deactivate();
    at44.activate();
    at44.render (maxBlock * 4, maxBlock, clean);

    // The host's new rate: a new instance beside the old one, whose note still sounds.
    at44.noteOn (0, 72, 120);
    at44.run (maxBlock);
    at44.deactivate();
    Instance at96 (96000.0, maxBlock);
    at96.activate();
    const auto pitch96 = pitchOf (at96);

    // The old instance is activated again after the new one exists, and it must still play.
    at44.activate();
    expectStillPlays (at44);

    std::printf ("[lv2] note 60 pitch: %.2f Hz at 44.1 kHz, %.2f Hz at 96 kHz\n", pitch44, pitch96);
    EXPECT_TRUE (clean);
    // A ratio within 1% of one means about 17 cents; a new instance that kept 44.1 kHz timing
    // would be off by a ratio of 96 / 44.1.
    EXPECT_NEAR (pitch96 / pitch44, 1.0, 0.01) << "the new sample rate was not taken";
}

TEST (Lv2HostAbuse, RunsOfZeroSamplesUpToTheMaximumSoundTheSame)
{
    // Every pattern renders the same quarter second; runs of 0 come between the others.
    struct Case { const char* name; int size; bool zeroRunsBetween; };
    // A size of -1 means random lengths from 0 to maxBlock; the first case becomes the reference
    // the others must match.
    const Case cases[] = { { "the maximum", maxBlock, false },
                           { "1 sample", 1, false },
                           { "the maximum with runs of 0 between", maxBlock, true },
                           { "random from 0 to the maximum", -1, false } };

    std::vector<float> reference;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Instance instance (rate, maxBlock);
        instance.activate();

        // Nothing but runs of 0 and 1 first: no note yet, so only silence.
        for (int i = 0; i < 8; ++i)
        {
            // Alternating runs of 0 and 1 sample before any note: each must be clean and exactly
            // zero.
            instance.run ((uint32_t) (i % 2));
            EXPECT_TRUE (instance.lastRunClean());
            EXPECT_EQ (instance.lastRunPeak(), 0.0f);
        }

        // Every case uses seed 3, but only the random case draws from it.
        std::mt19937 random (3);
        std::vector<float> track;
        bool clean = true;
        // A quarter second at 48 kHz is 12000 samples.
        const auto total = (size_t) (0.25 * rate);

        while (track.size() < total)
        {
            const int n = c.size > 0 ? c.size : (int) (random() % (maxBlock + 1));

            // The note is queued on the first run longer than 0 samples, so in every case it
            // starts at sample 0 of the track, even when the random case draws 0 first.
            if (track.empty() && n > 0)
                instance.noteOn (0, 60, 100);

            instance.run ((uint32_t) n);
            clean = clean && instance.lastRunClean();
            // The left channel of this run is appended; a run of 0 adds nothing.
            track.insert (track.end(), instance.output (0), instance.output (0) + n);

            if (c.zeroRunsBetween)
            {
                // An extra empty run between the others must change nothing that follows.
                instance.run (0);
                clean = clean && instance.lastRunClean();
            }
        }

        // The last run overshoots: 24 runs of 512 make 12288 samples, which are trimmed to 12000.
        track.resize (total);
        EXPECT_TRUE (clean);

        // The first case fills the reference, so its own difference is 0.
        if (reference.empty())
            reference = track;

        float difference = 0.0f;

        for (size_t i = 0; i < track.size(); ++i)
            difference = std::max (difference, std::abs (track[i] - reference[i]));

        std::printf ("[lv2] runs of %s: peak %.3f, largest difference from the reference %.3g\n",
                     c.name, peakOf (track), difference);
        EXPECT_GT (peakOf (reference), audible);
        EXPECT_LT (difference, 1.0e-6f) << "the run length changes the sound";
    }
}

TEST (Lv2HostAbuse, FourThousandNotesInOneRunThenAllNotesOff)
{
    // Twice the default sequence capacity, so 4000 note-ons plus the junk still fit in one run's
    // input.
    Instance instance (rate, maxBlock, 1u << 17);
    instance.activate();

    // Times (i * 7) % 512 spread the events through the run, with notes 0 to 127, velocities 1 to
    // 127 and all 16 channels.
    for (int i = 0; i < 4000; ++i)
        ASSERT_TRUE (instance.noteOn ((i * 7) % maxBlock, i % 128, (i % 127) + 1, i % 16));

    // Junk a careless host may send along: times outside the run, cut-short
    // and empty messages, data bytes without a status, a sysex never ended.
    const uint8_t statusOnly[] = { 0x90 }, cutShort[] = { 0x91, 62 }, dataOnly[] = { 60, 100, 7 },
                  unterminated[] = { 0xf0, 1, 2, 3 }, noteOffChannel16[] = { 0x8f, 64, 0 };
    // Results are not checked: the host may refuse these times, and the plug-in must cope either
    // way.
    instance.noteOn (-5, 60, 64);
    instance.noteOn (maxBlock + 100, 61, 64);
    instance.noteOn (std::numeric_limits<int64_t>::max(), 63, 64);
    instance.addMidi (1, statusOnly, sizeof (statusOnly));
    instance.addMidi (2, cutShort, sizeof (cutShort));
    instance.addMidi (3, dataOnly, sizeof (dataOnly));
    instance.addMidi (4, unterminated, sizeof (unterminated));
    // A null pointer with a size of 0: an empty message.
    instance.addMidi (5, nullptr, 0);
    instance.addMidi (6, noteOffChannel16, sizeof (noteOffChannel16));

    bool clean = true;
    const auto start = std::chrono::steady_clock::now();
    // All 4009 queued events go into the first run of the render; the rest of the half second runs
    // empty.
    const auto flooded = instance.render ((int) (0.5 * rate), maxBlock, clean);
    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE (clean);
    // The peak from offset flooded.size() - maxBlock, the final block of the render, must still be
    // audible.
    ASSERT_GT (peakOf (flooded, flooded.size() - maxBlock), audible) << "the flood died by itself";

    // Controller 123 is MIDI's all-notes-off, sent on each of the 16 channels.
    for (int channel = 0; channel < 16; ++channel)
        instance.controller (0, 123, 0, channel);

    const auto after = instance.render ((int) (0.5 * rate), maxBlock, clean);
    // Silence is required only after the release and one more block: 4800 + 512 = 5312 samples at
    // 48 kHz.
    const auto quietFrom = (size_t) (releaseSeconds * rate) + maxBlock;
    // The count is 4000 notes, 3 notes at odd times and 6 raw messages.
    std::printf ("[lv2] 4009 events in one run: 0.5 s rendered in %.3f s, peak %.2f; after all-notes-off %.2g\n",
                 seconds, peakOf (flooded), peakOf (after, quietFrom));
    EXPECT_TRUE (clean);
    EXPECT_LT (peakOf (after, quietFrom), silent);
}

TEST (Lv2HostAbuse, JunkStateIsSurvived)
{
    auto& w = World::get();
    // 8 MiB and 1 KiB of random bytes, given as string values.
    const auto megabytes = randomBytes (8u << 20, 2);
    const auto kilobyte = randomBytes (1024, 1);
    const std::string base64Junk = "SlVDRVByaXZhdGVEYXRh////////AAAAAA==";
    // JUCE's base64 text starts with the decoded size.
    const std::string sizeBelowZero = "-1.AAAA", sizeOfTwoGigabytes = "2000000000.AAAA";
    // Program numbers below, at, far beyond and at the bottom of the int32 range.
    const int32_t programs[] = { -1, 1, 1000, std::numeric_limits<int32_t>::min() };

    struct Case { const char* name; const void* value; size_t size; LV2_URID type; };
    // Each case becomes the value, size and type the host answers with for every key the plug-in
    // asks for while restoring.
    const Case cases[] = { { "no value at all", nullptr, 0, w.atomString },
                           { "an empty string", "", 1, w.atomString },
                           { "a string without its terminator", "abc", 3, w.atomString },
                           { "random 1 KiB as a string", kilobyte.data(), kilobyte.size(), w.atomString },
                           { "random 8 MiB as a string", megabytes.data(), megabytes.size(), w.atomString },
                           { "base64 of junk", base64Junk.c_str(), base64Junk.size() + 1, w.atomString },
                           { "base64 claiming -1 bytes", sizeBelowZero.c_str(), sizeBelowZero.size() + 1, w.atomString },
                           { "base64 claiming 2 GB", sizeOfTwoGigabytes.c_str(), sizeOfTwoGigabytes.size() + 1, w.atomString },
                           { "program -1", &programs[0], 4, w.atomInt },
                           { "program 1 of 1", &programs[1], 4, w.atomInt },
                           { "program 1000", &programs[2], 4, w.atomInt },
                           { "the smallest program number", &programs[3], 4, w.atomInt },
                           { "an int of 2 bytes", &programs[0], 2, w.atomInt },
                           { "a float", kilobyte.data(), 4, w.atomFloat } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        Instance instance (rate, maxBlock);
        instance.activate();
        // The note is already sounding when the restore arrives.
        instance.noteOn (0, 60, 100);
        instance.run (maxBlock);

        const auto status = instance.restoreState (c.value, c.size, c.type);

        // Only the case with no value must report failure; the others may fail or succeed, but the
        // plug-in must keep playing.
        if (c.value == nullptr)
        {
            EXPECT_NE (status, LV2_STATE_SUCCESS);
        }

        // Whatever was restored, saving must still give at least one value.
        EXPECT_FALSE (instance.saveState().empty());
        expectStillPlays (instance);
    }

    // What the plug-in saved, it takes back.
    Instance instance (rate, maxBlock);
    const auto saved = instance.saveState();
    ASSERT_FALSE (saved.empty());
    EXPECT_EQ (instance.restoreState (saved), LV2_STATE_SUCCESS);
    instance.activate();
    expectStillPlays (instance);
}

TEST (Lv2HostAbuse, RunAllocatesNothingOnceItIsGoing)
{
    if (! allocationcounter::isAvailable())
        GTEST_SKIP() << "allocations are counted only with glibc's allocator, not a sanitizer's";

    long long allocationsWhileInstantiating = 0;
    std::unique_ptr<Instance> instance;

    {
        allocationcounter::ScopedCount count;
        // Instantiation is counted on its own, before activate.
        instance = std::make_unique<Instance> (rate, maxBlock);
        allocationsWhileInstantiating = count.getCount();
    }

    // The counter sees into the plug-in's module, which allocates as it is built.
    ASSERT_GT (allocationsWhileInstantiating, 0);
    instance->activate();

    constexpr int warmUpRuns = 8, measuredRuns = 2000;
    // The run lengths cycle through eight entries, including 1 and 0.
    static constexpr int runLengths[] = { maxBlock, maxBlock, 128, 77, 1, 0, maxBlock, 200 };
    long long allocations = 0;
    int runsWithAllocations = 0, firstRunWithAllocation = -1;
    float loudest = 0.0f;

    // 2008 runs in all; only the 2000 after the warm-up are counted.
    for (int r = 0; r < warmUpRuns + measuredRuns; ++r)
    {
        const auto n = (uint32_t) runLengths[(size_t) r % std::size (runLengths)];

        // Notes of both layers and zones, pedals and program changes, as a host plays them.
        if (r % 6 == 0)
            instance->noteOn (r % 13, 36 + (r * 5) % 72, r % 12 == 0 ? 120 : 60, r % 16);
        if (r % 6 == 3)
            instance->noteOff (0, 36 + ((r - 3) * 5) % 72, (r - 3) % 16);
        // The sustain pedal goes down when r % 100 is 10 and up when r % 100 is 60.
        if (r % 50 == 10)
            instance->controller (0, 64, r % 100 == 10 ? 127 : 0);
        // Every 200 runs, at r % 200 == 100, a program change to r % 128.
        if (r % 200 == 100)
        {
            const uint8_t programChange[] = { 0xc0, (uint8_t) (r % 128) };
            instance->addMidi (0, programChange, sizeof (programChange));
        }

        // Queuing the events and the bookkeeping of finishRun stay outside the count; only the LV2
        // run call is measured.
        instance->prepareRun (n);

        if (r < warmUpRuns)
        {
            instance->runOnly (n);
        }
        else
        {
            // The scope ends right after the call, so the count covers runOnly alone.
            allocationcounter::ScopedCount count;
            instance->runOnly (n);

            if (const auto made = count.getCount(); made > 0)
            {
                allocations += made;
                ++runsWithAllocations;
                if (firstRunWithAllocation < 0)
                    firstRunWithAllocation = r;
            }
        }

        instance->finishRun();
        EXPECT_TRUE (instance->lastRunClean());
        loudest = std::max (loudest, instance->lastRunPeak());
    }

    std::printf ("[lv2] %lld allocations in %d runs (%lld while instantiating)\n",
                 allocations, measuredRuns, allocationsWhileInstantiating);
    EXPECT_EQ (allocations, 0) << runsWithAllocations << " of " << measuredRuns
                               << " runs allocated, the first being run " << firstRunWithAllocation;
    // 0.01 is -40 dBFS: the runs must have made real sound, not silence that trivially allocates
    // nothing.
    EXPECT_GT (loudest, 0.01f);
}
