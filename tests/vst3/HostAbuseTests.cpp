// A careless or hostile host: many instances, calls out of order, odd block
// sizes and layouts, junk state, floods of events. The plug-in must never
// crash, write past the block, or output a non-finite sample.

#include "Vst3Host.h"
#include "../helpers/SignalMeasures.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <random>
#include <thread>

using namespace vst3host;
using namespace signalmeasures;

namespace
{
    // Most tests run at this rate; some use 44.1 kHz or 96 kHz on purpose.
    constexpr double rate = 48000.0;
    constexpr int maxBlock = 512;
    // A peak above audible counts as sounding and one below silent as quiet; the factor of 100
    // between them keeps the two checks apart.
    constexpr float audible = 1.0e-4f;
    constexpr float silent = 1.0e-6f;
    // Notes get this long to fade after all-notes-off or all-sound-off; quiet checks start this
    // long plus one block after the message, 0.1 × 48000 + 512 = 5312 samples in.
    constexpr double releaseSeconds = 0.1;
    constexpr Vst::ParamID midiCcBase = 0x6D636D00;
    constexpr Vst::ParamID bypassId = 0x62797073;

    // Each channel owns a run of kCountCtrlNumber IDs starting at midiCcBase, and the controller
    // picks one within it, so channel 2, CC 123 gives midiCcBase + 2 × kCountCtrlNumber + 123.
    // Nothing checks the ranges, so callers keep them valid.
    Vst::ParamID midiCcParameter (int channel, int controller)
    {
        return midiCcBase + (Vst::ParamID) (channel * Vst::kCountCtrlNumber + controller);
    }

    // PluginModule::get throws unless the module has been loaded, so an instance can only be
    // created after that.
    HostApplication& host()  { return PluginModule::get().host; }

    /** One process call with everything a hostile host may leave out or get wrong. */
    tresult processRaw (PluginInstance& instance, int numSamples, Vst::AudioBusBuffers* outputs, int numOutputs,
                        Vst::IEventList* events = nullptr, Vst::IParameterChanges* params = nullptr)
    {
        // Unlike PluginInstance::process, this leaves processContext at its default and passes
        // outputs through unchanged, so null or malformed buses reach the plug-in as given. The
        // block still counts in the shared blocksProcessed tally.
        Vst::ProcessData data;
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = numSamples;
        data.numOutputs = numOutputs;
        data.outputs = outputs;
        data.inputEvents = events;
        data.inputParameterChanges = params;
        ++PluginInstance::blocksProcessed;
        return instance.processor->process (data);
    }

    /** Renders numSamples into one long mono (left channel) track. */
    std::vector<float> renderTrack (PluginInstance& instance, int numSamples, int block, EventList* events,
                                    ParameterChanges* params, bool& finite)
    {
        // The track keeps exactly numSamples samples of the left channel: 0.4 s at 44.1 kHz is
        // 17640, or 34 blocks of 512 and a last one of 232.
        std::vector<float> track;
        OutputBuffers out (2, block);

        for (int done = 0; done < numSamples; done += block)
        {
            const auto n = std::min (block, numSamples - done);
            out.clear();
            instance.process (out, n, 2, done == 0 ? events : nullptr, done == 0 ? params : nullptr);
            // finite is only ever ANDed, so callers start it true, and a single bad block keeps it
            // false for every later call that shares the flag.
            finite = finite && out.allFinite (n) && out.guardsIntact();
            track.insert (track.end(), out.channel (0), out.channel (0) + n);
        }

        return track;
    }

    /** After whatever came before, a fresh start must still play. */
    void expectStillPlays (PluginInstance& instance)
    {
        // prepare stops the instance before setting it up again, so this can follow whatever the
        // caller did; eight blocks of 512 with one note must then peak above audible.
        ASSERT_TRUE (instance.prepare (rate, maxBlock));
        EventList note;
        note.noteOn (0, 64, 0.6f);
        const auto result = instance.render (maxBlock * 8, maxBlock, &note);
        EXPECT_TRUE (result.finite);
        EXPECT_GT (result.peak, audible) << "silent after recovering";
    }
}

