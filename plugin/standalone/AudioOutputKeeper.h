#pragma once

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <functional>

//==============================================================================
/** Keeps the app's audio output playing as the user chose it, and says so when
    it cannot.

    The choice is what JUCE's device manager keeps as the chosen device (the
    saved settings, or what the user picked in Options): its type, its output
    (empty for the type's default) and its rate and buffer size. A device that
    fails (its sound server restarted, its card unplugged, JACK gone) is closed
    at once, and the chosen output is opened again once it works. If the
    chosen output cannot play, the default output stands in for it, the line
    says why and through what it plays, and the chosen one is taken back when
    it appears; the choice stays what the app saves. Each change of state
    reaches the window as one short line, empty while sound plays as chosen.

    Lives on the message thread; the audio thread only counts its callbacks
    and hands over an error text.
*/
class AudioOutputKeeper  : private juce::AudioIODeviceCallback,
                           private juce::ChangeListener,
                           private juce::Timer
{
public:
    static constexpr int defaultBufferSize = 512;

    /** Call after the device manager was given its saved state; savedAtLaunch is
        that state as the settings file holds it (JUCE's copy already has what it
        made of it), or nullptr. */
    AudioOutputKeeper (juce::AudioDeviceManager&,
                       std::unique_ptr<juce::XmlElement> savedAtLaunch,
                       std::function<void (const juce::String&)> showStatus,
                       std::function<void (bool)> outputPlaysChanged = nullptr);
    ~AudioOutputKeeper() override;

    /** Looks at the device now, as the timer does every second. */
    void check();

    /** True while some output plays (the chosen one or one standing in for it). */
    bool isPlaying() const noexcept   { return state == State::playing || state == State::standingIn; }

private:
    enum class State { playing, standingIn, lost };

    void audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int numOutputs,
                                           int numSamples, const juce::AudioIODeviceCallbackContext&) override;
    void audioDeviceAboutToStart (juce::AudioIODevice*) override;
    void audioDeviceStopped() override;
    void audioDeviceError (const juce::String& message) override;

    void changeListenerCallback (juce::ChangeBroadcaster*) override;
    void timerCallback() override   { check(); }

    /** The user's choice, as the device manager keeps it; an empty name means the type's default. */
    struct Choice
    {
        juce::String type, outputName, inputName;
        double sampleRate = 0;
        int bufferSize = 0;
    };

    enum class Failure { none, unavailable, settings };

    Choice readChoice() const;
    Failure openChosen (juce::String& why);
    bool openStandIn();
    void playAsChosen();
    void loseOutput();
    void standInOrWait (const juce::String& why);
    bool chosenIsListed();
    bool isWorking();
    void letGo();
    void setState (State);
    juce::String describeOutput() const;
    juce::String whatDiffersFromChoice() const;
    void setStatus (const juce::String&);

    juce::AudioDeviceManager& deviceManager;
    std::function<void (const juce::String&)> showStatus;
    std::function<void (bool)> outputPlaysChanged;
    juce::String status;

    State state = State::lost;

    Choice chosen;
    std::unique_ptr<juce::XmlElement> savedAtLaunch;   // the choice until one is made in Options
    Failure lastFailure = Failure::none;
    juce::String lostOutput;         // what stopped, for the line while nothing plays
    juce::String lastOpenError;

    std::atomic<juce::uint32> callbackCount { 0 };
    std::atomic<bool> deviceStopped { false };
    juce::uint32 countAtLastCheck = 0;
    int checksWithoutCallbacks = 0, checksSinceLastTry = 0, failedTries = 0;
    int lastXRuns = 0, xrunsInWindow = 0, checksInXRunWindow = 0;
    bool bufferSteppedUp = false;
    bool ownChangePending = false;
    bool justChosen = false;         // opened from a choice not yet heard to play
    bool mayStandIn = true;          // not while waiting for what the user just chose in Options
    juce::uint32 playingSince = 0;

    juce::SpinLock errorLock;
    juce::String errorFromDevice;   // guarded by errorLock

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioOutputKeeper)
};
