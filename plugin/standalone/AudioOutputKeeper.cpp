/*
 * Keeps the standalone app's audio output on the device the user chose, or says in a status line
 * why it cannot. The constructor compares the running device with the saved choice and reopens it
 * or falls back; check() then watches callback counts, device errors and reported gaps, steps the
 * buffer up once, reopens a lost output, lets the first device type's default output stand in, and
 * takes the chosen one back when it reappears. Each device change made here sets ownChangePending
 * first, so changeListenerCallback can tell it apart from a choice made in Options. showStatus
 * hears only changed text, and outputPlaysChanged hears only when isPlaying() flips.
 */
#include "AudioOutputKeeper.h"

#include <iostream>

namespace
{
    // Shared ending of the "No audio output" lines, telling the user what else to do.
    const juce::String chooseInOptions = "choose another device in Options.";

    // JACK is treated apart throughout: its rate and period are the server's, its buffer is never
    // stepped up, and it is described by type alone.
    bool isJack (const juce::String& typeName)   { return typeName == "JACK"; }

    /** What only a terminal needs to know; the window gets the short line. */
    void tellTerminal (const juce::String& text)
    {
        // std::endl flushes, so each line shows in the terminal at once.
        std::cerr << "brightfret: " << text << std::endl;
    }

    // Exact match on the type name; a nullptr result is what callers read as "type not available".
    juce::AudioIODeviceType* findType (juce::AudioDeviceManager& manager, const juce::String& name)
    {
        for (auto* type : manager.getAvailableDeviceTypes())
            if (type->getTypeName() == name)
                return type;

        return nullptr;
    }

    juce::String defaultOutputName (juce::AudioIODeviceType& type)
    {
        // getDefaultDeviceIndex can be -1, so jmax falls back to the first listed output; on an
        // empty list StringArray's operator[] yields an empty string, which openStandIn checks
        // for.
        return type.getDeviceNames (false)[juce::jmax (0, type.getDefaultDeviceIndex (false))];
    }

    /** "the default output (PipeWire Media Server)", "JACK", "ALSA "hw:1"": an output as a user knows it. */
    juce::String describe (const juce::String& typeName, const juce::String& outputName, bool nameTheServer = true)
    {
        // ALSA names its default output after the sound server behind it.
        const juce::String defaultPrefix = "Default ALSA Output";

        // E.g. "Default ALSA Output (currently PipeWire Media Server)" gives "the default output
        // (PipeWire Media Server)", or just "the default output" with nameTheServer false or
        // without a "(currently " part.
        if (outputName.startsWith (defaultPrefix))
        {
            const auto server = outputName.fromFirstOccurrenceOf ("(currently ", false, false).upToLastOccurrenceOf (")", false, false);
            return "the default output" + (server.isNotEmpty() && nameTheServer ? " (" + server + ")" : juce::String());
        }

        if (isJack (typeName))
            return "JACK";

        // E.g. "ALSA" and hw:1 give ALSA "hw:1".
        return typeName + " \"" + outputName + "\"";
    }
}

//==============================================================================
AudioOutputKeeper::AudioOutputKeeper (juce::AudioDeviceManager& manager,
                                      std::unique_ptr<juce::XmlElement> saved,
                                      std::function<void (const juce::String&)> show,
                                      std::function<void (bool)> playsChanged)
    : deviceManager (manager), showStatus (std::move (show)), outputPlaysChanged (std::move (playsChanged)),
      savedAtLaunch (saved != nullptr && saved->hasTagName ("DEVICESETUP") ? std::move (saved) : nullptr)
{
    // Registered first, so its silent callback counts calls on whatever device is open from here
    // on.
    deviceManager.addAudioCallback (this);
    // Listening starts before any device is opened here, which is why each open below first sets
    // ownChangePending.
    deviceManager.addChangeListener (this);

    // Reads savedAtLaunch when it is kept (only a DEVICESETUP element), else the manager's state.
    chosen = readChoice();
    auto* device = deviceManager.getCurrentAudioDevice();

    // A saved rate or buffer of 0 or less, or an empty output name, matches whatever the device
    // runs.
    const auto runsAsChosen = [&]
    {
        if (device == nullptr || ! device->isOpen() || device->getTypeName() != chosen.type)
            return false;

        if (chosen.outputName.isNotEmpty() && chosen.outputName != device->getName())
            return false;

        // JACK's rate and period are its server's.
        return isJack (chosen.type)
            || ((chosen.sampleRate <= 0 || juce::approximatelyEqual (chosen.sampleRate, device->getCurrentSampleRate()))
                && (chosen.bufferSize <= 0 || chosen.bufferSize == device->getCurrentBufferSizeSamples()));
    };

    // JUCE opens another device by itself when the saved one fails, without a word:
    // the chosen one is opened here again, to learn why it does not play.
    if (runsAsChosen())
    {
        // Already right: playAsChosen only resets the counters and the status line.
        playAsChosen();
    }
    else
    {
        // Closes whatever JUCE opened instead, so openChosen can report the real reason the chosen
        // output fails.
        letGo();
        juce::String why;
        lastFailure = openChosen (why);

        if (lastFailure == Failure::none)
        {
            playAsChosen();
        }
        else
        {
            failedTries = 3;
            standInOrWait (why);
        }
    }

    // A one-second timer; the counts below (2, 3 and 10 checks) are measured in these checks.
    startTimer (1000);
}

