#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <functional>

//==============================================================================
/** Keeps the app's audio output playing, and says so when it cannot.

    A device that fails (its sound server restarted, its card unplugged, JACK
    gone) is closed at once and opened again by itself once it works. A saved
    device that cannot open at launch gives way to the default output, and
    stays the saved choice for the next launch. Each
    change of state reaches the window as one short line, empty while sound
    works as chosen.

    Lives on the message thread; the audio thread only counts its callbacks
    and hands over an error text.
*/
class AudioOutputKeeper  : private juce::AudioIODeviceCallback,
                           private juce::ChangeListener,
                           private juce::Timer
{
public:
    static constexpr int defaultBufferSize = 256;

    /** Call after the device manager was given its saved state. */
    AudioOutputKeeper (juce::AudioDeviceManager&, std::function<void (const juce::String&)> showStatus);
    ~AudioOutputKeeper() override;

    /** Looks at the device now, as the timer does every second. */
    void check();

private:
    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int numOutputs,
                                           int numSamples, const juce::AudioIODeviceCallbackContext&) override;
    void audioDeviceAboutToStart (juce::AudioIODevice*) override;
    void audioDeviceStopped() override;
    void audioDeviceError (const juce::String& message) override;

    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void timerCallback() override   { check(); }

    bool isWorking();
    void fallBackToDefaultOutput (const juce::XmlElement& savedChoice);
    void startPlaying();
    void rememberWhatWorks();
    void letGo();
    void tryToReopen();
    juce::String describeLost() const;
    void setStatus (const juce::String&);

    juce::AudioDeviceManager& deviceManager;
    std::function<void (const juce::String&)> showStatus;
    juce::String status;

    enum class State { playing, lost, none, standingIn };
    State state = State::none;

    // What to take back after a loss: the type and setup that last worked.
    juce::String wantedType;
    juce::AudioDeviceManager::AudioDeviceSetup wantedSetup;

    std::atomic<juce::uint32> callbackCount { 0 };
    std::atomic<bool> deviceStopped { false };
    juce::uint32 countAtLastCheck = 0;
    int checksWithoutCallbacks = 0, checksSinceLastTry = 0;
    bool ownChangePending = false;
    bool defaultOutputTried = false;
    juce::uint32 playingSince = 0;

    juce::SpinLock errorLock;
    juce::String errorFromDevice;   // guarded by errorLock

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioOutputKeeper)
};