//==============================================================================
TEST (Vst3HostAbuse, FiftyInstancesOneAfterAnother)
{
    ComponentHandler handler;
    int played = 0;
    bool finite = true;
    const auto start = std::chrono::steady_clock::now();

    // The ten instances with i % 5 == 4 are dropped unplayed, which is why exactly 40 must play.
    for (int i = 0; i < 50; ++i)
    {
        // Constructed before the skip, so dropped instances still go through full creation,
        // connection and teardown.
        PluginInstance instance (host(), handler);

        // Every fifth is dropped straight after loading, as when a host scans plug-ins.
        if (i % 5 == 4)
            continue;

        // Hosts differ in how they let go of an instance.
        instance.teardown = i % 3 == 1 ? PluginInstance::Teardown::componentFirst
                          : i % 3 == 2 ? PluginInstance::Teardown::whileProcessing
                                       : PluginInstance::Teardown::tidy;

        // Even i run at 44.1 kHz and odd i at 48 kHz, so the rate changes from one instance to the
        // next; each renders six blocks of 256 with one note, one semitone higher per instance.
        ASSERT_TRUE (instance.prepare (i % 2 == 0 ? 44100.0 : 48000.0, 256));
        EventList note;
        note.noteOn (0, (int16) (40 + i), i % 3 == 0 ? 1.0f : 0.5f);
        const auto result = instance.render (256 * 6, 256, &note);
        finite = finite && result.finite;
        played += result.peak > audible ? 1 : 0;
    }

    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    std::printf ("[vst3] 50 instances in a row: %d played a note, %.2f s\n", played, seconds);
    EXPECT_TRUE (finite);
    EXPECT_EQ (played, 40);
    // Every instance is destroyed by now, so the handler's borrowedReferences count must be back
    // at zero.
    EXPECT_EQ (handler.borrowedReferences(), 0);
}

TEST (Vst3HostAbuse, EightInstancesProcessingSideBySide)
{
    // Each thread renders at least minBlocks blocks and goes on until the main thread has loaded
    // and dropped its numChurned extra instances, so processing goes on as long as the churn
    // lasts.
    constexpr int numInstances = 8, block = 256, minBlocks = 400, numChurned = 12;
    ComponentHandler handler;
    std::vector<std::unique_ptr<PluginInstance>> instances;

    for (int i = 0; i < numInstances; ++i)
    {
        instances.push_back (std::make_unique<PluginInstance> (host(), handler));
        ASSERT_TRUE (instances.back()->prepare (rate, block));
    }

    // One slot per thread, written only by its own thread and read only after join, so no locking
    // is needed.
    struct Outcome { bool finite = true; float peak = 0.0f; int blocks = 0; };
    std::vector<Outcome> outcomes (numInstances);
    std::vector<std::thread> threads;
    std::atomic<bool> churnDone { false };

    // Each on its own audio thread, as a multi-core host engine runs them.
    for (int i = 0; i < numInstances; ++i)
    {
        // Both vectors are fully built before the first thread starts, so the instance and outcome
        // references bound here stay valid.
        threads.emplace_back ([&instance = *instances[(size_t) i], &outcome = outcomes[(size_t) i], &churnDone, i]
        {
            OutputBuffers out (2, block);

            for (int b = 0; b < minBlocks || ! churnDone.load(); ++b)
            {
                EventList events;
                // The pitch moves up every 40 blocks and is offset by the thread index: thread 3
                // plays 51 from block 0 and 52 from block 40.
                const auto pitch = (int16) (48 + (b / 40 + i) % 36);

                // A note on every 40 blocks, on channel b % 7, at full velocity every other time,
                // and a note off 20 blocks later on channel 0.
                if (b % 40 == 0)
                    events.noteOn (b % 7, pitch, b % 80 == 0 ? 1.0f : 0.45f);
                else if (b % 40 == 20)
                    events.noteOff (0, pitch);

                out.clear();
                instance.process (out, block, 2, &events);
                outcome.finite = outcome.finite && out.allFinite (block) && out.guardsIntact();
                outcome.peak = std::max (outcome.peak, out.peak (block));
                ++outcome.blocks;
            }
        });
    }

    // Meanwhile the host loads and drops more instances on its main thread.
    for (int i = 0; i < numChurned; ++i)
    {
        PluginInstance extra (host(), handler);
        EXPECT_TRUE (extra.prepare (44100.0, 128));
    }

    // Threads already past minBlocks leave their loops at their next check.
    churnDone = true;

    for (auto& t : threads)
        t.join();

    int totalBlocks = 0;

    for (int i = 0; i < numInstances; ++i)
    {
        EXPECT_TRUE (outcomes[(size_t) i].finite) << "instance " << i;
        EXPECT_GT (outcomes[(size_t) i].peak, audible) << "instance " << i;
        totalBlocks += outcomes[(size_t) i].blocks;
    }

    // Destroys the eight instances before the count below, so their references are counted as
    // released too.
    instances.clear();
    std::printf ("[vst3] %d instances side by side: %d blocks on their threads while %d more were loaded and dropped\n",
                 numInstances, totalBlocks, numChurned);
    EXPECT_EQ (handler.borrowedReferences(), 0);
}

