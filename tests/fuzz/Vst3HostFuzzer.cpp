// Loads the built VST3 bundle through the SDK-only test host and sends it
// what a careless or hostile host may: state blobs of any bytes (also ones
// shaped like JUCE's state trailer), events of any type with any channel,
// pitch, velocity and sample offset, process calls of any length up to and
// past the announced maximum with fewer channels than the bus has,
// setupProcessing at any rate and block size, activation cycles and bus
// arrangement changes. After every process call the output must be finite,
// untouched past the block, and within what the sounding voices can reach.
//
// Activating decodes every recording, so instances are kept from one input to
// the next, one per rate and layout, as in the processor fuzzer; an input
// starts on the kept one for its setup, or activates a new one.
//
// Input layout (every read past the end gives 0):
//   setup:  rate, block size, layout (1 byte each, see readSetup)
//   then up to 64 operations, one byte each plus their arguments:
//     op % 6 = 0..2  process a block           (see processOneBlock)
//              3     setState with any bytes   (see setStateFrom)
//              4     getState, handed to the controller as a host does
//              5     setProcessing off, then on or not
//     the op bytes 6 and 7 only (activation decodes, so random inputs ask for it rarely):
//              6     deactivate, setupProcessing with a new setup, activate
//              7     a bus arrangement (mostly deactivated first), activate

#include "Vst3Host.h"
#include "ByteReader.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

using namespace vst3host;

namespace
{
    constexpr int maxOperations = 64;
    constexpr int maxBlockEver = 8192;

    // Four synthesisers of sixteen voices, each playing a recording of at most
    // full scale at a velocity of at most 1.
    constexpr int maxVoices = 64;
    constexpr float voicePeak = 1.0f;

    [[noreturn]] void fail (const char* what, double value)
    {
        std::fprintf (stderr, "Vst3HostFuzzer: %s (%g)\n", what, value);
        std::abort();
    }

    struct Setup
    {
        double sampleRate = 44100.0;
        int maxBlock = 512;
        bool mono = false;
    };

    Setup readSetup (ByteReader& in)
    {
        static constexpr double rates[] = { 8000, 11025, 22050, 44100, 48000, 88200, 96000, 192000, 384000 };
        static constexpr int blocks[] = { 0, 1, 15, 64, 128, 256, 441, 512, 1024, 4096, maxBlockEver };

        Setup s;
        const int rate = in.byte();
        s.sampleRate = rate < 0xc0 ? rates[(size_t) rate % std::size (rates)] : 8000.0 + (rate & 7) * (376000.0 / 7.0) + 0.37;
        s.maxBlock = blocks[(size_t) in.byte() % std::size (blocks)];
        s.mono = (in.byte() & 1) != 0;
        return s;
    }

    /** A kept instance, with what the oracle knows of it. */
    struct Kept
    {
        ComponentHandler handler;
        std::unique_ptr<PluginInstance> instance;
        Setup setup;
        int noteOnsSinceActivation = 0;

        /** Deactivates, lays out the bus, sets up and activates. */
        void start (const Setup& s)
        {
            setup = s;
            auto& p = *instance->processor;
            instance->component->setActive (false);
            Vst::SpeakerArrangement arrangement = s.mono ? Vst::SpeakerArr::kMono : Vst::SpeakerArr::kStereo;
            p.setBusArrangements (nullptr, 0, &arrangement, 1);
            Vst::ProcessSetup processSetup { Vst::kRealtime, Vst::kSample32, s.maxBlock, s.sampleRate };
            p.setupProcessing (processSetup);
            instance->component->setActive (true);
            p.setProcessing (true);
            instance->sampleRate = s.sampleRate;
            noteOnsSinceActivation = 0;
        }

        int busChannels() const
        {
            Vst::BusInfo info {};
            instance->component->getBusInfo (Vst::kAudio, Vst::kOutput, 0, info);
            return info.channelCount;
        }
    };

    std::vector<std::unique_ptr<Kept>> kept;

