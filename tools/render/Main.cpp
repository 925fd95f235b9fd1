/*
 * Parses the arguments, then writes the demo MIDI file if asked. Every check that needs no plug-in
 * runs before the plug-in is loaded: reading the score, its length, the WAV size and whether each
 * output can be created. Only then does it render the WAV and take the screenshot, in that order,
 * with the same instance. Bad arguments exit with 2, any other failure with 1 after a line on
 * stderr, and success with 0.
 */
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include "CommandLine.h"
#include "DemoPhrase.h"
#include "EditorSnapshot.h"
#include "InstrumentLoader.h"
#include "OfflineRenderer.h"
#include "Score.h"

#if JUCE_LINUX || JUCE_BSD
 #include "X11Support.h"
#endif

#include <csignal>

namespace
{
    // Set from the signal handler and read by the renderer's stop callback between blocks.
    std::atomic<bool> stopRequested { false };

    extern "C" void requestStop (int)
    {
        stopRequested.store (true);
    }

    // Prefixes the message with "render: " and returns the exit code, 1 unless a caller gives
    // another.
    int fail (const juce::String& message, int exitCode = 1)
    {
        std::fprintf (stderr, "render: %s\n", message.toRawUTF8());
        return exitCode;
    }

    /** Finds out before any work is done whether the file can be made there. */
    juce::Result checkWritable (const juce::File& target)
    {
        // A probe file is created beside the target and deleted when `probe` goes out of scope, so
        // the target itself is never touched here.
        const auto path = target.getFullPathName();
        const auto folder = target.getParentDirectory();

        if (target.isDirectory())
            return juce::Result::fail ("cannot write " + path + ": it is a folder");

        if (! folder.isDirectory())
            return juce::Result::fail ("cannot write " + path + ": there is no folder " + folder.getFullPathName());

        const juce::TemporaryFile probe (target);

        if (const auto created = probe.getFile().create(); created.failed())
            return juce::Result::fail ("cannot write " + path + ": " + created.getErrorMessage());

        return juce::Result::ok();
    }

    juce::Result writeDemoMidi (const juce::File& target)
    {
        if (const auto writable = checkWritable (target); writable.failed())
            return writable;

        juce::TemporaryFile temp (target);
        bool written = false;

        if (auto stream = temp.getFile().createOutputStream(); stream != nullptr && stream->openedOk())
        {
            // The demo's two tracks, tempo map and notes, are written as a type 1 MIDI file.
            written = createDemoPhrase().writeTo (*stream, 1);
            stream->flush();
            written = written && stream->getStatus().wasOk();
        }

        // The target is replaced only once the whole file has been written.
        if (! written || ! temp.overwriteTargetFileWithTemporary())
            return juce::Result::fail ("cannot write " + target.getFullPathName());

        return juce::Result::ok();
    }

    juce::String decibels (float gain)
    {
        // A gain of zero or below has no decibel value. For example, 0.5 gives -6.02 dBFS.
        return gain > 0.0f ? juce::String (juce::Decibels::gainToDecibels (gain, -1000.0f), 2) + " dBFS" : "-inf dBFS";
    }

    void printSummary (const RenderSettings& settings, const Score& score, const OfflineRenderer::Summary& summary)
    {
        // The time rendered past the score's end, never negative.
        const auto tailSeconds = juce::jmax (0.0, summary.seconds - score.endSeconds);

        juce::String text;
        // Clipping is reported only for integer formats, because 32-bit float output keeps values
        // above 1.
        text << "wrote " << settings.outputWav.getFullPathName() << "\n"
             << "  " << juce::String (summary.seconds, 2) << " s at " << settings.sampleRate << " Hz, "
             << settings.getFormatName() << " stereo, block " << settings.blockSize << "\n"
             << "  peak " << decibels (summary.peak) << (summary.peak > 1.0f && settings.getBitsPerSample() < 32 ? " (clipped)" : "") << "\n"
             << "  " << score.numNotes << " notes from " << (settings.midiFile == juce::File() ? juce::String ("the demo phrase")
                                                                                                   : settings.midiFile.getFileName())
             << ", at most " << score.mostNotesHeld << " held at once (the plug-in's own voices are not reported)\n"
             << "  release tail " << juce::String (tailSeconds, 2) << " s, "
             << (summary.endedInSilence ? "ended in silence" : "cut at the --tail limit") << "\n";

        std::fputs (text.toRawUTF8(), stdout);
    }
}

