// Loads the built LV2 bundle through lilv, as LV2 hosts do, and sends it what
// a careless or hostile host may: instantiation at any rate and maximum block
// length, atom sequences of MIDI events with any bytes and frame times, runs
// of any length up to the announced maximum, control inputs (enabled,
// free-wheeling) at any value, state restores with any string or type, and
// activate / deactivate cycles. After every run the output must be finite,
// untouched past the run, and within what the sounding voices can reach.
//
// Instantiating decodes every recording, so instances are kept from one input
// to the next, one per rate and maximum block length, as in the processor
// fuzzer. A kept one starts an input silenced (all notes off, run past the
// release), so that every input replays alone as it ran.
//
// Input layout (every read past the end gives 0):
//   setup:  rate, maximum block length (1 byte each, see readSetup)
//   then up to 64 operations, one byte each plus their arguments:
//     op % 8 = 0..3  one run                           (see runOnce)
//              4     restore state from any bytes      (see restoreFrom)
//              5     save the state and restore it
//              6     deactivate and activate again
//              7     a control input set to any value

#include "Lv2Host.h"
#include "ByteReader.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

using namespace lv2host;

namespace
{
    constexpr int maxOperations = 64;

    // Four synthesisers of sixteen voices, each playing a recording of at most
    // full scale. A note-on cut short of its velocity byte lets JUCE read one
    // from uninitialised storage, so a voice may start at up to 255/127.
    constexpr int maxVoices = 64;
    constexpr float voicePeak = 255.0f / 127.0f;

    [[noreturn]] void fail (const char* what, double value)
    {
        std::fprintf (stderr, "Lv2HostFuzzer: %s (%g)\n", what, value);
        std::abort();
    }

    struct Setup
    {
        double sampleRate = 44100.0;
        int maxBlock = 512;

        bool operator== (const Setup& other) const  { return sampleRate == other.sampleRate && maxBlock == other.maxBlock; }
    };

    Setup readSetup (ByteReader& in)
    {
        static constexpr double rates[] = { 8000, 11025, 22050, 44100, 48000, 88200, 96000, 192000, 384000 };
        static constexpr int blocks[] = { 1, 15, 64, 128, 256, 441, 512, 1024, 4096, 8192 };

        Setup s;
        const int rate = in.byte();
        s.sampleRate = rate < 0xc0 ? rates[(size_t) rate % std::size (rates)] : 8000.0 + (rate & 7) * (376000.0 / 7.0) + 0.37;
        s.maxBlock = blocks[(size_t) in.byte() % std::size (blocks)];
        return s;
    }

    struct Kept
    {
        std::unique_ptr<Instance> instance;
        Setup setup;
        int noteOnsSinceSilence = 0;
    };

    std::vector<std::unique_ptr<Kept>> kept;

    /** All notes off on every channel, pedals up, controls back, and runs until
        every release has ended (0.1 s at the instance's rate).
        Without a note since the last time nothing can sound, so nothing is run. */
    void silence (Kept& k)
    {
        auto& instance = *k.instance;
        instance.resetControls();

        if (k.noteOnsSinceSilence == 0)
            return;

        for (int channel = 0; channel < 16; ++channel)
            for (const int number : { 64, 66, 67, 123 })
                instance.controller (0, number, 0, channel);

        const auto releaseSamples = (int) std::ceil (0.1 * k.setup.sampleRate);

        for (int done = 0; done < releaseSamples + 2 * k.setup.maxBlock; done += k.setup.maxBlock)
            instance.run ((uint32_t) k.setup.maxBlock);

        if (instance.lastRunPeak() != 0.0f)
            fail ("still sounding after all notes off and their release", instance.lastRunPeak());

        k.noteOnsSinceSilence = 0;
    }

    /** Frees every instance at exit, before JUCE's own statics go: registered
        after the first instance made them, so it runs first. */
    void releaseKeptAtExit()
    {
        static const bool registered = std::atexit ([] { kept.clear(); }) == 0;
        (void) registered;
    }

    Kept& keptFor (const Setup& setup)
    {
        for (auto& k : kept)
        {
            if (k->setup == setup)
            {
                silence (*k);
                return *k;
            }
        }

        if (kept.size() >= 24)
            kept.erase (kept.begin());

        kept.push_back (std::make_unique<Kept>());
        auto& k = *kept.back();
        k.setup = setup;
        k.instance = std::make_unique<Instance> (setup.sampleRate, setup.maxBlock);
        k.instance->activate();
        releaseKeptAtExit();
        return k;
    }

