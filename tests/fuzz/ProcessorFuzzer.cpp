// Drives a prepared processor the way a careless or hostile host could: any
// MIDI bytes at any sample position, any block length up to four times the
// prepared maximum, sample rates from 8 kHz to 384 kHz, mono or stereo, with
// on-screen events and re-preparations in between. After every block the
// output must be finite and within what the sounding voices can reach, and
// the bank must keep its shape.
//
// Preparing decodes every recording, which costs far more than a run of
// blocks, so prepared processors are kept from one input to the next, one
// per rate and layout, and brought back to silence before they are used
// again. Only a setup that none of them has is prepared: at the start of an
// input on a new processor, and by op 5 on the sounding one, as a host
// re-preparing while notes play (so a saved input replayed on its own
// prepares at every op 5). Op 5 to a setup already kept switches to that
// processor, silenced. A kept processor serves every block size.
//
// Input layout (every read past the end gives 0):
//   setup:  rate, block size, layout              (see readSetup)
//   then a list of operations, one byte each plus their arguments:
//     op % 6 = 0, 1, 2  process a block           (see processOneBlock)
//              (and every op byte of 11, 17, ... that would give 5)
//              3        on-screen key: handleUIEvent (int, float)
//              4        editor message: handleUIEvent (const MidiMessage&)
//              5        prepare again with a new setup: the op byte 5 only,
//                       so that random inputs ask for it rarely

#include "PluginProcessor.h"
#include "ByteReader.h"

#include <array>
#include <cmath>
#include <memory>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

namespace
{
    constexpr int maxOperations = 128;

    [[noreturn]] void fail (const char* what, double value)
    {
        std::fprintf (stderr, "ProcessorFuzzer: %s (%g)\n", what, value);
        std::abort();
    }

    struct Setup
    {
        double sampleRate = 44100.0;
        int maxBlock = 512;
        int outputChannels = 2;
        bool viaBusesLayout = false;
        bool releaseFirst = false;
        bool bufferShortOfOneChannel = false;

        /** Whether a processor prepared for 'other' can serve this too. The block
            size is left out: blocks far beyond the announced size are part of
            the game anyway, and it would make nearly every setup a new one. */
        bool preparesLike (const Setup& other) const
        {
            return juce::exactlyEqual (sampleRate, other.sampleRate) && outputChannels == other.outputChannels;
        }
    };

    Setup readSetup (ByteReader& in)
    {
        static constexpr double rates[] = { 8000, 11025, 16000, 22050, 32000, 44100, 48000,
                                             88200, 96000, 176400, 192000, 352800, 384000 };
        static constexpr int blocks[] = { 1, 2, 15, 32, 64, 128, 256, 441, 480, 512, 1024, 2048, 4096 };

        Setup s;
        const int rate = in.byte();
        // Odd rates from a fixed set of eight, so that every rate and layout has a
        // kept processor (see maxKept) and only a re-preparation decodes again.
        s.sampleRate = rate < 0xc0 ? rates[(size_t) rate % std::size (rates)]
                                   : 8000.0 + (in.word() % 8) * (375999.0 / 7.0) + 0.37;

        const int block = in.byte();
        s.maxBlock = block < 0xc0 ? blocks[(size_t) block % std::size (blocks)] : 1 + in.word() % 8192;

        const int layout = in.byte();
        s.outputChannels = (layout & 1) != 0 ? 1 : 2;
        s.viaBusesLayout = (layout & 2) != 0;
        s.releaseFirst = (layout & 4) != 0;
        s.bufferShortOfOneChannel = (layout & 0x38) == 0x38;   // rare: a host passing too few channels
        return s;
    }

    void prepare (NewProjectAudioProcessor& processor, const Setup& s)
    {
        if (s.releaseFirst)
            processor.releaseResources();

        if (s.viaBusesLayout)
        {
            juce::AudioProcessor::BusesLayout layout;
            layout.outputBuses.add (s.outputChannels == 1 ? juce::AudioChannelSet::mono()
                                                          : juce::AudioChannelSet::stereo());
            if (! processor.setBusesLayout (layout))
                fail ("a mono or stereo output was refused", s.outputChannels);
        }
        else
        {
            processor.setPlayConfigDetails (0, s.outputChannels, s.sampleRate, s.maxBlock);
        }

        processor.setRateAndBufferSizeDetails (s.sampleRate, s.maxBlock);
        processor.prepareToPlay (s.sampleRate, s.maxBlock);
    }

