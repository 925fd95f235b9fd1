#include "AudioOutputKeeper.h"

#include <iostream>

namespace
{
    const juce::String chooseInOptions = "Choose a device in Options.";

    bool isJack (const juce::String& typeName)   { return typeName == "JACK"; }

    /** What only a terminal needs to know; the window gets the short line. */
    void tellTerminal (const juce::String& text)
    {
        std::cerr << "brightfret: " << text << std::endl;
    }

    juce::AudioIODeviceType* findType (juce::AudioDeviceManager& manager, const juce::String& name)
    {
        for (auto* type : manager.getAvailableDeviceTypes())
            if (type->getTypeName() == name)
                return type;

        return nullptr;
    }

    bool runsAsSaved (const juce::XmlElement& saved, juce::AudioIODevice& device)
    {
        const auto name = saved.getStringAttribute ("audioOutputDeviceName");
        const auto rate = saved.getDoubleAttribute ("audioDeviceRate");
        const auto bufferSize = saved.getIntAttribute ("audioDeviceBufferSize");

        return saved.getStringAttribute ("deviceType") == device.getTypeName()
            && (name.isEmpty() || name == device.getName())
            && (rate <= 0 || juce::approximatelyEqual (rate, device.getCurrentSampleRate()))
            && (bufferSize <= 0 || bufferSize == device.getCurrentBufferSizeSamples());
    }

    juce::String defaultOutputName (juce::AudioIODeviceType& type)
    {
        type.scanForDevices();
        return type.getDeviceNames (false)[juce::jmax (0, type.getDefaultDeviceIndex (false))];
    }
}

//==============================================================================
AudioOutputKeeper::AudioOutputKeeper (juce::AudioDeviceManager& manager, std::function<void (const juce::String&)> show)
    : deviceManager (manager), showStatus (std::move (show))
{
    deviceManager.addAudioCallback (this);
    deviceManager.addChangeListener (this);

    auto* device = deviceManager.getCurrentAudioDevice();
    const auto saved = deviceManager.createStateXml();
    const auto plays = device != nullptr && device->isOpen();

    // JUCE opens another device by itself when the saved one fails, without a word.
    if (saved != nullptr && ! (plays && runsAsSaved (*saved, *device)))
    {
        fallBackToDefaultOutput (*saved);
    }
    else if (plays)
    {
        rememberWhatWorks();
        startPlaying();
    }
    else
    {
        // Nothing plays yet (no sound server, say): keep trying the default output.
        wantedType = deviceManager.getCurrentAudioDeviceType();
        wantedSetup = deviceManager.getAudioDeviceSetup();
        wantedSetup.bufferSize = defaultBufferSize;
        state = State::lost;
        setStatus ("No audio output: " + (isJack (wantedType) ? juce::String ("JACK is not running")
                                                              : juce::String ("the default output did not open"))
                   + ". Waiting for it, or choose another device in Options.");
    }

    startTimer (1000);
}

AudioOutputKeeper::~AudioOutputKeeper()
{
    stopTimer();
    deviceManager.removeChangeListener (this);
    deviceManager.removeAudioCallback (this);
}

//==============================================================================
void AudioOutputKeeper::audioDeviceIOCallbackWithContext (const float* const*, int, float* const* outputs, int numOutputs,
                                                          int numSamples, const juce::AudioIODeviceCallbackContext&)
{
    // The device manager mixes every callback's output: this one adds silence.
    for (int i = 0; i < numOutputs; ++i)
        if (outputs[i] != nullptr)
            juce::FloatVectorOperations::clear (outputs[i], numSamples);

    callbackCount.fetch_add (1, std::memory_order_relaxed);
}

void AudioOutputKeeper::audioDeviceAboutToStart (juce::AudioIODevice*)
{
    deviceStopped = false;
}

void AudioOutputKeeper::audioDeviceStopped()
{
    // Also when JACK shuts the client down under the app.
    deviceStopped = true;
}

void AudioOutputKeeper::audioDeviceError (const juce::String& message)
{
    // Once, when a device gives up: copying the text here is fine.
    const juce::SpinLock::ScopedLockType lock (errorLock);
    errorFromDevice = message.isNotEmpty() ? message : juce::String ("the device failed");
}

//==============================================================================
bool AudioOutputKeeper::isWorking()
{
    // Only what this object is told: the devices' own state is written by their threads.
    if (deviceManager.getCurrentAudioDevice() == nullptr || deviceStopped)
    {
        checksWithoutCallbacks = 0;
        return false;
    }

    {
        const juce::SpinLock::ScopedLockType lock (errorLock);

        if (errorFromDevice.isNotEmpty())
            return false;
    }

    // A device can also stop calling back without a word (a JACK server gone under it).
    const auto count = callbackCount.load (std::memory_order_relaxed);
    checksWithoutCallbacks = (count == countAtLastCheck) ? checksWithoutCallbacks + 1 : 0;
    countAtLastCheck = count;
    return checksWithoutCallbacks < 2;
}

void AudioOutputKeeper::check()
{
    const auto working = isWorking();

    if (working)
    {
        if (state == State::lost || state == State::none)
        {
            rememberWhatWorks();
            startPlaying();
            setStatus ({});
        }

        return;
    }

    // Settings that fail as soon as they start (a buffer the device cannot serve, say)
    // would fail again on every retry: the default output stands in for them.
    if (state == State::playing && ! defaultOutputTried
         && juce::Time::getMillisecondCounter() - playingSince < 3000)
    {
        if (auto chosen = deviceManager.createStateXml())
        {
            letGo();
            fallBackToDefaultOutput (*chosen);
            return;
        }
    }

    if (state == State::playing || state == State::standingIn)
    {
        if (deviceManager.getCurrentAudioDevice() != nullptr || wantedSetup.outputDeviceName.isNotEmpty())
        {
            const auto text = describeLost();
            letGo();
            state = State::lost;
            checksSinceLastTry = 0;
            setStatus (text);
        }
        else
        {
            state = State::none;
            setStatus ("No audio output. " + chooseInOptions);
        }

        return;
    }

    if (state == State::lost && ++checksSinceLastTry >= 2)
    {
        checksSinceLastTry = 0;
        tryToReopen();
    }
}

