/*
 * Turns the render tool's arguments into RenderSettings and rejects anything it cannot act on.
 * Each option is matched against a fixed list and takes its value either inline after '=' or from
 * the next argument. Numeric values go through strict whole-string parsers before their range
 * check. Once every argument is read, rules across options decide whether there is any job at all
 * and whether the plug-in, MIDI and output choices fit together; getUsageText describes the same
 * options.
 */
#include "CommandLine.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace
{
    // Accepts only a base-10 integer that fills the whole trimmed text and fits in int: ' 44100 '
    // gives 44100, '44.1' stops strtol at the dot, and '2147483648' is refused by errno or by the
    // range test.
    bool parseWholeInt (const juce::String& text, int& result)
    {
        const auto s = text.trim().toStdString();

        if (s.empty())
            return false;

        // errno is cleared first because strtol sets it only on overflow and otherwise leaves any
        // earlier value in place.
        errno = 0;
        char* end = nullptr;
        const auto value = std::strtol (s.c_str(), &end, 10);

        if (errno != 0 || end != s.c_str() + s.size()
             || value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max())
            return false;

        // result is written only on success, so a failed parse leaves the caller's field as it
        // was.
        result = (int) value;
        return true;
    }

    // Needs the whole trimmed text to be a finite number: '1e3' gives 1000, while 'inf', 'nan' and
    // '3s' are refused; unlike the int parser, result is set even when false is returned.
    bool parseWholeDouble (const juce::String& text, double& result)
    {
        const auto s = text.trim().toStdString();

        if (s.empty())
            return false;

        char* end = nullptr;
        result = std::strtod (s.c_str(), &end);
        return end == s.c_str() + s.size() && std::isfinite (result);
    }

    juce::File fileArgument (const juce::String& path)
    {
        // A relative path is resolved against the working directory at parse time, not when the
        // file is used later.
        return juce::File::getCurrentWorkingDirectory().getChildFile (path);
    }
}

juce::String RenderSettings::getFormatName() const
{
    switch (sampleFormat)
    {
        case SampleFormat::int16:   return "16-bit";
        case SampleFormat::int24:   return "24-bit";
        case SampleFormat::float32: return "32-bit float";
    }

    // Reached only by a value outside the three enumerators, and gives an empty string.
    return {};
}