AudioOutputKeeper::~AudioOutputKeeper()
{
    // Stops the timer before unregistering, so no check runs against a half-torn-down object.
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

    // Relaxed is enough: the count is only compared with its previous value to see whether it
    // moved.
    callbackCount.fetch_add (1, std::memory_order_relaxed);
}

void AudioOutputKeeper::audioDeviceAboutToStart (juce::AudioIODevice*)
{
    // Cleared on each start so isWorking does not keep seeing an earlier stop.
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
    // An empty message is replaced, because isWorking and letGo test the text for emptiness to see
    // a failure.
    errorFromDevice = message.isNotEmpty() ? message : juce::String ("the device failed");
}

//==============================================================================
AudioOutputKeeper::Choice AudioOutputKeeper::readChoice() const
{
    Choice choice;

    // What the settings file held at launch, or what the user chose in Options since.
    const auto saved = savedAtLaunch != nullptr ? std::make_unique<juce::XmlElement> (*savedAtLaunch)
                                                : deviceManager.createStateXml();

    // A copy, so savedAtLaunch survives for later calls; without any XML the fields keep Choice's
    // initial values and the check below fills them in.
    if (saved != nullptr)
    {
        choice.type = saved->getStringAttribute ("deviceType");
        choice.outputName = saved->getStringAttribute ("audioOutputDeviceName");
        choice.inputName = saved->getStringAttribute ("audioInputDeviceName");
        choice.sampleRate = saved->getDoubleAttribute ("audioDeviceRate");
        choice.bufferSize = saved->getIntAttribute ("audioDeviceBufferSize");
    }

    // The const_cast only lets findType be called from this const method; findType just reads. A
    // saved type this build does not offer is treated like no choice.
    if (choice.type.isEmpty() || findType (const_cast<juce::AudioDeviceManager&> (deviceManager), choice.type) == nullptr)
    {
        // Nothing chosen yet: the first type's default output.
        if (auto* first = deviceManager.getAvailableDeviceTypes().getFirst())
            choice.type = first->getTypeName();

        // Empty names mean the type's default output and no input; rate 0 leaves the rate to the
        // device.
        choice.outputName = choice.inputName = {};
        choice.sampleRate = 0;
        choice.bufferSize = defaultBufferSize;
    }

    return choice;
}