TEST (Vst3HostAbuse, ProcessingOutOfOrderNeverCrashes)
{
    // None of these stages ever calls setProcessing (true), so every process call below reaches
    // the plug-in out of order.
    enum class Stage { initialisedOnly, setUpNotActive, deactivated, activeNotProcessing };
    const std::pair<Stage, const char*> stages[] = { { Stage::initialisedOnly,     "only initialised" },
                                                     { Stage::setUpNotActive,      "set up, never activated" },
                                                     { Stage::deactivated,         "activated and deactivated" },
                                                     { Stage::activeNotProcessing, "active, processing never switched on" } };

    for (const auto& [stage, name] : stages)
    {
        SCOPED_TRACE (name);
        ComponentHandler handler;
        PluginInstance instance (host(), handler);
        Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, 256, rate };

        if (stage != Stage::initialisedOnly)
        {
            // All stages but the first call setupProcessing, with the component still inactive.
            ASSERT_EQ (instance.processor->setupProcessing (setup), kResultOk);
        }

        if (stage == Stage::deactivated)
        {
            instance.component->setActive (true);
            instance.component->setActive (false);
        }

        if (stage == Stage::activeNotProcessing)
            instance.component->setActive (true);

        OutputBuffers out (2, 256);
        EventList note;
        note.noteOn (0, 60, 0.8f);

        // Only finiteness and the guards are checked: the plug-in may stay silent here, but must
        // not write past the block.
        for (int b = 0; b < 6; ++b)
        {
            out.clear();
            instance.process (out, 256, 2, b == 0 ? &note : nullptr);
            EXPECT_TRUE (out.allFinite (256));
            EXPECT_TRUE (out.guardsIntact());
        }

        // A parameter flush without audio, and audio without any output buffers.
        ParameterChanges changes;
        changes.add (midiCcParameter (0, 1), 0, 0.5);
        // Return codes are ignored from here on; any answer will do as long as the instance still
        // plays afterwards.
        processRaw (instance, 0, nullptr, 0, nullptr, &changes);
        processRaw (instance, 256, nullptr, 0, &note);

        // Output bus buffers that point nowhere.
        Vst::AudioBusBuffers nowhere;
        // Claims two channels but gives no channel array, so any write through this bus would go
        // through a null pointer.
        nowhere.numChannels = 2;
        nowhere.channelBuffers32 = nullptr;
        processRaw (instance, 256, &nowhere, 1, &note);

        // setActive was called directly rather than through prepare, so the instance's own active
        // flag is still false and prepare's stop would not deactivate it; switching it off here
        // lets prepare set up an inactive component.
        if (stage == Stage::activeNotProcessing)
            instance.component->setActive (false);

        expectStillPlays (instance);
    }
}

