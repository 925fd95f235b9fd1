#include "InstrumentLoader.h"

#include <regex>

namespace
{
    /** JUCE's LV2 hosting reads the usual LV2 folders before the bundle it is given, and the
        first bundle to declare a plug-in URI wins: a copy installed there would be played
        instead of the bundle asked for. Returns that copy, if there is one. */
    juce::File findShadowingLv2Bundle (juce::LV2PluginFormat& format, const juce::File& bundle,
                                       const juce::StringArray& uris)
    {
        const auto folders = format.getDefaultLocationsToSearch();

        for (int i = 0; i < folders.getNumPaths(); ++i)
        {
            for (const auto& other : folders[i].findChildFiles (juce::File::findDirectories, false, "*.lv2"))
            {
                if (other.getLinkedTarget() == bundle.getLinkedTarget())
                    continue;

                const auto manifest = other.getChildFile ("manifest.ttl").loadFileAsString();

                for (const auto& uri : uris)
                    if (manifest.contains ("<" + uri + ">"))
                        return other;
            }
        }

        return {};
    }

    /** A folder that holds only a link to the bundle to load, so that LV2 reads exactly that
        bundle. (JUCE's look-up by path also asks LV2 for the path as a URI, which LV2 refuses
        with a message on stderr.) It lives as long as the process: the plug-in's editor is
        loaded from the bundle later. */
    juce::File makeLv2LinkFolder()
    {
        struct Folder
        {
            ~Folder()   { if (dir != juce::File()) dir.deleteRecursively (false); }
            juce::File dir;
        };

        static Folder folder;

        if (folder.dir == juce::File())
            folder.dir = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("render-lv2-", {}, false);

        return folder.dir;
    }

    bool isInAnyOf (const juce::File& bundle, const juce::FileSearchPath& folders)
    {
        for (int i = 0; i < folders.getNumPaths(); ++i)
            if (bundle.getParentDirectory().getLinkedTarget() == folders[i].getLinkedTarget())
                return true;

        return false;
    }

    juce::Result findLv2Classes (juce::AudioPluginFormatManager& formats, const juce::File& bundle,
                                 juce::OwnedArray<juce::PluginDescription>& classes)
    {
        const auto path = bundle.getFullPathName();
        const auto manifest = bundle.getChildFile ("manifest.ttl");

        // Checked here, because LV2's own loader would print its complaints to stderr.
        if (! bundle.isDirectory() || ! manifest.existsAsFile())
            return juce::Result::fail (path + " is not a loadable LV2 bundle (no plug-in classes found: no manifest.ttl)");

        const auto uris = InstrumentLoader::findLv2PluginUris (manifest.loadFileAsString());

        if (uris.isEmpty())
            return juce::Result::fail (path + " is not a loadable LV2 bundle (no plug-in classes found in its manifest.ttl)");

        auto* lv2 = new juce::LV2PluginFormat();
        formats.addFormat (lv2);

        if (const auto other = findShadowingLv2Bundle (*lv2, bundle, uris); other != juce::File())
            return juce::Result::fail ("cannot load " + path + ": " + uris[0] + " is also installed in "
                                       + other.getFullPathName() + ", which LV2 hosts read first; remove that copy or load it instead");

        // A bundle in one of those folders is read already.
        if (! isInAnyOf (bundle, lv2->getDefaultLocationsToSearch()))
        {
            const auto folder = makeLv2LinkFolder();

            if (! folder.createDirectory() || ! bundle.createSymbolicLink (folder.getChildFile (bundle.getFileName()), true))
                return juce::Result::fail ("cannot load " + path + ": cannot make a link to it in " + folder.getFullPathName());

            lv2->searchPathsForPlugins (juce::FileSearchPath (folder.getFullPathName()), false, false);
        }

        for (const auto& uri : uris)
            lv2->findAllTypesForFile (classes, uri);

        if (classes.isEmpty())
            return juce::Result::fail (path + " is not a loadable LV2 bundle (no plug-in classes found)");

        return juce::Result::ok();
    }
}

juce::StringArray InstrumentLoader::findLv2PluginUris (const juce::String& manifest)
{
    // Enough of Turtle for manifests: "<uri> a lv2:Plugin" or a subclass such as
    // lv2:InstrumentPlugin, written with the lv2: prefix or in full.
    static const std::regex subject (R"(<([^<>\s]+)>\s+a\s+(?:lv2:|<http://lv2plug\.in/ns/lv2core#)[A-Za-z]*Plugin\b)");

    juce::StringArray uris;
    const auto text = manifest.toStdString();

    for (std::sregex_iterator it (text.begin(), text.end(), subject), end; it != end; ++it)
        uris.addIfNotAlreadyThere (juce::String ((*it)[1].str()));

    return uris;
}

juce::Result InstrumentLoader::load (const juce::File& bundle, double sampleRate, int blockSize,
                                     std::unique_ptr<juce::AudioPluginInstance>& instrument)
{
    const auto path = bundle.getFullPathName();

    if (! bundle.exists())
        return juce::Result::fail ("no such plug-in bundle: " + path);

    juce::AudioPluginFormatManager formats;
    juce::OwnedArray<juce::PluginDescription> classes;

    if (bundle.hasFileExtension (".vst3"))
    {
        auto* vst3 = new juce::VST3PluginFormat();
        formats.addFormat (vst3);
        vst3->findAllTypesForFile (classes, path);

        if (classes.isEmpty())
            return juce::Result::fail (path + " is not a loadable VST3 bundle (no plug-in classes found)");
    }
    else if (bundle.hasFileExtension (".lv2"))
    {
        if (const auto found = findLv2Classes (formats, bundle, classes); found.failed())
            return found;
    }
    else
    {
        return juce::Result::fail (path + " is not a VST3 bundle or an LV2 bundle (its name must end in .vst3 or .lv2)");
    }

    const juce::PluginDescription* chosen = nullptr;
    juce::StringArray names;

    for (const auto* description : classes)
    {
        names.add (description->name + " (" + description->category + ")");

        if (chosen == nullptr && description->isInstrument)
            chosen = description;
    }

    if (chosen == nullptr)
        return juce::Result::fail (path + " has no instrument class, only: " + names.joinIntoString (", "));

    juce::String error;
    instrument = formats.createPluginInstance (*chosen, sampleRate, blockSize, error);

    if (instrument == nullptr)
        return juce::Result::fail ("cannot load " + chosen->name + " from " + path
                                   + (error.isNotEmpty() ? ": " + error : juce::String()));

    // Stereo out and no inputs if the instrument takes it; otherwise its own layout is used.
    auto layout = instrument->getBusesLayout();

    for (auto& input : layout.inputBuses)
        input = juce::AudioChannelSet::disabled();

    if (! layout.outputBuses.isEmpty())
        layout.outputBuses.getReference (0) = juce::AudioChannelSet::stereo();

    instrument->setBusesLayout (layout);

    if (instrument->getTotalNumOutputChannels() == 0)
        return juce::Result::fail (chosen->name + " in " + path + " has no audio output");

    return juce::Result::ok();
}
