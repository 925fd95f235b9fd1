// JACK MIDI into a JUCE JACK device, seen from both ends of the graph.
//
//   JackMidiProbe timing OUTPUT
//       JUCE's JACK device (playing to the JACK client OUTPUT), played through AudioProcessorPlayer into a processor
//       that notes where each MIDI event lands, and a plain JACK client of ours
//       that sends a note-on and a controller at chosen frame offsets of one
//       period into the device's midi_in port. Prints each event's offset as
//       sent and as the processor saw it; exits 1 if any differs or is missing.
//   JackMidiProbe play CLIENT NOTE VELOCITY SECONDS
//       sends a note-on into CLIENT:midi_in, holds it for SECONDS and sends its
//       note-off, listening to CLIENT:out_1; prints
//           <frames from the note-on to the first sound> <sample rate> <period>
//       ("none" if no sound came); exits 1 if CLIENT has no midi_in port.
//   JackMidiProbe quiet CLIENT
//       waits (up to 15 s) until CLIENT:out_1 is silent; exits 1 if it is not.
//
// Run it on a JACK server (here PipeWire's, through pw-jack).

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_utils/juce_audio_utils.h>

#include <jack/jack.h>
#include <jack/midiport.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace std::chrono_literals;

namespace
{
    /** A plain JACK client with one MIDI output and one audio input. */
    struct Sender
    {
        bool open (const char* name)
        {
            client = jack_client_open (name, JackNoStartServer, nullptr);

            if (client == nullptr)
                return false;

            midiOut = jack_port_register (client, "midi_out", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
            audioIn = jack_port_register (client, "in", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
            jack_set_process_callback (client, [] (jack_nframes_t n, void* arg) { return static_cast<Sender*> (arg)->process (n); }, this);
            return midiOut != nullptr && audioIn != nullptr && jack_activate (client) == 0;
        }

        ~Sender()
        {
            if (client != nullptr)
                jack_client_close (client);
        }

        /** The first input port named *:midi_in of a client whose name starts with prefix. */
        std::string findMidiIn (const std::string& prefix) const
        {
            std::string found;

            if (auto** ports = jack_get_ports (client, ":midi_in$", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput))
            {
                for (auto** p = ports; *p != nullptr && found.empty(); ++p)
                    if (std::strncmp (*p, prefix.c_str(), prefix.size()) == 0)
                        found = *p;

                jack_free (ports);
            }

            return found;
        }

        int process (jack_nframes_t numFrames)
        {
            auto* midi = jack_port_get_buffer (midiOut, numFrames);
            jack_midi_clear_buffer (midi);
            period = (int) numFrames;
            const auto frameTime = (long long) jack_last_frame_time (client);

            if (const auto count = pendingEvents.exchange (0))
            {
                for (int i = 0; i < count; ++i)
                {
                    const auto& e = events[(size_t) i];
                    jack_midi_event_write (midi, (jack_nframes_t) juce::jlimit (0, (int) numFrames - 1, e.offset), e.bytes.data(), 3);
                }

                sentAt = frameTime + events[0].offset;
                soundAt = -1;
            }

            const auto* in = static_cast<const float*> (jack_port_get_buffer (audioIn, numFrames));
            auto loudest = 0.0f;

            for (jack_nframes_t i = 0; i < numFrames; ++i)
                loudest = std::max (loudest, std::abs (in[i]));

            silentPeriods = loudest < 0.001f ? silentPeriods + 1 : 0;

            if (sentAt >= 0 && soundAt < 0)
            {

                for (jack_nframes_t i = 0; i < numFrames; ++i)
                {
                    if (std::abs (in[i]) > 0.001f)
                    {
                        soundAt = frameTime + (long long) i;
                        break;
                    }
                }
            }

            return 0;
        }

        struct Event
        {
            int offset;
            std::array<unsigned char, 3> bytes;
        };

        /** Sent in the next period, all at their offsets within it. */
        void send (const std::vector<Event>& list)
        {
            int n = 0;

            for (const auto& e : list)
                events[(size_t) n++] = e;

            pendingEvents = n;
            while (pendingEvents.load() != 0)
                std::this_thread::sleep_for (1ms);
        }

        jack_client_t* client = nullptr;
        jack_port_t* midiOut = nullptr;
        jack_port_t* audioIn = nullptr;
        std::array<Event, 8> events {};
        std::atomic<int> pendingEvents { 0 }, period { 0 }, silentPeriods { 0 };
        std::atomic<long long> sentAt { -1 }, soundAt { -1 };
    };

    //==============================================================================
    /** Notes where each event of each block lands; plays nothing. */
    class Recorder final : public juce::AudioProcessor
    {
    public:
        Recorder() : AudioProcessor (BusesProperties().withOutput ("Output", juce::AudioChannelSet::stereo())) {}

        void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override
        {
            buffer.clear();
            blocks.fetch_add (1);

            for (const auto m : midi)
            {
                const auto n = count.load();

                if (n < (int) seen.size() && m.numBytes >= 2)
                {
                    seen[(size_t) n] = { m.samplePosition, { m.data[0], m.data[1], m.numBytes > 2 ? m.data[2] : (juce::uint8) 0 } };
                    count = n + 1;
                }
            }
        }

        const juce::String getName() const override                 { return "Recorder"; }
        void prepareToPlay (double, int) override                    {}
        void releaseResources() override                             {}
        double getTailLengthSeconds() const override                 { return 0.0; }
        bool acceptsMidi() const override                            { return true; }
        bool producesMidi() const override                           { return false; }
        juce::AudioProcessorEditor* createEditor() override          { return nullptr; }
        bool hasEditor() const override                              { return false; }
        int getNumPrograms() override                                { return 1; }
        int getCurrentProgram() override                             { return 0; }
        void setCurrentProgram (int) override                        {}
        const juce::String getProgramName (int) override             { return {}; }
        void changeProgramName (int, const juce::String&) override   {}
        void getStateInformation (juce::MemoryBlock&) override       {}
        void setStateInformation (const void*, int) override         {}

        std::array<Sender::Event, 64> seen {};
        std::atomic<int> count { 0 }, blocks { 0 };
    };

    int runTiming (const juce::String& outputName)
    {
        juce::ScopedJuceInitialiser_GUI juce;

        juce::AudioDeviceManager manager;
        manager.addAudioDeviceType (std::unique_ptr<juce::AudioIODeviceType> (juce::AudioIODeviceType::createAudioIODeviceType_JACK()));
        juce::AudioDeviceManager::AudioDeviceSetup setup;
        setup.outputDeviceName = outputName;
        setup.useDefaultOutputChannels = true;
        auto error = manager.initialise (0, 2, nullptr, false, {}, &setup);

        if (error.isEmpty() && manager.getCurrentAudioDevice() != nullptr
             && manager.getCurrentAudioDevice()->getName() != outputName)
            error = manager.setAudioDeviceSetup (setup, false);

        auto* device = manager.getCurrentAudioDevice();

        if (error.isNotEmpty() || device == nullptr || device->getTypeName() != "JACK")
        {
            std::fprintf (stderr, "no JACK device: %s\n", error.toRawUTF8());
            return 1;
        }

        Recorder recorder;
        juce::AudioProcessorPlayer player;
        player.setProcessor (&recorder);
        manager.addAudioCallback (&player);

        Sender sender;

        if (! sender.open ("jack-midi-probe"))
        {
            std::fprintf (stderr, "the probe's own JACK client did not open\n");
            return 1;
        }

        const auto port = sender.findMidiIn ("Brightfret");

        if (port.empty() || jack_connect (sender.client, jack_port_name (sender.midiOut), port.c_str()) != 0)
        {
            std::fprintf (stderr, "no midi_in port on JUCE's JACK client to connect to\n");
            return 1;
        }

        // The device learns of its connections through the message loop, which runs
        // here while a worker lets a few periods pass and sends one period's events.
        const auto period = [&]
        {
            for (int i = 0; i < 100 && sender.period.load() == 0; ++i)
                std::this_thread::sleep_for (10ms);

            return sender.period.load();
        }();
        const std::vector<Sender::Event> sent {
            { 0,              { 0x90, 60, 100 } },
            { 1,              { 0xb0, 64, 127 } },
            { 37,             { 0x90, 62, 40 } },
            { period / 2 + 3, { 0x80, 60, 0 } },
            { period - 1,     { 0xb0, 64, 0 } },
        };

        std::thread worker ([&]
        {
            for (int i = 0; i < 500 && recorder.blocks.load() < 4; ++i)
                std::this_thread::sleep_for (10ms);

            recorder.count = 0;
            sender.send (sent);
            std::this_thread::sleep_for (300ms);
            juce::MessageManager::getInstance()->stopDispatchLoop();
        });

        juce::MessageManager::getInstance()->runDispatchLoop();
        worker.join();
        manager.removeAudioCallback (&player);

        std::printf ("period %d frames at %.0f Hz through %s (%d blocks processed; device \"%s\", %d outputs active)\n", period,
                     device->getCurrentSampleRate(), port.c_str(), recorder.blocks.load(), device->getName().toRawUTF8(),
                     device->getActiveOutputChannels().countNumberOfSetBits());
        auto failures = 0;

        for (const auto& e : sent)
        {
            auto at = -1;

            for (int i = 0; i < recorder.count.load(); ++i)
                if (recorder.seen[(size_t) i].bytes == e.bytes)
                    at = recorder.seen[(size_t) i].offset;

            std::printf ("  %02x %02x %02x sent at frame %d, processed at sample %d\n", e.bytes[0], e.bytes[1], e.bytes[2], e.offset, at);
            failures += at != e.offset ? 1 : 0;
        }

        return failures == 0 ? 0 : 1;
    }

    /** Waits (up to 15 s) until the output of the client with that midi_in port is silent. */
    bool waitForSilence (Sender& sender, const std::string& port)
    {
        const auto client = port.substr (0, port.find (':'));
        jack_connect (sender.client, (client + ":out_1").c_str(), jack_port_name (sender.audioIn));
        std::this_thread::sleep_for (300ms);

        for (int i = 0; i < 1500 && sender.silentPeriods.load() < 8; ++i)
            std::this_thread::sleep_for (10ms);

        return sender.silentPeriods.load() >= 8;
    }

    int runQuiet (const std::string& clientPrefix)
    {
        Sender sender;

        if (! sender.open ("jack-midi-listener"))
            return 1;

        const auto port = sender.findMidiIn (clientPrefix);
        return ! port.empty() && waitForSilence (sender, port) ? 0 : 1;
    }

    int runPlay (const std::string& clientPrefix, int note, int velocity, double seconds)
    {
        Sender sender;

        if (! sender.open ("jack-midi-keyboard"))
        {
            std::fprintf (stderr, "the probe's JACK client did not open\n");
            return 1;
        }

        const auto port = sender.findMidiIn (clientPrefix);

        if (port.empty() || jack_connect (sender.client, jack_port_name (sender.midiOut), port.c_str()) != 0)
        {
            std::fprintf (stderr, "%s has no midi_in port to connect to\n", clientPrefix.c_str());
            return 1;
        }

        // Whatever rang before dies away first, so that the sound timed is this note's.
        waitForSilence (sender, port);
        sender.send ({ { 0, { 0x90, (unsigned char) note, (unsigned char) velocity } } });
        std::this_thread::sleep_for (std::chrono::duration<double> (seconds));
        const auto sentAt = sender.sentAt.load(), soundAt = sender.soundAt.load();
        sender.send ({ { 0, { 0x80, (unsigned char) note, 0 } } });
        std::this_thread::sleep_for (100ms);

        if (soundAt < 0)
            std::printf ("none %u %d\n", jack_get_sample_rate (sender.client), sender.period.load());
        else
            std::printf ("%lld %u %d\n", soundAt - sentAt, jack_get_sample_rate (sender.client), sender.period.load());

        return 0;
    }
}

int main (int argc, char* argv[])
{
    const std::string mode = argc > 1 ? argv[1] : "";

    if (mode == "timing" && argc == 3)
        return runTiming (argv[2]);

    if (mode == "quiet" && argc == 3)
        return runQuiet (argv[2]);

    if (mode == "play" && argc == 6)
        return runPlay (argv[2], std::atoi (argv[3]), std::atoi (argv[4]), std::atof (argv[5]));

    std::fprintf (stderr, "usage: JackMidiProbe timing OUTPUT | quiet CLIENT | play CLIENT NOTE VELOCITY SECONDS\n");
    return 2;
}
