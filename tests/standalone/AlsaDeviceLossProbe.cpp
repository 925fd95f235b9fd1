// Plays silence to ALSA's default output through JUCE's own device classes,
// with nothing of the app's around it to close a failing device, and reports
// four times a second what the device costs and says:
//   <boot time s> <process CPU s> <resident MB> <callbacks> <error reported: 0|1>
// Runs for the seconds given, then exits 0; exits 1 if no device opens.

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sys/resource.h>
#include <thread>

namespace
{
    struct Counter final : public juce::AudioIODeviceCallback
    {
        void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int numOutputs,
                                               int numSamples, const juce::AudioIODeviceCallbackContext&) override
        {
            for (int i = 0; i < numOutputs; ++i)
                if (outputs[i] != nullptr)
                    juce::FloatVectorOperations::clear (outputs[i], numSamples);

            ++callbacks;
        }

        void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
        void audioDeviceStopped() override {}
        void audioDeviceError (const juce::String&) override   { errorReported = true; }

        std::atomic<long> callbacks { 0 };
        std::atomic<bool> errorReported { false };
    };

    double secondsOf (clockid_t clock)
    {
        timespec t {};
        clock_gettime (clock, &t);
        return (double) t.tv_sec + (double) t.tv_nsec * 1.0e-9;
    }

    double cpuSeconds()
    {
        rusage usage {};
        getrusage (RUSAGE_SELF, &usage);
        return (double) (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
             + (double) (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1.0e-6;
    }

    long residentMb()
    {
        long pages = 0, resident = 0;
        std::ifstream ("/proc/self/statm") >> pages >> resident;
        return resident * sysconf (_SC_PAGESIZE) / (1024 * 1024);
    }
}

int main (int argc, char* argv[])
{
    const auto seconds = argc > 1 ? std::atof (argv[1]) : 10.0;
    juce::ScopedJuceInitialiser_GUI juce;   // the device classes post change messages

    juce::AudioDeviceManager manager;
    manager.addAudioDeviceType (std::unique_ptr<juce::AudioIODeviceType> (juce::AudioIODeviceType::createAudioIODeviceType_ALSA()));
    juce::AudioDeviceManager::AudioDeviceSetup setup;
    setup.bufferSize = 256;
    const auto error = manager.initialise (0, 2, nullptr, false, {}, &setup);

    if (error.isNotEmpty() || manager.getCurrentAudioDevice() == nullptr)
    {
        std::fprintf (stderr, "no ALSA output: %s\n", error.toRawUTF8());
        return 1;
    }

    Counter counter;
    manager.addAudioCallback (&counter);

    const auto end = secondsOf (CLOCK_MONOTONIC) + seconds;

    while (secondsOf (CLOCK_MONOTONIC) < end)
    {
        std::printf ("%.3f %.3f %ld %ld %d\n", secondsOf (CLOCK_BOOTTIME), cpuSeconds(), residentMb(),
                     counter.callbacks.load(), counter.errorReported.load() ? 1 : 0);
        std::fflush (stdout);
        std::this_thread::sleep_for (std::chrono::milliseconds (250));
    }

    manager.removeAudioCallback (&counter);
    return 0;
}