void AudioOutputKeeper::startPlaying()
{
    state = State::playing;
    playingSince = juce::Time::getMillisecondCounter();
}

void AudioOutputKeeper::rememberWhatWorks()
{
    wantedType = deviceManager.getCurrentAudioDeviceType();
    wantedSetup = deviceManager.getAudioDeviceSetup();

    if (auto* device = deviceManager.getCurrentAudioDevice())
        tellTerminal ("playing through " + wantedType + " \"" + device->getName() + "\" at "
                      + juce::String (device->getCurrentSampleRate()) + " Hz in blocks of "
                      + juce::String (device->getCurrentBufferSizeSamples()) + " samples");
}

juce::String AudioOutputKeeper::describeLost() const
{
    juce::String why;

    {
        const juce::SpinLock::ScopedLockType lock (errorLock);
        why = errorFromDevice;
    }

    // The device's own words are for the terminal; the window keeps to two short lines.
    if (why.isNotEmpty())
        tellTerminal ("the audio device reports: " + why);

    const auto what = isJack (wantedType) ? juce::String ("JACK") : "the " + wantedType + " output";
    return "No audio output: " + what + " stopped. Reconnecting by itself when it can; or choose another device in Options.";
}

void AudioOutputKeeper::letGo()
{
    ownChangePending = true;
    deviceManager.closeAudioDevice();

    const juce::SpinLock::ScopedLockType lock (errorLock);
    errorFromDevice.clear();
}

void AudioOutputKeeper::tryToReopen()
{
    auto* type = findType (deviceManager, wantedType);

    if (type == nullptr)
        return;

    auto setup = wantedSetup;

    if (setup.outputDeviceName.isEmpty())
        setup.outputDeviceName = defaultOutputName (*type);
    else
        type->scanForDevices();   // a JACK server that came back lists its ports anew

    if (setup.outputDeviceName.isEmpty())
        return;

    ownChangePending = true;

    if (deviceManager.getCurrentAudioDeviceType() != wantedType)
        deviceManager.setCurrentAudioDeviceType (wantedType, false);

    deviceManager.setAudioDeviceSetup (setup, false);
    countAtLastCheck = callbackCount.load (std::memory_order_relaxed);
    checksWithoutCallbacks = 0;
}

void AudioOutputKeeper::fallBackToDefaultOutput (const juce::XmlElement& saved)
{
    const auto savedType = saved.getStringAttribute ("deviceType");
    const auto savedName = saved.getStringAttribute ("audioOutputDeviceName");

    const auto rate = saved.getDoubleAttribute ("audioDeviceRate");
    const auto bufferSize = saved.getIntAttribute ("audioDeviceBufferSize");
    const auto why = isJack (savedType)
        ? juce::String ("JACK is not running")
        : "The saved audio settings (" + savedType
              + (rate > 0 ? ", " + juce::String (rate, 0) + " Hz" : juce::String())
              + (bufferSize > 0 ? ", " + juce::String (bufferSize) + " samples" : juce::String())
              + ") did not work";

    tellTerminal ("the saved output \"" + savedName + "\" did not play as saved");

    auto* type = deviceManager.getAvailableDeviceTypes().getFirst();
    defaultOutputTried = true;

    if (type == nullptr)
    {
        setStatus ("No audio output: this system offers no audio devices.");
        return;
    }

    // Not a choice of the user's: the saved one stays what the app stores and tries next time.
    ownChangePending = true;
    deviceManager.setCurrentAudioDeviceType (type->getTypeName(), false);

    auto setup = deviceManager.getAudioDeviceSetup();
    setup.outputDeviceName = defaultOutputName (*type);
    setup.inputDeviceName = {};
    setup.sampleRate = 0;
    setup.bufferSize = defaultBufferSize;
    setup.useDefaultOutputChannels = true;
    const auto error = deviceManager.setAudioDeviceSetup (setup, false);

    rememberWhatWorks();

    if (error.isEmpty() && deviceManager.getCurrentAudioDevice() != nullptr)
    {
        state = State::standingIn;
        setStatus (why + ": playing through the default output instead.");
    }
    else
    {
        state = State::lost;
        setStatus ("No audio output: " + why + ", nor did the default output. Waiting for it; or choose a device in Options.");
    }
}

//==============================================================================
void AudioOutputKeeper::changeListenerCallback (juce::ChangeBroadcaster*)
{
    if (std::exchange (ownChangePending, false))
        return;

    // The user chose in Options (or a device stopped, which the next check finds).
    auto* device = deviceManager.getCurrentAudioDevice();

    if (device != nullptr && ! deviceStopped)
    {
        const auto changed = deviceManager.getCurrentAudioDeviceType() != wantedType
                             || deviceManager.getAudioDeviceSetup() != wantedSetup;

        if (changed || state == State::lost || state == State::none)
        {
            rememberWhatWorks();
            startPlaying();
            defaultOutputTried = false;
            setStatus ({});
        }
    }
    else if (device == nullptr && state != State::lost)
    {
        wantedSetup = {};
        state = State::none;
        setStatus ("No audio output. " + chooseInOptions);
    }
}

void AudioOutputKeeper::setStatus (const juce::String& text)
{
    if (text == status)
        return;

    status = text;

    if (showStatus != nullptr)
        showStatus (status);
}