    /** Lets go of every instance and the module at exit, before JUCE's own
        statics go: registered after the first instance made them, so it runs first. */
    void releaseKeptAtExit()
    {
        static const bool registered = std::atexit ([] { kept.clear(); PluginModule::unload(); }) == 0;
        (void) registered;
    }

    Kept& keptFor (const Setup& setup)
    {
        for (auto& k : kept)
            if (k->setup.sampleRate == setup.sampleRate && k->setup.mono == setup.mono)
                return *k;

        if (kept.size() >= 24)
            kept.erase (kept.begin());

        kept.push_back (std::make_unique<Kept>());
        auto& k = *kept.back();
        k.instance = std::make_unique<PluginInstance> (PluginModule::get().host, k.handler);
        k.start (setup);
        releaseKeptAtExit();
        return k;
    }

    float readVelocity (ByteReader& in)
    {
        static constexpr float special[] = { 0.0f, 1.0f, -1.0f, 7.0f, 1.0e-30f,
                                             std::numeric_limits<float>::quiet_NaN(),
                                             std::numeric_limits<float>::infinity(),
                                             -std::numeric_limits<float>::infinity() };
        const int v = in.byte();
        return v < (int) std::size (special) ? special[v] : (float) v / 200.0f;
    }

    int32 readOffset (ByteReader& in, int numSamples)
    {
        switch (in.byte() % 8)
        {
            case 5:  return numSamples;
            case 6:  return numSamples + in.word();
            case 7:  return -1 - in.word();
            default: return numSamples > 0 ? in.word() % numSamples : 0;
        }
    }

    /** Any event a host may put in the list; returns whether it may start a note. */
    bool readEvent (ByteReader& in, int numSamples, Vst::Event& e, std::vector<uint8>& sysex)
    {
        static constexpr uint16 types[] = { Vst::Event::kNoteOnEvent, Vst::Event::kNoteOffEvent, Vst::Event::kDataEvent,
                                            Vst::Event::kPolyPressureEvent, Vst::Event::kNoteExpressionValueEvent,
                                            Vst::Event::kNoteExpressionTextEvent, Vst::Event::kChordEvent,
                                            Vst::Event::kScaleEvent, Vst::Event::kLegacyMIDICCOutEvent };
        e = {};
        const int kind = in.byte();
        e.type = kind < 0xf0 ? types[(size_t) kind % std::size (types)] : (uint16) in.word();
        e.busIndex = (in.byte() & 7) == 7 ? in.byte() : 0;
        e.sampleOffset = readOffset (in, numSamples);
        e.flags = (uint16) in.byte();

        const auto channel = (int16) ((in.byte() & 0x80) != 0 ? (int16) in.word() : in.byte() & 15);
        const auto pitch = (int16) ((in.byte() & 0x80) != 0 ? (int16) in.word() : in.byte() & 127);

        switch (e.type)
        {
            case Vst::Event::kNoteOnEvent:
                e.noteOn = { channel, pitch, 0.0f, readVelocity (in), 0, (int32) in.quad() };
                return true;
            case Vst::Event::kNoteOffEvent:
                e.noteOff = { channel, pitch, readVelocity (in), (int32) in.quad(), 0.0f };
                return false;
            case Vst::Event::kPolyPressureEvent:
                e.polyPressure = { channel, pitch, readVelocity (in), (int32) in.quad() };
                return false;
            case Vst::Event::kDataEvent:
            {
                sysex.resize ((size_t) (in.byte() * 4));
                for (auto& b : sysex)
                    b = (uint8) in.byte();
                // Sometimes a size that claims more than is there is left for the
                // host's own fault; here the bytes are always all there.
                e.data = { (uint32) sysex.size(), Vst::DataEvent::kMidiSysEx, sysex.data() };
                return false;
            }
            case Vst::Event::kLegacyMIDICCOutEvent:
                e.midiCCOut = { (uint8) in.byte(), (int8) channel, (int8) in.byte(), (int8) in.byte() };
                return false;
            default:
                // Whatever else: bytes a host may have left in the union.
                e.noteOn = { channel, pitch, 0.0f, readVelocity (in), (int32) in.quad(), (int32) in.quad() };
                return false;
        }
    }