    std::array<juce::Synthesiser*, 4> synthsOf (NewProjectAudioProcessor& processor)
    {
        return { &processor.synthC3, &processor.synthC4, &processor.synthC3v1, &processor.synthC4v1 };
    }

    void checkBank (NewProjectAudioProcessor& processor)
    {
        for (auto* synth : synthsOf (processor))
        {
            if (synth->getNumVoices() > NewProjectAudioProcessor::numVoicesPerSynth)
                fail ("too many voices", synth->getNumVoices());
            if (synth->getNumSounds() > 1)
                fail ("too many sounds", synth->getNumSounds());
        }
    }

    /** The most a block can reach. A sampler voice plays its recording,
        interpolated, at most at full envelope times its note-on velocity, and
        voices add up: a voice sounds in a block if it was active before it or
        started in it. (Repeated note-ons of one key at one instant stack up to
        sixteen copies, so no fixed bound holds for the mix.) */
    struct OutputBound
    {
        float peaks[4] {};
        int activeBefore[4] {};
        int maxVelocityByte = 0;   // since the last preparation, which clears every voice

        /** Every voice was stopped without a tail: nothing played so far can sound. */
        void afterSilence()   { maxVelocityByte = 0; }

        void afterPreparation (NewProjectAudioProcessor& processor)
        {
            maxVelocityByte = 0;

            for (int i = 0; i < 4; ++i)
            {
                peaks[i] = 0.0f;
                auto* synth = synthsOf (processor)[(size_t) i];

                if (synth->getNumSounds() > 0)
                    if (auto* sound = dynamic_cast<juce::SamplerSound*> (synth->getSound (0).get()))
                        if (auto* data = sound->getAudioData())
                            for (int channel = 0; channel < data->getNumChannels(); ++channel)
                                peaks[i] = juce::jmax (peaks[i], data->getMagnitude (channel, 0, data->getNumSamples()));
            }
        }

        void beforeBlock (NewProjectAudioProcessor& processor)
        {
            for (int i = 0; i < 4; ++i)
            {
                auto* synth = synthsOf (processor)[(size_t) i];
                activeBefore[i] = 0;

                for (int v = 0; v < synth->getNumVoices(); ++v)
                    activeBefore[i] += synth->getVoice (v)->isVoiceActive() ? 1 : 0;
            }
        }

        /** 'midi' is what the block saw: the host's events and the on-screen ones it took in. */
        float afterBlock (const juce::MidiBuffer& midi)
        {
            int noteOns = 0;

            for (const auto event : midi)
            {
                if ((event.data[0] & 0xf0) != 0x90)
                    continue;

                // JUCE reads the missing bytes of a cut-short note-on from
                // uninitialised storage: any note, any velocity byte.
                const int velocity = event.numBytes >= 3 ? event.data[2] : 255;

                if (velocity != 0)
                {
                    ++noteOns;
                    maxVelocityByte = juce::jmax (maxVelocityByte, velocity);
                }
            }

            float bound = 0.0f;

            for (int i = 0; i < 4; ++i)
                bound += (float) juce::jmin (NewProjectAudioProcessor::numVoicesPerSynth, activeBefore[i] + noteOns)
                           * peaks[i] * (float) maxVelocityByte / 127.0f;

            return bound * 1.001f + 1.0e-6f;
        }
    };