    int64_t readFrame (ByteReader& in, uint32_t numSamples)
    {
        switch (in.byte() % 8)
        {
            case 5:  return numSamples;
            case 6:  return (in.byte() & 1) != 0 ? std::numeric_limits<int64_t>::max() - in.word() : (int64_t) numSamples + in.word();
            case 7:  return (in.byte() & 1) != 0 ? std::numeric_limits<int64_t>::min() + in.word() : -1 - in.word();
            default: return numSamples > 0 ? in.word() % numSamples : 0;
        }
    }

    /** Any bytes as one MIDI event: a channel message, 0 to 3 raw bytes, a system
        exclusive of any length (ended or not) or a controller such as a pedal. */
    void readEventBytes (ByteReader& in, std::vector<uint8_t>& bytes)
    {
        bytes.clear();

        switch (in.byte() % 4)
        {
            case 0:
                bytes = { (uint8_t) (0x80 + 0x10 * (in.byte() % 7) + (in.byte() & 15)), (uint8_t) in.byte(), (uint8_t) in.byte() };
                break;

            case 1:
                for (int i = 0, n = in.byte() % 4; i < n; ++i)
                    bytes.push_back ((uint8_t) in.byte());
                break;

            case 2:
            {
                const int length = in.byte() | ((in.byte() & 3) << 8);
                bytes.push_back (0xf0);
                for (int i = 0; i < length; ++i)
                    bytes.push_back ((uint8_t) in.byte());
                if ((length & 1) == 0)
                    bytes.push_back (0xf7);
                break;
            }

            default:
            {
                static constexpr uint8_t controllers[] = { 64, 66, 67, 120, 121, 123, 1, 7 };
                const int choice = in.byte();
                bytes = { (uint8_t) (0xb0 + (choice & 15)), controllers[(size_t) (choice >> 4) % std::size (controllers)],
                          (uint8_t) in.byte() };
                break;
            }
        }
    }

    void runOnce (Kept& k, ByteReader& in)
    {
        static std::vector<uint8_t> bytes;
        auto& instance = *k.instance;
        const int sizeChoice = in.byte();
        const auto numSamples = (uint32_t) (sizeChoice * k.setup.maxBlock / 255);

        for (int i = 0, n = in.byte() % 32; i < n; ++i)
        {
            const auto frame = readFrame (in, numSamples);
            readEventBytes (in, bytes);

            if (instance.addMidi (frame, bytes.data(), (uint32_t) bytes.size()) && ! bytes.empty() && (bytes[0] & 0xf0) == 0x90)
                ++k.noteOnsSinceSilence;
        }

        instance.run (numSamples);

        const float limit = (float) std::min (maxVoices, k.noteOnsSinceSilence) * voicePeak * 1.001f + 1.0e-6f;

        if (! instance.lastRunClean())
            fail ("output not finite or written past the run of", numSamples);

        if (instance.lastRunPeak() > limit)
            fail ("output beyond what the sounding voices can reach", instance.lastRunPeak());
    }

    void restoreFrom (Kept& k, ByteReader& in)
    {
        auto& w = World::get();
        const int kind = in.byte();
        static std::vector<char> value;
        value.resize ((size_t) (in.word() % 4096));

        for (auto& c : value)
            c = (char) in.byte();

        // Mostly a string (ended by a zero or not), else what a confused host may claim.
        const LV2_URID types[] = { w.atomString, w.atomString, w.atomString, w.atomInt, w.atomFloat, w.atomChunk };
        const auto type = types[(size_t) kind % std::size (types)];

        if ((kind & 0x40) != 0 && ! value.empty())
            value.back() = 0;

        k.instance->restoreState ((kind & 0x80) != 0 ? nullptr : value.data(), value.size(), type);
    }

    void setControl (Kept& k, ByteReader& in)
    {
        static constexpr float values[] = { 0.0f, 1.0f, 0.5f, 0.49f, -1.0f, 1.0e9f,
                                            std::numeric_limits<float>::quiet_NaN(),
                                            std::numeric_limits<float>::infinity() };
        const auto& ports = k.instance->controlInputs();

        if (ports.empty())
            return;

        const int choice = in.byte();
        k.instance->setControl (ports[(size_t) choice % ports.size()], values[(size_t) (choice >> 4) % std::size (values)]);
    }
}

extern "C" int LLVMFuzzerInitialize (int*, char***);
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Loaded before fuzzing starts, so the plug-in's coverage counters are seen from the first input.
    World::get();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    ByteReader in (data, size);
    auto& k = keptFor (readSetup (in));

    for (int op = 0; op < maxOperations && ! in.isExhausted(); ++op)
    {
        switch (in.byte() % 8)
        {
            case 4:  restoreFrom (k, in); break;
            case 5:  k.instance->restoreState (k.instance->saveState()); break;
            case 6:  k.instance->deactivate(); k.instance->activate(); break;
            case 7:  setControl (k, in); break;
            default: runOnce (k, in); break;
        }
    }

    return 0;
}