AudioOutputKeeper::Failure AudioOutputKeeper::openChosen (juce::String& why)
{
    // Re-read on every try, so a choice made in Options since the last try is used.
    chosen = readChoice();
    auto* type = findType (deviceManager, chosen.type);

    if (type == nullptr)
    {
        why = chosen.type.isEmpty() ? juce::String ("this system offers no audio devices")
                                    : chosen.type + " is not available";
        return Failure::unavailable;
    }

    type->scanForDevices();   // a JACK server that came back lists its ports anew
    const auto names = type->getDeviceNames (false);

    if (names.isEmpty())
    {
        why = isJack (chosen.type) ? juce::String ("JACK is not running (start jackd, or the app with pw-jack)")
                                   : "no " + chosen.type + " output is there";
        return Failure::unavailable;
    }

    // An empty output name means the type's default output.
    const auto name = chosen.outputName.isNotEmpty() ? chosen.outputName : defaultOutputName (*type);

    if (! names.contains (name))
    {
        why = (isJack (chosen.type) ? "JACK has no output \"" : "the " + chosen.type + " output \"") + name + "\" is not there";
        return Failure::unavailable;
    }

    auto setup = deviceManager.getAudioDeviceSetup();
    setup.outputDeviceName = name;
    // The saved input is kept only while it is still listed; otherwise the device opens without an
    // input.
    setup.inputDeviceName = type->getDeviceNames (true).contains (chosen.inputName) ? chosen.inputName : juce::String();
    setup.sampleRate = chosen.sampleRate;
    setup.bufferSize = chosen.bufferSize > 0 ? chosen.bufferSize : defaultBufferSize;
    setup.useDefaultOutputChannels = setup.useDefaultInputChannels = true;

    // Set before closeAudioDevice and setAudioDeviceSetup, whose change broadcasts
    // changeListenerCallback must then ignore.
    ownChangePending = true;

    // A device still open would make the switch of type wait 1.5 s.
    if (deviceManager.getCurrentAudioDeviceType() != chosen.type)
    {
        deviceManager.closeAudioDevice();
        deviceManager.setCurrentAudioDeviceType (chosen.type, false);
    }

    // Passing false keeps these settings from being recorded as a user choice in the manager's
    // state.
    const auto error = deviceManager.setAudioDeviceSetup (setup, false);
    auto* device = deviceManager.getCurrentAudioDevice();

    // Success needs all three: no error text, a current device, and that device open.
    if (error.isEmpty() && device != nullptr && device->isOpen())
        return Failure::none;

    const auto openError = "the " + chosen.type + " output \"" + name + "\" did not open" + (error.isNotEmpty() ? ": " + error : juce::String());

    // std::exchange stores the new text and returns the old one, so the terminal gets each
    // distinct error once rather than on every retry; playAsChosen clears it.
    if (std::exchange (lastOpenError, openError) != openError)
        tellTerminal (openError);

    // The window gets the short form; the full error went to the terminal. Closing leaves no
    // half-opened device behind.
    why = describe (chosen.type, name) + " did not open";
    deviceManager.closeAudioDevice();
    return Failure::unavailable;
}

bool AudioOutputKeeper::openStandIn()
{
    auto* type = deviceManager.getAvailableDeviceTypes().getFirst();

    if (type == nullptr)
        return false;

    type->scanForDevices();
    const auto name = defaultOutputName (*type);

    // Only what differs from the choice can stand in for it.
    const auto sameAsChosen = type->getTypeName() == chosen.type
                              && (chosen.outputName.isEmpty() || chosen.outputName == name)
                              && lastFailure != Failure::settings;

    // Refused when it would reopen the type and output that just failed, except after a settings
    // failure: then the same output at rate 0 and the default buffer is a real alternative.
    if (name.isEmpty() || sameAsChosen)
        return false;

    ownChangePending = true;

    if (deviceManager.getCurrentAudioDeviceType() != type->getTypeName())
    {
        deviceManager.closeAudioDevice();
        deviceManager.setCurrentAudioDeviceType (type->getTypeName(), false);
    }

    auto setup = deviceManager.getAudioDeviceSetup();
    setup.outputDeviceName = name;
    setup.inputDeviceName = {};
    setup.sampleRate = 0;
    setup.bufferSize = defaultBufferSize;
    setup.useDefaultOutputChannels = true;
    const auto error = deviceManager.setAudioDeviceSetup (setup, false);
    auto* device = deviceManager.getCurrentAudioDevice();

    if (error.isEmpty() && device != nullptr && device->isOpen())
        return true;

    deviceManager.closeAudioDevice();
    return false;
}

void AudioOutputKeeper::playAsChosen()
{
    // justChosen marks the first 3000 ms, in which gaps are not counted and a stop counts as the
    // settings failing.
    justChosen = true;
    playingSince = juce::Time::getMillisecondCounter();
    failedTries = 0;
    lastFailure = Failure::none;
    lostOutput.clear();
    lastOpenError.clear();
    mayStandIn = true;
    bufferSteppedUp = false;
    // Baselines taken now, so gaps and callbacks from before this point count for nothing.
    lastXRuns = deviceManager.getXRunCount();
    xrunsInWindow = checksInXRunWindow = 0;
    countAtLastCheck = callbackCount.load (std::memory_order_relaxed);
    checksWithoutCallbacks = 0;

    if (auto* device = deviceManager.getCurrentAudioDevice())
        tellTerminal ("playing through " + device->getTypeName() + " \"" + device->getName() + "\" at "
                      + juce::String (device->getCurrentSampleRate()) + " Hz in blocks of "
                      + juce::String (device->getCurrentBufferSizeSamples()) + " samples");

    setState (State::playing);
    // Empty when the device runs as chosen, else names the saved settings it did not take.
    setStatus (whatDiffersFromChoice());
}