TEST (Vst3HostAbuse, ReactivatedAtAnotherRateWhileNotesSound)
{
    ComponentHandler handler;
    PluginInstance instance (host(), handler);
    bool finite = true;

    // Renders 0.4 s of note 60 and estimates the pitch from 0.1 s on, skipping the onset: samples
    // 4410 to 17640 at 44.1 kHz, 9600 to 38400 at 96 kHz.
    const auto pitchAt = [&] (double sampleRate)
    {
        EventList note;
        note.noteOn (0, 60, 0.5f);
        const auto track = renderTrack (instance, (int) (0.4 * sampleRate), maxBlock, &note, nullptr, finite);
        EXPECT_GT (peakOf (track), audible) << sampleRate;
        const auto start = (size_t) (0.1 * sampleRate);
        return estimatePitch ({ track.begin() + (long) start, track.end() }, sampleRate);
    };

    ASSERT_TRUE (instance.prepare (44100.0, maxBlock));
    const auto pitch44 = pitchAt (44100.0);

    // The note still sounds: deactivate, change rate and start again, as a
    // host does when the audio device changes, without stopping processing first.
    ASSERT_EQ (instance.component->setActive (false), kResultOk);
    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, maxBlock, 96000.0 };
    ASSERT_EQ (instance.processor->setupProcessing (setup), kResultOk);
    ASSERT_EQ (instance.component->setActive (true), kResultOk);
    // The rate changed without prepare, so the instance's own copy is set by hand; process hands
    // it to the plug-in in the ProcessContext.
    instance.sampleRate = 96000.0;

    // Four blocks without events let the earlier note run on across the reactivation before the
    // new note is measured.
    renderTrack (instance, maxBlock * 4, maxBlock, nullptr, nullptr, finite);
    const auto pitch96 = pitchAt (96000.0);

    std::printf ("[vst3] note 60 pitch: %.2f Hz at 44.1 kHz, %.2f Hz at 96 kHz\n", pitch44, pitch96);
    EXPECT_TRUE (finite);
    // The pitch must stay within 1 %: a reading of 200 Hz at 44.1 kHz allows 198 to 202 Hz at 96
    // kHz.
    EXPECT_NEAR (pitch96 / pitch44, 1.0, 0.01) << "the new sample rate was not taken";
}

TEST (Vst3HostAbuse, BusArrangementChanges)
{
    ComponentHandler handler;
    PluginInstance instance (host(), handler);
    auto& processor = *instance.processor;

    // Reads the channel count the component reports for output bus 0, showing whether an
    // arrangement took effect.
    const auto outputChannels = [&]
    {
        Vst::BusInfo info {};
        instance.component->getBusInfo (Vst::kAudio, Vst::kOutput, 0, info);
        return info.channelCount;
    };

    Vst::SpeakerArrangement mono = Vst::SpeakerArr::kMono, stereo = Vst::SpeakerArr::kStereo,
                            surround = Vst::SpeakerArr::k51, both[] = { stereo, stereo };

    // Mono is chosen while the instance is still inactive, before prepare.
    ASSERT_EQ (processor.setBusArrangements (nullptr, 0, &mono, 1), kResultTrue);
    EXPECT_EQ (outputChannels(), 1);

    {
        ASSERT_TRUE (instance.prepare (rate, maxBlock));
        // One channel of storage, passed with numChannels 1, so the plug-in sees exactly the mono
        // bus it asked for.
        OutputBuffers out (1, maxBlock);
        EventList note;
        note.noteOn (0, 60, 0.5f);
        float peak = 0.0f;

        for (int b = 0; b < 8; ++b)
        {
            instance.process (out, maxBlock, 1, b == 0 ? &note : nullptr);
            EXPECT_TRUE (out.allFinite (maxBlock) && out.guardsIntact());
            peak = std::max (peak, out.peak (maxBlock));
        }

        EXPECT_GT (peak, audible) << "mono output is silent";

        // A host that keeps handing over two channels after choosing mono.
        OutputBuffers two (2, maxBlock);
        // Two channels on a bus set to mono; only finiteness and the guards are checked.
        instance.process (two, maxBlock, 2);
        EXPECT_TRUE (two.allFinite (maxBlock) && two.guardsIntact());

        // No layout changes while active.
        EXPECT_NE (processor.setBusArrangements (nullptr, 0, &stereo, 1), kResultTrue);
        // Deactivates, so the following layout changes are asked of an inactive component.
        instance.stop();
    }

    ASSERT_EQ (processor.setBusArrangements (nullptr, 0, &stereo, 1), kResultTrue);
    EXPECT_EQ (outputChannels(), 2);

    // Layouts this instrument cannot have: surround, an input, a second output.
    EXPECT_NE (processor.setBusArrangements (nullptr, 0, &surround, 1), kResultTrue);
    EXPECT_NE (processor.setBusArrangements (&stereo, 1, &stereo, 1), kResultTrue);
    EXPECT_NE (processor.setBusArrangements (nullptr, 0, both, 2), kResultTrue);

    // After a refusal the bus still has a layout it supports and says so consistently.
    Vst::SpeakerArrangement now = 0;
    // Whatever the refusals did, the bus must report mono or stereo, and getBusInfo must report
    // the matching channel count.
    ASSERT_EQ (processor.getBusArrangement (Vst::kOutput, 0, now), kResultTrue);
    EXPECT_TRUE (now == mono || now == stereo);
    EXPECT_EQ (outputChannels(), now == mono ? 1 : 2);

    // Back to stereo, since render in expectStillPlays always processes two channels.
    ASSERT_EQ (processor.setBusArrangements (nullptr, 0, &stereo, 1), kResultTrue);
    expectStillPlays (instance);
}