juce::Result parseCommandLine (const juce::StringArray& args, RenderSettings& settings)
{
    const auto fail = [] (const juce::String& message) { return juce::Result::fail (message); };

    for (int i = 0; i < args.size(); ++i)
    {
        auto option = args[i];
        juce::String value;
        bool hasInlineValue = false;

        // Both "--rate 44100" and "--rate=44100".
        if (option.startsWith ("--") && option.contains ("="))
        {
            // The split is at the first '=', so '--out=a=b.wav' gives option '--out' and value
            // 'a=b.wav'; single-dash arguments are never split.
            value = option.fromFirstOccurrenceOf ("=", false, false);
            option = option.upToFirstOccurrenceOf ("=", false, false);
            hasInlineValue = true;
        }

        // Parsing goes on after --help, so a bad argument later on the line is still reported as
        // an error.
        if (option == "--help" || option == "-h")
        {
            settings.showHelp = true;
            continue;
        }

        static const juce::StringArray optionsWithValue { "--plugin", "--midi", "--out", "--rate", "--block", "--bits",
                                                          "--tail", "--max-length", "--editor-screenshot", "--write-demo-midi" };

        if (! optionsWithValue.contains (option))
            return fail ("unknown option '" + args[i] + "' (see --help)");

        if (! hasInlineValue)
        {
            if (i + 1 >= args.size())
                return fail (option + " needs a value");

            // The next argument is taken as the value whatever it looks like, so '--out --rate'
            // writes to a file named '--rate'.
            value = args[++i];
        }

        // Refuses '--out=' and an empty next argument alike.
        if (value.isEmpty())
            return fail (option + " needs a value");

        // A repeated option overwrites the earlier value.
        if (option == "--plugin")                 settings.pluginBundle = fileArgument (value);
        else if (option == "--midi")              settings.midiFile = fileArgument (value);
        else if (option == "--out")               settings.outputWav = fileArgument (value);
        else if (option == "--editor-screenshot") settings.editorScreenshot = fileArgument (value);
        else if (option == "--write-demo-midi")   settings.demoMidiOutput = fileArgument (value);
        else if (option == "--rate")
        {
            // parseWholeInt stores into sampleRate before the range test, so for '100' that value
            // stays in the field when this returns failure.
            if (! parseWholeInt (value, settings.sampleRate)
                 || settings.sampleRate < RenderSettings::minSampleRate || settings.sampleRate > RenderSettings::maxSampleRate)
                return fail ("impossible sample rate '" + value + "': give a whole number of Hz from "
                             + juce::String (RenderSettings::minSampleRate) + " to " + juce::String (RenderSettings::maxSampleRate));
        }
        else if (option == "--block")
        {
            if (! parseWholeInt (value, settings.blockSize)
                 || settings.blockSize < 1 || settings.blockSize > RenderSettings::maxBlockSize)
                return fail ("impossible block size '" + value + "': give a whole number of samples from 1 to "
                             + juce::String (RenderSettings::maxBlockSize));
        }
        else if (option == "--bits")
        {
            if (value == "16")                          settings.sampleFormat = RenderSettings::SampleFormat::int16;
            else if (value == "24")                     settings.sampleFormat = RenderSettings::SampleFormat::int24;
            else if (value == "32f")                    settings.sampleFormat = RenderSettings::SampleFormat::float32;
            else return fail ("unsupported sample format '" + value + "': use 16, 24 or 32f");
        }
        else if (option == "--tail")
        {
            if (! parseWholeDouble (value, settings.maxTailSeconds)
                 || settings.maxTailSeconds < 0.0 || settings.maxTailSeconds > RenderSettings::maxTailLimit)
                return fail ("impossible tail length '" + value + "': give seconds from 0 to "
                             + juce::String ((int) RenderSettings::maxTailLimit));
        }
        else if (option == "--max-length")
        {
            if (! parseWholeDouble (value, settings.maxLengthSeconds)
                 || settings.maxLengthSeconds <= 0.0 || settings.maxLengthSeconds > RenderSettings::maxLengthLimit)
                return fail ("impossible maximum length '" + value + "': give seconds above 0, at most "
                             + juce::String ((int) RenderSettings::maxLengthLimit));
        }
    }

    // When help is asked for, none of the checks across options below apply.
    if (settings.showHelp)
        return juce::Result::ok();

    // Only writing a WAV or taking a screenshot loads the plug-in, so --write-demo-midi alone
    // passes every check below without --plugin.
    const bool needsPlugin = settings.outputWav != juce::File() || settings.editorScreenshot != juce::File();

    if (! needsPlugin && settings.demoMidiOutput == juce::File())
        return fail ("nothing to do: give --out, --editor-screenshot or --write-demo-midi (see --help)");

    if (needsPlugin && settings.pluginBundle == juce::File())
        return fail ("--plugin is required to render or to open the editor");

    // JUCE's LV2 hosting does not get the plug-in's own editor window painted off-screen.
    if (settings.editorScreenshot != juce::File() && settings.pluginBundle.hasFileExtension (".lv2"))
        return fail ("--editor-screenshot needs a .vst3 bundle: LV2 editors cannot be photographed");

    // --midi together with only --editor-screenshot gets through the earlier checks, so it is
    // refused here.
    if (settings.midiFile != juce::File() && settings.outputWav == juce::File())
        return fail ("--midi needs --out: there is nothing to render it into");

    return juce::Result::ok();
}

juce::String getUsageText()
{
    // The ranges and defaults in this text are literals and are not read from RenderSettings, so
    // they change only when edited here.
    return R"(Usage: render --plugin BUNDLE.vst3|BUNDLE.lv2 --out FILE.wav [options]
       render --plugin BUNDLE.vst3 --editor-screenshot FILE.png
       render --write-demo-midi FILE.mid

Plays a Standard MIDI File (or the built-in demo phrase) through a VST3 or
LV2 instrument and writes a stereo WAV file.

  --plugin PATH              the .vst3 or .lv2 bundle to load (its first
                             instrument class)
  --midi FILE                Standard MIDI File to play; all tracks are merged and
                             the tempo map is honoured (default: the demo phrase)
  --out FILE                 WAV file to write
  --rate HZ                  sample rate, 8000..384000 (default 48000)
  --block N                  block size in samples, 1..8192 (default 256)
  --bits 16|24|32f           sample format (default 24)
  --tail SECONDS             longest release tail after the last MIDI event
                             (default 30); rendering stops earlier once the output
                             stays below -90 dBFS for 100 ms
  --max-length SECONDS       refuse a MIDI file whose last event comes later than
                             this (default 3600, at most 86400)
  --editor-screenshot FILE   open the plug-in's editor and save it as a PNG
                             (needs an X display, e.g. under xvfb-run; VST3 only)
  --write-demo-midi FILE     write the demo phrase as a Standard MIDI File
  -h, --help                 show this text
)";
}