int main (int argc, char* argv[])
{
    juce::StringArray args;

    // Starts at 1 to skip the program name.
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    RenderSettings settings;

    // Argument errors exit with 2, apart from the other failures, which exit with 1.
    if (const auto parsed = parseCommandLine (args, settings); parsed.failed())
        return fail (parsed.getErrorMessage(), 2);

    if (settings.showHelp)
    {
        std::fputs (getUsageText().toRawUTF8(), stdout);
        return 0;
    }

    // Ctrl-C stops between blocks, so the half-rendered file can be removed.
    std::signal (SIGINT, requestStop);
    std::signal (SIGTERM, requestStop);

   #if JUCE_LINUX || JUCE_BSD
    // Done only when a screenshot is asked for, and before the JUCE initialiser below.
    if (settings.editorScreenshot != juce::File())
        prepareXlibForHosting();
   #endif

    // JUCE's plug-in hosting and the editor window both need a message manager.
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;

    // The demo MIDI file is written even when nothing is rendered or photographed. In that case
    // the program ends at the check further down.
    if (settings.demoMidiOutput != juce::File())
    {
        if (const auto written = writeDemoMidi (settings.demoMidiOutput); written.failed())
            return fail (written.getErrorMessage());

        std::printf ("wrote %s\n", settings.demoMidiOutput.getFullPathName().toRawUTF8());
    }

    const bool rendering = settings.outputWav != juce::File();
    const bool photographing = settings.editorScreenshot != juce::File();
    Score score;

    // Everything that can be checked cheaply is checked before the plug-in loads.
    if (rendering)
    {
        // Without a MIDI file, the built-in phrase goes through the same Score conversion as a
        // loaded file would.
        if (settings.midiFile == juce::File())
            score = Score::fromMidiFile (createDemoPhrase());
        else if (const auto loaded = Score::load (settings.midiFile, score); loaded.failed())
            return fail (loaded.getErrorMessage());

        // The whole length is known before the first block: refuse what cannot be meant.
        const auto source = settings.midiFile == juce::File() ? juce::String ("the demo phrase") : settings.midiFile.getFullPathName();

        if (const auto sane = score.checkLength (settings.maxLengthSeconds, source); sane.failed())
            return fail (sane.getErrorMessage());

        if (const auto fits = OfflineRenderer::checkFileSize (score, settings); fits.failed())
            return fail (fits.getErrorMessage());

        if (const auto writable = checkWritable (settings.outputWav); writable.failed())
            return fail (writable.getErrorMessage());
    }

    if (photographing)
        if (const auto writable = checkWritable (settings.editorScreenshot); writable.failed())
            return fail (writable.getErrorMessage());

    // Neither output was asked for, so there is no need to load the plug-in.
    if (! rendering && ! photographing)
        return 0;

    std::unique_ptr<juce::AudioPluginInstance> instrument;

    // The plug-in is loaded with the same sample rate and block size that the render uses.
    if (const auto loaded = InstrumentLoader::load (settings.pluginBundle, settings.sampleRate, settings.blockSize, instrument);
        loaded.failed())
        return fail (loaded.getErrorMessage());

    if (rendering)
    {
        OfflineRenderer::Summary summary;

        // The callback lets a Ctrl-C or SIGTERM end the render between blocks.
        if (const auto rendered = OfflineRenderer::render (*instrument, score, settings, [] { return stopRequested.load(); }, summary);
            rendered.failed())
            return fail (rendered.getErrorMessage());

        printSummary (settings, score, summary);
    }

    // The screenshot is taken after rendering, from the same plug-in instance.
    if (photographing)
    {
        juce::Rectangle<int> area;

        if (const auto saved = EditorSnapshot::save (*instrument, settings.editorScreenshot, area); saved.failed())
            return fail (saved.getErrorMessage());

        std::printf ("wrote %s (%dx%d editor of %s)\n", settings.editorScreenshot.getFullPathName().toRawUTF8(),
                     area.getWidth(), area.getHeight(), instrument->getName().toRawUTF8());
    }

    return 0;
}