    /** Any bytes as one MIDI event: a channel message with unchecked data bytes,
        one to three raw bytes, a system exclusive of any length (terminated or
        not) or a pedal. */
    std::vector<uint8_t> readEventBytes (ByteReader& in)
    {
        std::vector<uint8_t> bytes;

        switch (in.byte() % 4)
        {
            case 0:
            {
                const int type = in.byte() % 7;
                const int channel = in.byte() & 15;
                bytes = { (uint8_t) (0x80 + 0x10 * type + channel), (uint8_t) in.byte(), (uint8_t) in.byte() };
                break;
            }

            case 1:
                for (int i = 0, n = 1 + in.byte() % 3; i < n; ++i)
                    bytes.push_back ((uint8_t) in.byte());
                break;

            case 2:
            {
                const int low = in.byte();
                const int length = low | ((in.byte() & 3) << 8);
                bytes.push_back (0xf0);
                for (int i = 0; i < length; ++i)
                    bytes.push_back ((uint8_t) in.byte());
                if ((length & 1) == 0)
                    bytes.push_back (0xf7);
                break;
            }

            default:
            {
                static constexpr uint8_t pedals[] = { 64, 66, 67, 120, 123, 1, 7 };
                const int choice = in.byte();
                bytes = { (uint8_t) (0xb0 + (choice & 15)), pedals[(size_t) (choice >> 4) % std::size (pedals)],
                          (uint8_t) in.byte() };
                break;
            }
        }

        return bytes;
    }

    int readPosition (ByteReader& in, int numSamples)
    {
        const int where = in.byte() % 8;

        if (where < 5)   return numSamples > 0 ? in.word() % numSamples : 0;
        if (where == 5)  return numSamples;
        if (where == 6)  return numSamples + in.word();
        return -1 - in.byte();
    }

    void processOneBlock (NewProjectAudioProcessor& processor, const Setup& setup, ByteReader& in,
                          std::vector<float>& storage, juce::MidiBuffer& midi, OutputBound& bound)
    {
        const int sizeChoice = in.byte();
        const int numSamples = sizeChoice < 0xf0 ? sizeChoice * setup.maxBlock / 0xef
                                                 : setup.maxBlock + in.word() % (3 * setup.maxBlock + 1);

        midi.clear();

        for (int i = 0, n = in.byte() % 32; i < n; ++i)
        {
            const int position = readPosition (in, numSamples);
            const auto bytes = readEventBytes (in);
            midi.addEvent (bytes.data(), (int) bytes.size(), position);
        }

        const int numChannels = juce::jmax (0, processor.getTotalNumOutputChannels()
                                                   - (setup.bufferShortOfOneChannel ? 1 : 0));
        storage.assign ((size_t) (2 * juce::jmax (1, numSamples)),
                        std::numeric_limits<float>::quiet_NaN());   // the host's leftovers must not survive
        float* channels[2] = { storage.data(), storage.data() + juce::jmax (1, numSamples) };
        juce::AudioBuffer<float> buffer (channels, numChannels, numSamples);

        bound.beforeBlock (processor);
        processor.processBlock (buffer, midi);
        const float limit = bound.afterBlock (midi);

        for (int channel = 0; channel < numChannels; ++channel)
        {
            const float* samples = buffer.getReadPointer (channel);

            for (int i = 0; i < numSamples; ++i)
            {
                const float sample = samples[i];

                if (! std::isfinite (sample))
                    fail ("output is not finite", sample);
                if (std::abs (sample) > limit)
                    fail ("output beyond what the sounding voices can reach", sample);
            }
        }

        checkBank (processor);
    }

    void sendOnScreenKey (NewProjectAudioProcessor& processor, ByteReader& in)
    {
        static constexpr float velocities[] = { 0.0f, 1.0f / 127.0f, 0.5f, 101.0f / 127.0f, 102.0f / 127.0f,
                                                1.0f, 1.5f, -0.25f, 1.0e-30f, 0.003f,
                                                std::numeric_limits<float>::quiet_NaN(),
                                                std::numeric_limits<float>::infinity(),
                                                -std::numeric_limits<float>::infinity() };
        const int note = (int16_t) in.word();
        const int v = in.byte();
        processor.handleUIEvent (note, v < (int) std::size (velocities) ? velocities[v] : (float) v / 127.0f);
    }

    void sendEditorMessage (NewProjectAudioProcessor& processor, ByteReader& in)
    {
        const int kind = in.byte();

        if (kind % 8 == 0)
        {
            const int channel = 1 + (in.byte() & 15);
            processor.handleUIEvent (juce::MidiMessage::programChange (channel, in.byte()));
            return;
        }

        if (kind % 8 == 1)
        {
            const int length = in.byte();
            std::vector<uint8_t> body ((size_t) length + 1);   // never a null pointer, even when empty
            for (int i = 0; i < length; ++i)
                body[(size_t) i] = (uint8_t) (in.byte() & 0x7f);
            processor.handleUIEvent (juce::MidiMessage::createSysExMessage (body.data(), length));
            return;
        }

        uint8_t bytes[8];
        const int length = 1 + (kind >> 3) % 8;
        for (int i = 0; i < length; ++i)
            bytes[i] = (uint8_t) in.byte();
        processor.handleUIEvent (juce::MidiMessage (bytes, length));
    }