    void processOneBlock (Kept& k, ByteReader& in)
    {
        static std::vector<std::vector<float>> storage (2, std::vector<float> ((size_t) (4 * maxBlockEver + 64)));
        static constexpr float guard = 12345.0f;
        static std::vector<uint8> sysex[32];

        const int announced = std::max (1, k.setup.maxBlock);
        const int sizeChoice = in.byte();
        const int numSamples = sizeChoice < 0xf0 ? sizeChoice * announced / 0xef
                                                 : announced + in.word() % (3 * announced + 1);

        EventList events;
        const int numEvents = in.byte() % 32;
        int noteOns = 0;

        for (int i = 0; i < numEvents; ++i)
        {
            Vst::Event e;
            noteOns += readEvent (in, numSamples, e, sysex[i]) ? 1 : 0;
            events.addEvent (e);
        }

        // MIDI controllers and the bypass as parameters, now and then.
        ParameterChanges params;
        if ((in.byte() & 3) == 3)
        {
            static constexpr Vst::ParamID ids[] = { 0x6D636D00 + 123, 0x6D636D00 + 64, 0x6D636D00 + 129 * 15 + 120,
                                                    0x62797073, 0, 0xffffffff };
            for (int i = 0, n = 1 + in.byte() % 4; i < n; ++i)
            {
                const int which = in.byte();
                params.add (ids[(size_t) which % std::size (ids)], readOffset (in, numSamples), (double) in.byte() / 255.0);
            }
        }

        const int busChannels = k.busChannels();

        if (busChannels < 1 || busChannels > 2)
            fail ("the output bus took a layout an instrument of mono or stereo cannot have, channels", busChannels);

        const int choice = in.byte();
        const int numChannels = (choice & 3) == 3 ? std::max (0, busChannels - 1 - (choice >> 7)) : busChannels;

        for (int c = 0; c < 2; ++c)
        {
            auto& s = storage[(size_t) c];
            std::fill (s.begin(), s.begin() + numSamples, std::numeric_limits<float>::quiet_NaN());
            std::fill (s.begin() + numSamples, s.begin() + numSamples + 64, guard);
        }

        float* pointers[2] = { storage[0].data(), storage[1].data() };
        Vst::AudioBusBuffers bus;
        bus.numChannels = numChannels;
        bus.channelBuffers32 = pointers;

        Vst::ProcessContext context {};
        context.sampleRate = k.setup.sampleRate;
        context.tempo = 120.0;
        context.state = Vst::ProcessContext::kPlaying | Vst::ProcessContext::kTempoValid;

        Vst::ProcessData data;
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = numSamples;
        data.numOutputs = (choice & 0x70) == 0x70 ? 0 : 1;
        data.outputs = data.numOutputs > 0 ? &bus : nullptr;
        data.inputEvents = numEvents > 0 ? &events : nullptr;
        data.inputParameterChanges = params.queues.empty() ? nullptr : &params;
        data.processContext = (choice & 8) != 0 ? nullptr : &context;

        k.instance->processor->process (data);
        k.noteOnsSinceActivation += noteOns;

        if (data.numOutputs == 0)
            return;

        const float limit = (float) std::min (maxVoices, k.noteOnsSinceActivation) * voicePeak * 1.001f + 1.0e-6f;

        for (int c = 0; c < numChannels; ++c)
        {
            const auto& s = storage[(size_t) c];
            int leftovers = 0;

            for (int i = 0; i < numSamples; ++i)
            {
                if (std::isnan (s[(size_t) i]))
                    ++leftovers;
                else if (! std::isfinite (s[(size_t) i]))
                    fail ("output is not finite", s[(size_t) i]);
                else if (std::abs (s[(size_t) i]) > limit)
                    fail ("output beyond what the sounding voices can reach", s[(size_t) i]);
            }

            // The host's leftovers (NaN here) may stay only in a block the
            // plug-in left alone as a whole, never in part of one.
            if (leftovers != 0 && leftovers != numSamples)
                fail ("part of the block left unwritten, samples", leftovers);

            for (int i = numSamples; i < numSamples + 64; ++i)
                if (s[(size_t) i] != guard)
                    fail ("written past the block at", i - numSamples);
        }
    }

