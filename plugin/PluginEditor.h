#pragma once

#include <juce_audio_utils/juce_audio_utils.h>
#include "PluginProcessor.h"

//==============================================================================
/** The plug-in window: background picture, on-screen keyboard, program
    selector and a short status text.
*/
class NewProjectAudioProcessorEditor  : public juce::AudioProcessorEditor,
                                        public juce::MidiKeyboardState::Listener,
                                        public juce::ComboBox::Listener
{
public:
    explicit NewProjectAudioProcessorEditor (NewProjectAudioProcessor&);
    ~NewProjectAudioProcessorEditor() override;

    //==============================================================================
    void paint (juce::Graphics&) override;
    void resized() override;

    void handleNoteOn (juce::MidiKeyboardState* source, int midiChannel, int midiNoteNumber, float velocity) override;
    void handleNoteOff (juce::MidiKeyboardState* source, int midiChannel, int midiNoteNumber, float velocity) override;

    void comboBoxChanged (juce::ComboBox* box) override;

    /** The four lines drawn over the picture; the first one is empty. */
    juce::String getStatusText() const;

private:
    NewProjectAudioProcessor& ownerProcessor;

    juce::MidiKeyboardState keyboardState;
    juce::MidiKeyboardComponent keyboardComponent { keyboardState, juce::MidiKeyboardComponent::horizontalKeyboard };

    int displayedNoteNumber = 60;
    juce::Image backgroundImage;
    juce::ComboBox programBox;
    float displayedVelocity = 0.0f;

    // The audio thread never calls the editor: it counts repaint requests, and
    // this timer looks at the count and the program number on the message thread.
    void repaintIfProcessorChanged();
    juce::uint32 seenRepaintRequests = 0;
    int shownProgramNumber = 0;
    juce::TimedCallback processorPoll { [this] { repaintIfProcessorChanged(); } };   // last: stops first

    friend struct EditorTestAccess;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (NewProjectAudioProcessorEditor)
};