    /** A processor kept between inputs, with what the checks know of its preparation. */
    struct Prepared
    {
        NewProjectAudioProcessor processor;
        Setup setup;
        OutputBound bound;
        juce::uint64 lastUsed = 0;

        void prepareFor (const Setup& s)
        {
            setup = s;
            prepare (processor, setup);
            checkBank (processor);
            bound.afterPreparation (processor);
        }

        /** What a fresh preparation leaves, without decoding again: no voice, no
            pedal, no waiting on-screen event, the start values. */
        void silence()
        {
            for (auto* synth : synthsOf (processor))
            {
                for (int channel = 1; channel <= 16; ++channel)
                {
                    synth->handleSustainPedal (channel, false);
                    synth->handleSostenutoPedal (channel, false);
                    synth->handleSoftPedal (channel, false);
                }

                synth->allNotesOff (0, false);

                for (int v = 0; v < synth->getNumVoices(); ++v)
                    if (synth->getVoice (v)->isVoiceActive())
                        fail ("a voice still sounds after all notes off without a tail", v);
            }

            processor.uiMidiBuffer.clear();
            processor.lastVelocity = 0.0f;
            processor.programNumber = 0;
            bound.afterSilence();
        }
    };

    constexpr size_t maxKept = 48;   // 21 rates, two layouts
    std::vector<std::unique_ptr<Prepared>> kept;
    juce::uint64 uses = 0;

    /** Deletes the kept processors at exit, before JUCE's leak detector counts
        what is left: registered after the first preparation, so it runs first. */
    void releaseKeptAtExit()
    {
        static const bool registered = [] { return std::atexit ([] { kept.clear(); }) == 0; }();
        juce::ignoreUnused (registered);
    }

    Prepared* findKept (const Setup& setup)
    {
        for (auto& p : kept)
            if (p->setup.preparesLike (setup))
                return p.get();

        return nullptr;
    }

    /** Inputs come in many setups; a few processors cover the common ones. */
    Prepared& preparedFor (const Setup& setup)
    {
        Prepared* chosen = findKept (setup);

        if (chosen == nullptr)
        {
            if (kept.size() < maxKept)
            {
                kept.push_back (std::make_unique<Prepared>());
                chosen = kept.back().get();
            }
            else
            {
                for (auto& p : kept)
                    if (chosen == nullptr || p->lastUsed < chosen->lastUsed)
                        chosen = p.get();
            }

            chosen->prepareFor (setup);
            releaseKeptAtExit();
        }
        else
        {
            chosen->setup = setup;   // the same preparation; the per-block choices are this input's
            chosen->silence();
        }

        chosen->lastUsed = ++uses;
        return *chosen;
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size);

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    static juce::ScopedJuceInitialiser_GUI juceInitialiser;

    ByteReader in (data, size);
    auto* prepared = &preparedFor (readSetup (in));

    static std::vector<float> storage;
    static juce::MidiBuffer midi;

    for (int op = 0; op < maxOperations && ! in.isExhausted(); ++op)
    {
        const int opByte = in.byte();

        switch (opByte % 6 == 5 && opByte != 5 ? 0 : opByte % 6)
        {
            case 3:  sendOnScreenKey (prepared->processor, in); break;
            case 4:  sendEditorMessage (prepared->processor, in); break;
            case 5:
            {
                const auto setup = readSetup (in);

                if (auto* other = findKept (setup); other != nullptr)
                {
                    other->setup = setup;
                    other->silence();
                    other->lastUsed = ++uses;
                    prepared = other;
                }
                else
                {
                    prepared->prepareFor (setup);
                }
                break;
            }

            default:
                processOneBlock (prepared->processor, prepared->setup, in, storage, midi, prepared->bound);
                break;
        }
    }

    return 0;
}