    void setStateFrom (Kept& k, ByteReader& in)
    {
        static const std::string magic = "JUCEPrivateData";
        const int kind = in.byte();
        std::vector<char> blob ((size_t) (in.word() % 2048));

        for (auto& c : blob)
            c = (char) in.byte();

        // Shaped like JUCE's trailer: a claimed size, then the identifier.
        if ((kind & 1) != 0)
        {
            uint64_t claimed = (kind & 2) != 0 ? (uint64_t) in.quad() | ((uint64_t) in.quad() << 32) : (uint64_t) in.word();
            const auto* bytes = reinterpret_cast<const char*> (&claimed);
            blob.insert (blob.end(), bytes, bytes + 8);
            blob.insert (blob.end(), magic.begin(), magic.end());
        }

        MemoryStream stream (std::move (blob), (kind & 4) == 0);
        k.instance->component->setState (&stream);

        if (stream.borrowedReferences() != 0)
            fail ("the plug-in kept a reference to the state stream", stream.borrowedReferences());
    }

    void handStateToController (Kept& k)
    {
        MemoryStream state;

        if (k.instance->component->getState (&state) == kResultOk)
        {
            state.seek (0, IBStream::kIBSeekSet, nullptr);
            k.instance->controller->setComponentState (&state);
        }
    }

    void toggleProcessing (Kept& k, ByteReader& in)
    {
        auto& p = *k.instance->processor;
        p.setProcessing (false);
        p.setProcessing ((in.byte() & 1) != 0);
    }

    void changeLayout (Kept& k, ByteReader& in)
    {
        const int choice = in.byte();
        auto& p = *k.instance->processor;

        static constexpr Vst::SpeakerArrangement arrangements[] = { Vst::SpeakerArr::kMono, Vst::SpeakerArr::kStereo,
                                                                    Vst::SpeakerArr::k51, Vst::SpeakerArr::kEmpty };
        Vst::SpeakerArrangement out[2] = { arrangements[(size_t) (choice >> 1) % 4], arrangements[(size_t) (choice >> 3) % 4] };
        Vst::SpeakerArrangement input = Vst::SpeakerArr::kStereo;
        const int numOuts = (choice & 0x20) != 0 ? 2 : 1;

        // A careless host may also try while active; otherwise it deactivates first.
        if ((choice & 0x40) == 0)
            k.instance->component->setActive (false);

        p.setBusArrangements (&input, (choice & 0x80) != 0 ? 1 : 0, out, numOuts);
        k.instance->component->setActive (true);
        k.noteOnsSinceActivation = 0;
        k.setup.mono = k.busChannels() == 1;
    }
}

extern "C" int LLVMFuzzerInitialize (int*, char***);
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // Loaded before fuzzing starts, so the plug-in's coverage counters are seen from the first input.
    PluginModule::load();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    ByteReader in (data, size);
    Kept* k = &keptFor (readSetup (in));

    for (int op = 0; op < maxOperations && ! in.isExhausted(); ++op)
    {
        const int opByte = in.byte();

        switch (opByte == 6 || opByte == 7 ? opByte : opByte % 6)
        {
            case 3:  setStateFrom (*k, in); break;
            case 4:  handStateToController (*k); break;
            case 5:  toggleProcessing (*k, in); break;
            case 6:  k->start (readSetup (in)); break;
            case 7:  changeLayout (*k, in); break;
            default: processOneBlock (*k, in); break;
        }
    }

    // Back to its kept setup for the next input.
    if (k->busChannels() != (k->setup.mono ? 1 : 2) || k->setup.maxBlock == 0)
        k->start (k->setup);

    return 0;
}