TEST (Vst3HostAbuse, JunkStateIsSurvived)
{
    // Looks like JUCE's trailer, but the private block is junk.
    auto fakeTrailer = randomBytes (300, 7);
    const std::string magic = "JUCEPrivateData";
    const int64 claimed = 100;
    fakeTrailer.insert (fakeTrailer.end(), reinterpret_cast<const char*> (&claimed), reinterpret_cast<const char*> (&claimed) + 8);
    fakeTrailer.insert (fakeTrailer.end(), magic.begin(), magic.end());

    struct Case { const char* name; std::vector<char> data; };
    // 8u << 20 is 8 × 1048576 = 8388608 bytes.
    const Case cases[] = { { "empty", {} },
                           { "random 1 KiB", randomBytes (1024, 1) },
                           { "random 8 MiB", randomBytes (8u << 20, 2) },
                           { "8 MiB of zeros", std::vector<char> (8u << 20, 0) },
                           { "junk private block", fakeTrailer } };

    for (const auto& c : cases)
    {
        // Each blob is fed once through a stream offering ISizeableStream and once through one
        // that hides it.
        for (const bool sizeable : { true, false })
        {
            SCOPED_TRACE (std::string (c.name) + (sizeable ? ", sizeable stream" : ", plain stream"));
            ComponentHandler handler;
            PluginInstance instance (host(), handler);

            MemoryStream stream (c.data, sizeable);
            const auto result = instance.component->setState (&stream);

            // Only the empty blob must be refused; the others may be taken or refused as long as
            // the checks below hold.
            if (c.data.empty())
            {
                EXPECT_NE (result, kResultTrue);
            }

            // By the time setState returns, the plug-in must have released every reference it took
            // on the stream.
            EXPECT_EQ (stream.borrowedReferences(), 0);

            MemoryStream out;
            // Whatever setState did, getState must still write a non-empty state.
            EXPECT_EQ (instance.component->getState (&out), kResultOk);
            EXPECT_FALSE (out.data.empty());
            expectStillPlays (instance);
        }
    }

    ComponentHandler handler;
    PluginInstance instance (host(), handler);
    // Null streams must get kInvalidArgument both ways.
    EXPECT_EQ (instance.component->setState (nullptr), kInvalidArgument);
    EXPECT_EQ (instance.component->getState (nullptr), kInvalidArgument);
}

// A damaged or hostile project: JUCE's state trailer at the end of the blob
// claims more private data than the blob holds. Hosts read such blobs from
// disk, so a large claim must not move any read outside the blob (mended in
// our JUCE, see patches/juce).
TEST (Vst3HostAbuse, StateWhoseTrailerClaimsMoreThanItHolds)
{
    const std::string magic = "JUCEPrivateData";
    constexpr size_t stateBytes = 300;

    // With 300 bytes before the trailer, a claim of 292 plus the 8-byte zero word fills them
    // exactly and 293 needs one byte more; the last value, 2^64 − 1, wraps round to 7 when 8 is
    // added in 64-bit arithmetic.
    struct Case { const char* name; uint64 claimed; };
    // The trailer needs the claimed bytes plus a zero word before them.
    const Case cases[] = { { "all that fits", stateBytes - 8 },
                           { "one byte more than fits", stateBytes - 7 },
                           { "1000 bytes", 1000 },
                           { "100 MB", 100'000'000 },
                           { "1 TB", 1'000'000'000'000 },
                           { "2^64 - 1 bytes", ~(uint64) 0 } };

    for (const auto& c : cases)
    {
        for (const bool sizeable : { true, false })
        {
            SCOPED_TRACE (std::string (c.name) + (sizeable ? ", sizeable stream" : ", plain stream"));
            // Each blob is 300 'a' bytes, the 8-byte claim in host byte order and the 15-byte
            // magic, 323 bytes in all.
            std::vector<char> state (stateBytes, 'a');
            state.insert (state.end(), reinterpret_cast<const char*> (&c.claimed), reinterpret_cast<const char*> (&c.claimed) + 8);
            state.insert (state.end(), magic.begin(), magic.end());

            ComponentHandler handler;
            PluginInstance instance (host(), handler);
            MemoryStream stream (state, sizeable);
            // The result is not checked; the instance only has to survive, let go of the stream
            // and still play.
            instance.component->setState (&stream);
            EXPECT_EQ (stream.borrowedReferences(), 0);
            expectStillPlays (instance);
        }
    }
}

