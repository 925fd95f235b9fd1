/*
 * Checks the fixed shell of NewProjectAudioProcessor: its buses and the layouts it accepts, the
 * capabilities it reports, its one program, its empty saved state, its start values and its
 * editors. Each test builds its own processor, so nothing carries from one test to the next. Only
 * the last three tests touch audio or editors, and only the independence test prepares a processor
 * before processing.
 */
#include <gtest/gtest.h>
#include "PluginProcessor.h"

using Set = juce::AudioChannelSet;

TEST (ProcessorShell, ConstructedProcessorHasOneStereoOutputAndNoInput)
{
    NewProjectAudioProcessor processor;

    EXPECT_EQ (processor.getBusCount (true), 0);
    ASSERT_EQ (processor.getBusCount (false), 1);

    auto* output = processor.getBus (false, 0);
    EXPECT_EQ (output->getName(), "Output");
    EXPECT_TRUE (output->isEnabled());
    EXPECT_EQ (output->getCurrentLayout(), Set::stereo());
    EXPECT_EQ (processor.getTotalNumInputChannels(), 0);
}

TEST (ProcessorShell, AcceptsOnlyMonoOrStereoMainOutput)
{
    NewProjectAudioProcessor processor;

    // Only the first output bus decides: inputs and a second output bus are never judged, and two
    // discrete channels are refused though stereo also has two, so the layout itself is compared,
    // not its channel count.
    struct Case { const char* what; juce::Array<Set> inputs; juce::Array<Set> outputs; bool accepted; };
    const Case cases[] = {
        { "mono output",                   {},                   { Set::mono() },                     true  },
        { "stereo output",                 {},                   { Set::stereo() },                   true  },
        { "5.1 output",                    {},                   { Set::create5point1() },            false },
        { "disabled output",               {},                   { Set::disabled() },                 false },
        { "no output bus",                 {},                   {},                                  false },
        { "two discrete channels",         {},                   { Set::discreteChannels (2) },       false },
        { "stereo input, stereo output",   { Set::stereo() },    { Set::stereo() },                   true  },
        { "7.1 input, stereo output",      { Set::create7point1() }, { Set::stereo() },               true  },
        { "mono output, extra 5.1 output", {},                   { Set::mono(), Set::create5point1() }, true },
    };

    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses = c.inputs;
        layout.outputBuses = c.outputs;
        // Streaming c.what names the failing row, since all rows share one EXPECT.
        EXPECT_EQ (processor.isBusesLayoutSupported (layout), c.accepted) << c.what;
    }
}

TEST (ProcessorShell, CapabilitiesAreFixed)
{
    NewProjectAudioProcessor processor;

    EXPECT_EQ (processor.getName(), QUILLMARK_EXPECTED_PLUGIN_NAME);
    EXPECT_TRUE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getNumParameters(), 0);
    EXPECT_EQ (processor.getBypassParameter(), nullptr);
}

TEST (ProcessorShell, OneUnnamedProgramThatCannotChange)
{
    NewProjectAudioProcessor processor;

    // Both calls must be ignored: index 3 is beyond the single program, and renaming program 0
    // leaves its name empty.
    processor.setCurrentProgram (3);
    processor.changeProgramName (0, "Renamed");

    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_TRUE (processor.getProgramName (0).isEmpty());
    // An index past the one program still gives an empty name rather than failing.
    EXPECT_TRUE (processor.getProgramName (7).isEmpty());
    // programNumber follows MIDI program changes, so the host's program calls above must leave it
    // at 0.
    EXPECT_EQ (processor.programNumber.load(), 0) << "the host program interface is not the MIDI program";
}

TEST (ProcessorShell, SavesAndRestoresNothing)
{
    NewProjectAudioProcessor processor;

    juce::MemoryBlock empty;
    processor.getStateInformation (empty);
    EXPECT_EQ (empty.getSize(), 0u);

    // A block that already holds bytes shows that saving neither clears it nor appends to it.
    juce::MemoryBlock prefilled ("abc", 3);
    processor.getStateInformation (prefilled);
    EXPECT_EQ (prefilled, juce::MemoryBlock ("abc", 3));

    // Neither random bytes nor a null pointer with size 0 may change the program state.
    const char garbage[] = { 1, 2, 3, 4, 5 };
    processor.setStateInformation (garbage, (int) sizeof (garbage));
    processor.setStateInformation (nullptr, 0);
    EXPECT_EQ (processor.programNumber.load(), 0);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
}

