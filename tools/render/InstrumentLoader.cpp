#include "InstrumentLoader.h"

juce::Result InstrumentLoader::load (const juce::File& bundle, double sampleRate, int blockSize,
                                     std::unique_ptr<juce::AudioPluginInstance>& instrument)
{
    const auto path = bundle.getFullPathName();

    if (! bundle.exists())
        return juce::Result::fail ("no such plug-in bundle: " + path);

    if (! bundle.hasFileExtension (".vst3"))
        return juce::Result::fail (path + " is not a VST3 bundle (its name must end in .vst3)");

    juce::AudioPluginFormatManager formats;
    auto* vst3 = new juce::VST3PluginFormat();
    formats.addFormat (vst3);

    juce::OwnedArray<juce::PluginDescription> classes;
    vst3->findAllTypesForFile (classes, path);

    if (classes.isEmpty())
        return juce::Result::fail (path + " is not a loadable VST3 bundle (no plug-in classes found)");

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