TEST (Vst3HostAbuse, SixtyFourBitProcessingIsRefused)
{
    ComponentHandler handler;
    PluginInstance instance (host(), handler);

    EXPECT_NE (instance.processor->canProcessSampleSize (Vst::kSample64), kResultTrue);
    // prepare must report failure for 64-bit samples; expectStillPlays then sets the instance up
    // again for 32 bits.
    EXPECT_FALSE (instance.prepare (rate, maxBlock, Vst::kSample64));
    expectStillPlays (instance);
}

TEST (Vst3HostAbuse, BlockSizesFromOneSampleToBeyondTheAnnouncedMaximum)
{
    // Blocks longer than announced break the host's promise; JUCE's wrapper
    // would let them overrun its buffers, so the processor takes them over.
    struct Case { const char* name; int size; bool bypassed; };
    // A size of -1 draws a new random length for each block. The first case makes the reference;
    // the others must match it within 1e-6, and the bypassed case must match silence instead.
    const Case cases[] = { { "the maximum", maxBlock, false },
                           { "1 sample", 1, false },
                           { "random up to the maximum", -1, false },
                           { "4x the maximum", 4 * maxBlock, false },
                           { "4x the maximum, bypassed", 4 * maxBlock, true } };

    // Filled only by the first case, so the maximum-block case has to stay first.
    std::vector<float> reference;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ComponentHandler handler;
        PluginInstance instance (host(), handler);
        ASSERT_TRUE (instance.prepare (rate, maxBlock));

        // The same seed in every case keeps the random case repeatable; its blocks run from 1 to
        // maxBlock samples.
        std::mt19937 random (3);
        // Sized for the case's largest block, 2048 samples in the 4x cases, so the guards sit
        // right behind it.
        OutputBuffers out (2, std::max (maxBlock, c.size));
        EventList note;
        note.noteOn (0, 60, 0.7f);
        ParameterChanges bypass;
        // Sent only with the first block: 1.0 in the bypassed case, 0.0 otherwise.
        bypass.add (bypassId, 0, c.bypassed ? 1.0 : 0.0);
        std::vector<float> track;
        bool finite = true;

        // The last block may overshoot 0.25 s, so the track is cut back to 12000 samples: six
        // blocks of 2048 give 12288.
        while (track.size() < (size_t) (0.25 * rate))
        {
            const int n = c.size > 0 ? c.size : 1 + (int) (random() % maxBlock);
            const bool first = track.empty();
            out.clear();
            // Blocks past the announced maximum must still be accepted with kResultTrue.
            EXPECT_EQ (instance.process (out, n, 2, first ? &note : nullptr, first ? &bypass : nullptr), kResultTrue);
            finite = finite && out.allFinite (n) && out.guardsIntact();
            track.insert (track.end(), out.channel (0), out.channel (0) + n);
        }

        track.resize ((size_t) (0.25 * rate));
        EXPECT_TRUE (finite);

        if (reference.empty())
            reference = track;

        float difference = 0.0f;

        for (size_t i = 0; i < track.size(); ++i)
            difference = std::max (difference, std::abs (track[i] - (c.bypassed ? 0.0f : reference[i])));

        std::printf ("[vst3] blocks of %s: peak %.3f, largest difference from the reference %.3g\n",
                     c.name, peakOf (track), difference);
        EXPECT_GT (peakOf (reference), audible);
        EXPECT_LT (difference, 1.0e-6f) << "the block size changes the sound";
    }
}