/** The chosen output does not play: the default output stands in for it if it
    can (after a few tries, or at once at launch), else the line says why. */
void AudioOutputKeeper::standInOrWait (const juce::String& why)
{
    // openStandIn is only tried once failedTries reached 3 and mayStandIn holds; mayStandIn is
    // false after the user picked a type with nothing to open, so that choice is not replaced.
    if (failedTries >= 3 && mayStandIn && openStandIn())
    {
        lastXRuns = deviceManager.getXRunCount();
        countAtLastCheck = callbackCount.load (std::memory_order_relaxed);
        checksWithoutCallbacks = checksSinceLastTry = 0;
        tellTerminal ("standing in for the chosen output: " + describeOutput());
        setState (State::standingIn);
        auto* device = deviceManager.getCurrentAudioDevice();
        // Capitalises the reason's first letter: "the ALSA output "x" did not open" becomes "The
        // ALSA output "x" did not open: playing through the default output instead."
        setStatus (juce::String (why).replaceSection (0, 1, why.substring (0, 1).toUpperCase())
                   + ": playing through " + describe (device->getTypeName(), device->getName(), false) + " instead.");
        return;
    }

    setState (State::lost);

    // lostOutput is set only when a playing output stopped, so the line promises reconnecting
    // rather than waiting.
    if (lostOutput.isNotEmpty())
        setStatus ("No audio output: " + lostOutput + " stopped. Reconnecting by itself when it can; or " + chooseInOptions);
    else
        setStatus ("No audio output: " + why + ". Waiting for it; or " + chooseInOptions);
}

//==============================================================================
bool AudioOutputKeeper::isWorking()
{
    // Only what this object is told: the devices' own state is written by their threads.
    if (deviceManager.getCurrentAudioDevice() == nullptr || deviceStopped)
    {
        // Reset, so a device opened later starts its silence count from zero.
        checksWithoutCallbacks = 0;
        return false;
    }

    {
        const juce::SpinLock::ScopedLockType lock (errorLock);

        // Any reported error counts as not working until letGo logs and clears it.
        if (errorFromDevice.isNotEmpty())
            return false;
    }

    // A device can also stop calling back without a word (a JACK server gone under it).
    const auto count = callbackCount.load (std::memory_order_relaxed);
    // Two checks in a row without a new callback mean the device has gone quiet: counts 100, 100,
    // 100 give 1, then 2, and false.
    checksWithoutCallbacks = (count == countAtLastCheck) ? checksWithoutCallbacks + 1 : 0;
    countAtLastCheck = count;
    return checksWithoutCallbacks < 2;
}

bool AudioOutputKeeper::chosenIsListed()
{
    auto* type = findType (deviceManager, chosen.type);

    if (type == nullptr)
        return false;

    type->scanForDevices();
    const auto names = type->getDeviceNames (false);
    // With no output named, any listed output of the type will do.
    return chosen.outputName.isEmpty() ? ! names.isEmpty() : names.contains (chosen.outputName);
}