TEST (ProcessorShell, StartValues)
{
    NewProjectAudioProcessor processor;

    EXPECT_EQ (processor.programNumber.load(), 0);
    EXPECT_EQ (processor.lastVelocity.load(), 0.0f);
    // The two zones sit an octave apart, at 60 and 72, and the v1 synthesisers use the same roots.
    EXPECT_EQ (processor.rootNoteC3, 60);
    EXPECT_EQ (processor.rootNoteC4, 72);
    EXPECT_EQ (processor.rootNoteC3v1, 60);
    EXPECT_EQ (processor.rootNoteC4v1, 72);
    EXPECT_TRUE (processor.uiMidiBuffer.isEmpty());
}

TEST (ProcessorShell, UnpreparedProcessorDecodesNothingAndIsSilent)
{
    // Made as a host makes it and never prepared, so no synthesiser has voices or sounds and no
    // audio format is registered.
    auto processor = std::unique_ptr<juce::AudioProcessor> (createPluginFilter());
    auto& p = dynamic_cast<NewProjectAudioProcessor&> (*processor);

    for (auto* synth : { &p.synthC3, &p.synthC4, &p.synthC3v1, &p.synthC4v1 })
    {
        EXPECT_EQ (synth->getNumVoices(), 0);
        EXPECT_EQ (synth->getNumSounds(), 0);
    }
    EXPECT_EQ (p.formatManager.getNumKnownFormats(), 0);

    juce::AudioBuffer<float> buffer (2, 256);
    // applyGain (0) zeroes the new buffer, so the one sample set next is the only sound left in
    // it.
    buffer.applyGain (0.0f);
    buffer.setSample (0, 10, 0.5f);   // leftovers from the host must be cleared
    juce::MidiBuffer midi;
    midi.addEvent (juce::MidiMessage::noteOn (1, 60, (juce::uint8) 127), 0);
    // With no voices the note-on cannot sound, so a silent buffer proves processBlock cleared the
    // leftover sample itself.
    p.processBlock (buffer, midi);

    EXPECT_EQ (buffer.getMagnitude (0, 256), 0.0f);
}

TEST (ProcessorShell, InstancesAreIndependent)
{
    NewProjectAudioProcessor a, b;
    a.prepareToPlay (44100.0, 64);
    b.prepareToPlay (44100.0, 64);

    juce::AudioBuffer<float> buffer (2, 64);
    juce::MidiBuffer midi;
    // A program change on channel 2, not only channel 1, sets programNumber, and only for
    // processor a.
    midi.addEvent (juce::MidiMessage::programChange (2, 9), 0);
    a.processBlock (buffer, midi);

    EXPECT_EQ (a.programNumber.load(), 9);
    EXPECT_EQ (b.programNumber.load(), 0);
}

TEST (ProcessorShell, EachCreateEditorMakesANewEditorBoundToTheProcessor)
{
    NewProjectAudioProcessor processor;
    // Set before the editors exist so the final check shows that creating and destroying two
    // editors leaves it alone.
    processor.programNumber = 17;

    std::unique_ptr<juce::AudioProcessorEditor> first (processor.createEditor());
    std::unique_ptr<juce::AudioProcessorEditor> second (processor.createEditor());

    ASSERT_NE (first, nullptr);
    EXPECT_NE (first.get(), second.get());
    EXPECT_EQ (&first->processor, &processor);
    // Each editor opens at a fixed 400 by 300.
    EXPECT_EQ (first->getWidth(), 400);
    EXPECT_EQ (first->getHeight(), 300);

    first.reset();
    second.reset();
    EXPECT_EQ (processor.programNumber.load(), 17);
}