TEST (Vst3HostAbuse, FourThousandNotesInOneBlockThenAllNotesOff)
{
    ComponentHandler handler;
    PluginInstance instance (host(), handler);
    ASSERT_TRUE (instance.prepare (rate, maxBlock));

    EventList flood;

    // 4000 note-ons spread over offsets (i × 7) mod 512, every pitch from 0 to 127, velocities
    // 1/127 to 1 and all 16 channels; i = 100 gives offset 188, pitch 100, velocity 101/127,
    // channel 4. The offsets are not in order.
    for (int i = 0; i < 4000; ++i)
        flood.noteOn ((i * 7) % maxBlock, (int16) (i % 128), (float) ((i % 127) + 1) / 127.0f, (int16) (i % 16));

    // Junk a careless host may send along: offsets outside the block, bad
    // channels and pitches, velocities out of range or not a number.
    flood.noteOn (-5, 60, 0.5f);
    flood.noteOn (maxBlock + 100, 61, 0.5f);
    flood.noteOn (3, 200, 0.5f);
    flood.noteOn (4, -3, 0.5f);
    flood.noteOn (5, 62, 7.0f, 99);
    flood.noteOn (6, 63, std::nanf (""), -1);
    flood.noteOff (7, 64, 16);

    bool finite = true;
    const auto start = std::chrono::steady_clock::now();
    // 24000 samples with the whole flood in the first block.
    const auto flooded = renderTrack (instance, (int) (0.5 * rate), maxBlock, &flood, nullptr, finite);
    const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - start).count();
    EXPECT_TRUE (finite);
    // Looks only at the last block, so a flood that has faded by the end fails here.
    ASSERT_GT (peakOf (flooded, flooded.size() - maxBlock), audible) << "the flood died by itself";

    ParameterChanges allOff;

    // CC 123 on all 16 channels, at the start of the first block after the flood.
    for (int channel = 0; channel < 16; ++channel)
        allOff.add (midiCcParameter (channel, 123), 0, 0.0);

    const auto after = renderTrack (instance, (int) (0.5 * rate), maxBlock, nullptr, &allOff, finite);
    const auto quietFrom = (size_t) (releaseSeconds * rate) + maxBlock;
    std::printf ("[vst3] 4007 events in one block: 0.5 s rendered in %.3f s, peak %.2f; after all-notes-off %.2g\n",
                 seconds, peakOf (flooded), peakOf (after, quietFrom));
    EXPECT_TRUE (finite);
    EXPECT_LT (peakOf (after, quietFrom), silent);
}

TEST (Vst3HostAbuse, AllNotesOffAndAllSoundOffStopEverything)
{
    struct Case { int controller; float velocity; };

    // Each controller is tried after a soft and after a loud chord.
    for (const auto& c : { Case { 123, 0.5f }, Case { 123, 1.0f }, Case { 120, 0.5f }, Case { 120, 1.0f } })
    {
        SCOPED_TRACE ("CC " + std::to_string (c.controller) + " after velocity " + std::to_string (c.velocity));
        ComponentHandler handler;
        PluginInstance instance (host(), handler);
        ASSERT_TRUE (instance.prepare (rate, maxBlock));

        // A chord over both key zones and four channels, held through the message.
        EventList chord;
        // One pitch per channel 0–3, each note sent on its own channel.
        const int16 pitches[] = { 48, 60, 67, 79 };

        for (int16 channel = 0; channel < 4; ++channel)
            chord.noteOn (0, pitches[channel], c.velocity, channel);

        bool finite = true;
        const auto held = renderTrack (instance, (int) (0.3 * rate), maxBlock, &chord, nullptr, finite);
        // The last block of the 14400-sample hold must still sound, so the notes are still held
        // when the message arrives.
        ASSERT_GT (peakOf (held, held.size() - maxBlock), audible) << "the chord died by itself";

        ParameterChanges message;

        // The message goes only to the four channels the chord used.
        for (int channel = 0; channel < 4; ++channel)
            message.add (midiCcParameter (channel, c.controller), 0, 0.0);

        const auto after = renderTrack (instance, (int) (0.5 * rate), maxBlock, nullptr, &message, finite);
        EXPECT_TRUE (finite);
        EXPECT_LT (peakOf (after, (size_t) (releaseSeconds * rate) + maxBlock), silent);
    }
}