void AudioOutputKeeper::check()
{
    if (isWorking())
    {
        // Lost, yet a device works: something else opened one, so it is adopted and counted from
        // here.
        if (state == State::lost)
        {
            // Opened by someone else (JUCE itself, say): take it as it is.
            playAsChosen();
            return;
        }

        if (justChosen && juce::Time::getMillisecondCounter() - playingSince >= 3000)
            justChosen = false;

        // Gaps the device reports: one step up of the buffer, said once (those of
        // its first seconds, while the stream settles, are not counted).
        const auto xruns = deviceManager.getXRunCount();
        // Increase since the last check, never negative, and ignored while the stream settles.
        xrunsInWindow += justChosen ? 0 : juce::jmax (0, xruns - lastXRuns);
        lastXRuns = xruns;

        // The window is 10 checks; two gaps inside one trigger the step up below.
        if (++checksInXRunWindow >= 10)
            xrunsInWindow = checksInXRunWindow = 0;

        auto* device = deviceManager.getCurrentAudioDevice();

        if (xrunsInWindow >= 2 && ! bufferSteppedUp && device != nullptr && ! isJack (device->getTypeName())
             && device->getCurrentBufferSizeSamples() < 1024)
        {
            const auto current = device->getCurrentBufferSizeSamples();
            // E.g. 256 samples with 128, 256, 512 and 1024 offered gives 512; if nothing listed is
            // at least double, double is asked for anyway. bufferSteppedUp limits this to once per
            // playAsChosen.
            auto larger = current * 2;

            for (auto size : device->getAvailableBufferSizes())
                if (size >= current * 2) { larger = size; break; }

            auto setup = deviceManager.getAudioDeviceSetup();
            setup.bufferSize = larger;
            bufferSteppedUp = true;
            ownChangePending = true;
            deviceManager.setAudioDeviceSetup (setup, false);
            // Re-baselined, since the new setting can itself report gaps.
            lastXRuns = deviceManager.getXRunCount();
            xrunsInWindow = checksInXRunWindow = 0;
            tellTerminal ("the output reported gaps in blocks of " + juce::String (current) + " samples: playing in blocks of "
                          + juce::String (deviceManager.getAudioDeviceSetup().bufferSize) + " from now on");
            setStatus ("The sound had gaps in blocks of " + juce::String (current) + " samples: playing in blocks of "
                       + juce::String (deviceManager.getAudioDeviceSetup().bufferSize) + " now (Options sets the buffer).");
        }

        // The chosen output, back while another stands in for it: taken back.
        if (state == State::standingIn && lastFailure == Failure::unavailable && ++checksSinceLastTry >= 3)
        {
            // Every third check while standing in after an unavailable failure; a settings failure
            // is not retried this way.
            checksSinceLastTry = 0;

            if (chosenIsListed())
            {
                const auto standIn = describeOutput();
                letGo();
                juce::String why;

                if (openChosen (why) == Failure::none)
                {
                    tellTerminal ("the chosen output is back instead of " + standIn);
                    playAsChosen();
                    // Cleared so the returned output's gaps count at once and a stop is not taken
                    // as its settings failing.
                    justChosen = false;
                }
                else
                {
                    failedTries = 3;
                    standInOrWait (why);
                }
            }
        }

        return;
    }

    if (state == State::lost)
    {
        // While lost, the chosen output is retried every second check.
        if (++checksSinceLastTry >= 2)
        {
            checksSinceLastTry = 0;
            juce::String why;
            lastFailure = openChosen (why);

            // A device taken back may take a while to be driven again (a session
            // manager that restarts with the server): not a fault of the settings.
            if (lastFailure == Failure::none)
            {
                playAsChosen();
                justChosen = false;
            }
            else
            {
                ++failedTries;
                standInOrWait (why);
            }
        }

        return;
    }

    // An output that played has stopped. Chosen settings that stop as soon as they
    // start (a buffer the device cannot serve, say) would stop again on every retry;
    // the default output at its default buffer that does so is only starved or lost.
    auto* firstType = deviceManager.getAvailableDeviceTypes().getFirst();
    // Chosen type is the first one, with its default output and the default (or no) buffer.
    const auto chosenIsDefault = firstType != nullptr && chosen.type == firstType->getTypeName()
                                 && (chosen.outputName.isEmpty() || chosen.outputName == defaultOutputName (*firstType))
                                 && (chosen.bufferSize <= 0 || chosen.bufferSize == defaultBufferSize);
    // Stopped within 3000 ms of being chosen, with settings other than the default: the settings
    // are blamed, not the device.
    const auto quickFail = state == State::playing && justChosen && ! chosenIsDefault
                           && juce::Time::getMillisecondCounter() - playingSince < 3000;
    // Taken before letGo closes the device, while it can still be named.
    const auto what = describeOutput();
    letGo();
    checksSinceLastTry = 0;

    if (quickFail)
    {
        // Settings failure lets openStandIn use the same output at default settings, and three
        // tries make it happen at once.
        lastFailure = Failure::settings;
        failedTries = 3;
        const auto summary = chosen.type
                             + (chosen.sampleRate > 0 ? ", " + juce::String (chosen.sampleRate, 0) + " Hz" : juce::String())
                             + (chosen.bufferSize > 0 ? ", " + juce::String (chosen.bufferSize) + " samples" : juce::String());
        standInOrWait ("the chosen settings (" + summary + ") failed as they started");
        return;
    }

    // Remembered so the lost status keeps naming the output that stopped.
    lostOutput = what;
    failedTries = 0;
    setState (State::lost);
    setStatus ("No audio output: " + what + " stopped. Reconnecting by itself when it can; or " + chooseInOptions);
}

