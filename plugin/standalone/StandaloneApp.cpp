// The standalone app: JUCE's plug-in holder and window, with its own command
// line and a line under the title bar that says why there is no sound.

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>

#include "AudioOutputKeeper.h"

#include <cstring>
#include <iostream>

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
            "MIDI inputs come from the ALSA sequencer (the snd-seq kernel module);\n"
            "PipeWire and JACK MIDI devices reach it through their ALSA bridges.\n"
            "\n"
            "  -h, --help     show this text and exit\n"
            "      --version  show the version and exit\n";
    }

    //==============================================================================
    /** JUCE's window with one more line above the editor, shown only while the
        audio output does not play as chosen; the window grows by its height, so
        it hides nothing of the editor. */
    class AppWindow final : public juce::StandaloneFilterWindow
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

            outputKeeper = std::make_unique<AudioOutputKeeper> (getDeviceManager(),
                                                                [this] (const juce::String& text) { showStatus (text); });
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

    private:
        static constexpr int statusHeight = 36;

        void showStatus (const juce::String& text)
        {
            const auto wasVisible = statusLine.isVisible();

            // Also for whoever started the app from a terminal.
            if (text.isNotEmpty())
                std::cerr << commandName << ": " << text << std::endl;
            else if (wasVisible)
                std::cerr << commandName << ": audio output is back." << std::endl;

            statusLine.setText (text, juce::dontSendNotification);
            statusLine.setVisible (text.isNotEmpty());

            // The new height lays out the line and the editor again.
            if (wasVisible != statusLine.isVisible())
                setSize (getWidth(), getHeight() + (statusLine.isVisible() ? statusHeight : -statusHeight));
        }

        juce::Label statusLine;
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
            else
            {
                quit();
            }
        }

    private:
        juce::ApplicationProperties appProperties;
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
