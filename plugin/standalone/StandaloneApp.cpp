// The standalone app: JUCE's plug-in holder and window, with its own command
// line and a line under the title bar that says why there is no sound.

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "AudioOutputKeeper.h"

#include <cstring>
#include <iostream>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace
{
    /** Holds one numbered window slot for as long as the app runs, so that a
        second instance can open beside the first. The lock files live in the
        user's own runtime folder (or the temporary folder), never in
        /var/tmp where JUCE's InterProcessLock leaves them behind, shared by
        every user of the machine. */
    class WindowSlot
    {
    public:
        WindowSlot() = default;
        WindowSlot (const WindowSlot&) = delete;
        WindowSlot& operator= (const WindowSlot&) = delete;

        ~WindowSlot()
        {
            if (fd >= 0)
                ::close (fd);
        }

        /** Takes the first free slot below maxSlots; returns its number, or -1. */
        int take (const juce::String& name, int maxSlots)
        {
            const auto runtime = juce::SystemStats::getEnvironmentVariable ("XDG_RUNTIME_DIR", {});
            const auto folder = runtime.isNotEmpty() && juce::File::isAbsolutePath (runtime) && juce::File (runtime).isDirectory()
                                  ? juce::File (runtime)
                                  : juce::File::getSpecialLocation (juce::File::tempDirectory);

            for (int slot = 0; slot < maxSlots; ++slot)
            {
                const auto path = folder.getChildFile (name + "-window-" + juce::String (slot) + ".lock").getFullPathName();
                const int candidate = ::open (path.toRawUTF8(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);

                if (candidate < 0)
                    continue;

                if (::flock (candidate, LOCK_EX | LOCK_NB) == 0)
                {
                    fd = candidate;
                    return slot;
                }

                ::close (candidate);
            }

            return -1;
        }

    private:
        int fd = -1;
    };
}

namespace
{
    const char* const commandName = "brightfret";

    void printUsage()
    {
        std::cout << "Usage: " << commandName << " [--help | --version]\n"
            "\n"
            "Brightfret, a sampled gayageum, in a window of its own: play it from the\n"
            "on-screen keyboard or from a MIDI keyboard. Options, in the title bar,\n"
            "chooses the audio output, the MIDI inputs and the buffer size.\n"
            "\n"
            "Audio goes to ALSA's default output (PipeWire or PulseAudio on most\n"
            "desktops) in blocks of " << AudioOutputKeeper::defaultBufferSize << " samples. For the lowest latency on a\n"
            "PipeWire desktop, start it through PipeWire's JACK side with a small period\n"
            "and choose JACK in Options:\n"
            "    PIPEWIRE_QUANTUM=256/48000 pw-jack " << commandName << "\n"
            "Through JACK the app's client has a MIDI input port, midi_in: connect a\n"
            "JACK keyboard, sequencer or DAW to it. Options lists ALSA sequencer MIDI\n"
            "inputs (the snd-seq kernel module), and says why when it lists none.\n"
            "\n"
            "  -h, --help     show this text and exit\n"
            "      --version  show the version and exit\n";
    }

    /** Why no MIDI input can be listed, or nothing when some can. */
    juce::String whyNoMidiInputs()
    {
        if (! juce::MidiInput::getAvailableDevices().isEmpty())
            return {};

        if (! juce::File ("/dev/snd/seq").exists())
            return "No MIDI inputs can be listed: this system has no ALSA sequencer (/dev/snd/seq). "
                   "Load it with: sudo modprobe snd-seq. Under JACK, connect a MIDI source to the app's midi_in port.";

        return "No MIDI inputs yet: plug in a MIDI keyboard (it shows here when it comes), or under JACK "
               "connect a MIDI source to the app's midi_in port.";
    }

    //==============================================================================
    /** JUCE's audio and MIDI settings, with a line under them that says why the
        MIDI list is empty when it is. */
    class SettingsPanel final : public juce::Component
    {
    public:
        explicit SettingsPanel (juce::AudioDeviceManager& manager)
            : selector (manager, 0, 0, 0, 2, true, false, true, false)
        {
            setOpaque (true);
            addAndMakeVisible (selector);

            note.setText (whyNoMidiInputs(), juce::dontSendNotification);
            note.setFont (juce::FontOptions (13.0f));
            note.setJustificationType (juce::Justification::topLeft);
            note.setMinimumHorizontalScale (1.0f);
            addAndMakeVisible (note);

            setSize (500, 450);
            fitToSelector();
        }

        void paint (juce::Graphics& g) override
        {
            g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
        }

        void resized() override
        {
            auto area = getLocalBounds();
            note.setBounds (area.removeFromBottom (noteHeight()).reduced (12, 4));
            const juce::ScopedValueSetter<bool> scope (resizing, true);
            selector.setBounds (area);
        }

        void childBoundsChanged (juce::Component* child) override
        {
            if (! resizing && child == &selector)
                fitToSelector();
        }

    private:
        int noteHeight() const   { return note.getText().isEmpty() ? 0 : 64; }

        void fitToSelector()
        {
            setSize (getWidth(), selector.getHeight() + noteHeight());
        }

        juce::AudioDeviceSelectorComponent selector;
        juce::Label note;
        bool resizing = false;
    };

    //==============================================================================
    /** JUCE's window with one more line above the editor, shown only while the
        audio output does not play as chosen. The window grows upwards by the line's height, so the
        line hides nothing of the editor and the keys stay under the pointer.
        While no output plays the editor takes no clicks: notes made then would
        all sound at once when the output comes back. */
    class AppWindow final : public juce::StandaloneFilterWindow,
                            private juce::Timer
    {
    public:
        AppWindow (const juce::String& title, juce::Colour background, std::unique_ptr<juce::StandalonePluginHolder> holder)
            : StandaloneFilterWindow (title, background, std::move (holder))
        {
            statusLine.setColour (juce::Label::textColourId, juce::Colours::black);
            statusLine.setColour (juce::Label::backgroundColourId, juce::Colours::lightgoldenrodyellow);
            statusLine.setColour (juce::Label::outlineColourId, juce::Colours::darkgoldenrod);
            statusLine.setFont (juce::FontOptions (13.0f));
            statusLine.setJustificationType (juce::Justification::centredLeft);
            statusLine.setMinimumHorizontalScale (1.0f);
            statusLine.setBorderSize ({ 1, 6, 1, 6 });
            Component::addChildComponent (statusLine);

            // First, so that the output's lines are the last a terminal shows.
            explainMidiInputs();

            auto* settings = pluginHolder->settings.get();
            outputKeeper = std::make_unique<AudioOutputKeeper> (getDeviceManager(),
                                                                settings != nullptr ? settings->getXmlValue ("audioSetup") : nullptr,
                                                                [this] (const juce::String& text) { outputStatus = text; updateStatusLine(); },
                                                                [this] (bool plays) { setEditorEnabled (plays); });
            setEditorEnabled (outputKeeper->isPlaying());
            startTimer (2000);
        }

        juce::BorderSize<int> getContentComponentBorder() const override
        {
            auto border = StandaloneFilterWindow::getContentComponentBorder();

            if (statusLine.isVisible())
                border.setTop (border.getTop() + statusHeight);

            return border;
        }

        void resized() override
        {
            StandaloneFilterWindow::resized();

            const auto border = StandaloneFilterWindow::getContentComponentBorder();
            statusLine.setBounds (border.getLeft(), border.getTop(), getWidth() - border.getLeftAndRight(), statusHeight);
        }

        // A window that was under a dialog or chooser is painted again at once.
        void activeWindowStatusChanged() override
        {
            StandaloneFilterWindow::activeWindowStatusChanged();
            repaint();

            if (auto* content = getContentComponent())
                content->repaint();
        }

        void closeButtonPressed() override
        {
            pluginHolder->savePluginState();
            releaseNotesThenQuit();
        }

        /** Held notes are let go first, so that they end with their release and not a click. */
        void releaseNotesThenQuit()
        {
            if (quitting)
                return;

            quitting = true;

            if (! outputKeeper->isPlaying())
            {
                juce::JUCEApplicationBase::quit();
                return;
            }

            auto& collector = pluginHolder->player.getMidiMessageCollector();

            for (int channel = 1; channel <= 16; ++channel)
            {
                auto message = juce::MidiMessage::allNotesOff (channel);
                message.setTimeStamp (juce::Time::getMillisecondCounterHiRes() * 0.001);
                collector.addMessageToQueue (message);
            }

            juce::Timer::callAfterDelay (releaseMs, [] { juce::JUCEApplicationBase::quit(); });
        }

    private:
        static constexpr int statusHeight = 36;
        static constexpr int releaseMs = 300;

        // Options opens the audio and MIDI settings at once: the plug-in keeps no state
        // of its own, so JUCE's save, load and reset entries would have nothing to do.
        void buttonClicked (juce::Button*) override
        {
            juce::DialogWindow::LaunchOptions options;
            options.content.setOwned (new SettingsPanel (getDeviceManager()));
            options.dialogTitle = "Audio/MIDI Settings";
            options.dialogBackgroundColour = getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);
            options.escapeKeyTriggersCloseButton = true;
            options.useNativeTitleBar = true;
            options.resizable = false;
            options.launchAsync();
        }

        void setEditorEnabled (bool enabled)
        {
            // JUCE's keyboard does not look at its enablement: the clicks go to the window instead.
            if (auto* content = getContentComponent())
            {
                content->setEnabled (enabled);
                content->setInterceptsMouseClicks (enabled, enabled);
            }
        }

        void updateStatusLine()
        {
            const auto& text = outputStatus;
            const auto wasVisible = statusLine.isVisible();

            // Also for whoever started the app from a terminal.
            if (outputStatus.isNotEmpty() && outputStatus != lastOutputStatus)
                std::cerr << commandName << ": " << outputStatus << std::endl;
            else if (outputStatus.isEmpty() && lastOutputStatus.isNotEmpty())
                std::cerr << commandName << ": audio output is back." << std::endl;

            lastOutputStatus = outputStatus;
            statusLine.setText (text, juce::dontSendNotification);
            statusLine.setVisible (text.isNotEmpty());

            // Grown upwards: the editor keeps its place on the screen.
            if (wasVisible != statusLine.isVisible())
            {
                const auto delta = statusLine.isVisible() ? statusHeight : -statusHeight;
                setBounds (getX(), getY() - delta, getWidth(), getHeight() + delta);
            }
        }

        /** Said once to the terminal; Options says it under the MIDI list. */
        void explainMidiInputs()
        {
            const auto why = whyNoMidiInputs();

            if (why.isNotEmpty())
                std::cerr << commandName << ": " << why << std::endl;
        }

        void timerCallback() override
        {
            // JUCE opens the saved MIDI inputs only at launch, and keeps those missing
            // then in the saved settings: one that comes later is opened when it appears.
            auto& manager = getDeviceManager();
            const auto saved = manager.createStateXml();

            if (saved == nullptr)
                return;

            const auto available = juce::MidiInput::getAvailableDevices();

            for (auto* wanted : saved->getChildWithTagNameIterator ("MIDIINPUT"))
            {
                for (const auto& device : available)
                {
                    if ((device.identifier == wanted->getStringAttribute ("identifier") || device.name == wanted->getStringAttribute ("name"))
                         && ! manager.isMidiInputDeviceEnabled (device.identifier))
                    {
                        std::cerr << commandName << ": MIDI input \"" << device.name << "\" is here: playing from it" << std::endl;
                        manager.setMidiInputDeviceEnabled (device.identifier, true);
                    }
                }
            }
        }

        juce::Label statusLine;
        juce::String outputStatus, lastOutputStatus;
        bool quitting = false;
        std::unique_ptr<AudioOutputKeeper> outputKeeper;   // goes before the holder's device manager
    };

    //==============================================================================
    class BrightfretApp final : public juce::JUCEApplication
    {
    public:
        BrightfretApp()
        {
            juce::PropertiesFile::Options options;
            options.applicationName = JucePlugin_Name;
            options.filenameSuffix = ".settings";
            options.osxLibrarySubFolder = "Application Support";
            options.folderName = "~/.config";
            appProperties.setStorageParameters (options);
        }

        const juce::String getApplicationName() override            { return JucePlugin_Name; }
        const juce::String getApplicationVersion() override         { return JucePlugin_VersionString; }
        bool moreThanOneInstanceAllowed() override                  { return true; }
        void anotherInstanceStarted (const juce::String&) override  {}

        void initialise (const juce::String&) override
        {
            // Without a display JUCE would run on unseen, holding the audio device.
            if (juce::Desktop::getInstance().getDisplays().displays.isEmpty())
            {
                std::cerr << commandName << ": cannot open the X display"
                          << (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty() ? " (DISPLAY is not set)" : "")
                          << "; run it from a desktop session" << std::endl;
                setApplicationReturnValue (1);
                quit();
                return;
            }

            juce::AudioDeviceManager::AudioDeviceSetup preferredSetup;
            preferredSetup.bufferSize = AudioOutputKeeper::defaultBufferSize;

            auto holder = std::make_unique<juce::StandalonePluginHolder> (appProperties.getUserSettings(), false, juce::String(),
                                                                          &preferredSetup);
            mainWindow = std::make_unique<AppWindow> (getApplicationName(),
                                                      juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                                                      std::move (holder));
            // A second instance opens beside the first, not on top of it.
            if (const auto slot = windowSlot.take (commandName, maxInstances); slot > 0)
            {
                mainWindow->setTopLeftPosition (mainWindow->getPosition() + juce::Point<int> (40, 40) * slot);
                std::cerr << commandName << ": another Brightfret is open; this one opens beside it" << std::endl;
            }

            mainWindow->setVisible (true);
        }

        void shutdown() override
        {
            mainWindow = nullptr;
            appProperties.saveIfNeeded();
        }

        void systemRequestedQuit() override
        {
            if (mainWindow != nullptr)
                mainWindow->pluginHolder->savePluginState();

            if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
            {
                juce::Timer::callAfterDelay (100, []
                {
                    if (auto* app = juce::JUCEApplicationBase::getInstance())
                        app->systemRequestedQuit();
                });
            }
            else if (mainWindow != nullptr)
            {
                mainWindow->releaseNotesThenQuit();
            }
            else
            {
                quit();
            }
        }

    private:
        static constexpr int maxInstances = 8;
        juce::ApplicationProperties appProperties;
        WindowSlot windowSlot;
        std::unique_ptr<AppWindow> mainWindow;
    };
}

JUCE_CREATE_APPLICATION_DEFINE (BrightfretApp)

// Answers the command line before JUCE opens a display or an audio device.
int main (int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp (argv[i], "--help") == 0 || std::strcmp (argv[i], "-h") == 0)
        {
            printUsage();
            return 0;
        }

        if (std::strcmp (argv[i], "--version") == 0)
        {
            std::cout << JucePlugin_Name << " " << JucePlugin_VersionString << std::endl;
            return 0;
        }

        std::cerr << commandName << ": unknown option '" << argv[i] << "'\n"
                  << "Try '" << commandName << " --help' for more information." << std::endl;
        return 2;
    }

    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