void AudioOutputKeeper::letGo()
{
    {
        // A device's error is logged once, here, before it is cleared.
        const juce::SpinLock::ScopedLockType lock (errorLock);

        if (errorFromDevice.isNotEmpty())
            tellTerminal ("the audio device reports: " + errorFromDevice);
    }

    if (deviceManager.getCurrentAudioDevice() != nullptr)
    {
        // The close broadcasts a change, which changeListenerCallback must skip.
        ownChangePending = true;
        deviceManager.closeAudioDevice();
    }

    const juce::SpinLock::ScopedLockType lock (errorLock);
    // Cleared so the next device is not judged by the last one's error.
    errorFromDevice.clear();
}

juce::String AudioOutputKeeper::describeOutput() const
{
    // The open device if there is one, else the choice as saved.
    if (auto* device = deviceManager.getCurrentAudioDevice())
        return describe (device->getTypeName(), device->getName());

    return describe (chosen.type, chosen.outputName);
}

juce::String AudioOutputKeeper::whatDiffersFromChoice() const
{
    auto* device = deviceManager.getCurrentAudioDevice();

    // JACK's rate and buffer are its server's, so nothing is said about them.
    if (device == nullptr || isJack (device->getTypeName()))
        return {};

    juce::StringArray parts;

    if (chosen.sampleRate > 0 && ! juce::approximatelyEqual (chosen.sampleRate, device->getCurrentSampleRate()))
        parts.add ("the saved rate of " + juce::String (chosen.sampleRate, 0) + " Hz");

    if (chosen.bufferSize > 0 && chosen.bufferSize != device->getCurrentBufferSizeSamples())
        parts.add ("the saved buffer of " + juce::String (chosen.bufferSize) + " samples");

    if (parts.isEmpty())
        return {};

    // E.g. "The saved rate of 48000 Hz and the saved buffer of 64 samples are not offered by this
    // output: playing at 44100 Hz in blocks of 512."; replaceSection turns the leading "t" into
    // "T".
    return parts.joinIntoString (" and ").replaceSection (0, 1, "T") + (parts.size() > 1 ? " are" : " is")
           + " not offered by this output: playing at "
           + juce::String (device->getCurrentSampleRate(), 0) + " Hz in blocks of "
           + juce::String (device->getCurrentBufferSizeSamples()) + ".";
}

void AudioOutputKeeper::setState (State newState)
{
    const auto wasPlaying = isPlaying();
    state = newState;

    // The callback hears only real flips of isPlaying(), not every change of state.
    if (wasPlaying != isPlaying() && outputPlaysChanged != nullptr)
        outputPlaysChanged (isPlaying());
}

//==============================================================================
void AudioOutputKeeper::changeListenerCallback (juce::ChangeBroadcaster*)
{
    // std::exchange also clears the flag, so only one broadcast is skipped per own change.
    if (std::exchange (ownChangePending, false))
        return;

    // The user chose in Options (or a device stopped, which the next check finds).
    auto* device = deviceManager.getCurrentAudioDevice();

    // A working device not opened here is the user's choice in Options; dropping savedAtLaunch
    // makes readChoice use the manager's state from now on.
    if (device != nullptr && ! deviceStopped)
    {
        savedAtLaunch = nullptr;
        const auto newChoice = readChoice();
        const auto changed = newChoice.type != chosen.type || newChoice.outputName != chosen.outputName
                             || ! juce::approximatelyEqual (newChoice.sampleRate, chosen.sampleRate)
                             || newChoice.bufferSize != chosen.bufferSize;

        // An unchanged choice is still adopted when not playing, since the device now works.
        if (changed || state != State::playing)
        {
            chosen = newChoice;
            playAsChosen();
        }
    }
    else if (device == nullptr)
    {
        // A type with nothing to open (JACK without a server): waited for, and said why.
        savedAtLaunch = nullptr;
        // No device means the user picked a type with nothing to open; opening it here gives the
        // reason.
        juce::String why;
        lastFailure = openChosen (why);

        if (lastFailure == Failure::none)
        {
            playAsChosen();
            return;
        }

        lostOutput.clear();
        failedTries = 0;
        checksSinceLastTry = 0;
        mayStandIn = false;
        setState (State::lost);
        setStatus ("No audio output: " + why + ". Waiting for it; or " + chooseInOptions);
    }
}

void AudioOutputKeeper::setStatus (const juce::String& text)
{
    // Repeats are dropped, so showStatus is called only when the text changes.
    if (text == status)
        return;

    status = text;

    if (showStatus != nullptr)
        showStatus (status);
}
