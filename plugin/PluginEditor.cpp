/*
 * Draws the plug-in window and passes what the user does to the processor: on-screen key presses
 * and releases become note messages through handleUIEvent, and a program choice becomes a program
 * change on channel 1. The audio thread never calls the editor; a 30 Hz timer compares the
 * processor's repaint-request count and program number with the last values seen, and repaints
 * when either has moved. paint lays the background picture, then the status text twice, shadow
 * first.
 */
#include "PluginEditor.h"
#include "BinaryData.h"

#include <cmath>

#ifndef QUILLMARK_EDITOR_READS_LAST_VELOCITY
 // On by default, so the window opens with the processor's last velocity; defined as 0, the status
 // shows 0.
 #define QUILLMARK_EDITOR_READS_LAST_VELOCITY 1
#endif

namespace
{
    constexpr int numPrograms = 128;
    constexpr float statusFontHeight = 15.0f;
    constexpr int processorPollHz = 30;   // a repaint follows a note-on within 33 ms
    const juce::Rectangle<int> statusArea { 14, 8, 372, 96 };   // above the keyboard at y 110
}

//==============================================================================
NewProjectAudioProcessorEditor::NewProjectAudioProcessorEditor (NewProjectAudioProcessor& p)
    : AudioProcessorEditor (&p), ownerProcessor (p)
{
    addAndMakeVisible (keyboardComponent);
    addAndMakeVisible (programBox);
    keyboardState.addListener (this);
    programBox.addListener (this);

    // Item id n selects program n - 1, and the item says so.
    for (int id = 1; id <= numPrograms; ++id)
        programBox.addItem ("Program " + juce::String (id - 1), id);

    programBox.setTextWhenNothingSelected ("Choose a program");

    // If these bytes do not decode, the image is invalid and paint skips it.
    backgroundImage = juce::ImageCache::getFromMemory (BinaryData::temp_binary_data_4,
                                                       BinaryData::temp_binary_data_4Size);

    setSize (400, 300);

   #if QUILLMARK_EDITOR_READS_LAST_VELOCITY
    displayedVelocity = ownerProcessor.lastVelocity.load (std::memory_order_relaxed);
   #endif

    // Starting from the current values keeps the first timer tick from repainting for requests
    // made before the window opened.
    seenRepaintRequests = ownerProcessor.getRepaintRequestCount();
    shownProgramNumber = ownerProcessor.programNumber.load (std::memory_order_relaxed);
    processorPoll.startTimerHz (processorPollHz);
}

NewProjectAudioProcessorEditor::~NewProjectAudioProcessorEditor()
{
    processorPoll.stopTimer();
    // The keyboard state is a member, so the listener goes before that member is destroyed.
    keyboardState.removeListener (this);
}

//==============================================================================
juce::String NewProjectAudioProcessorEditor::getStatusText() const
{
    // Halves round away from zero: 62.5 shows 63, where juce::roundToInt gives 62.
    const auto velocity = (int) std::round (displayedVelocity * 127.0f);

    // The program line reads the processor at paint time, not a copy kept here.
    return "\nMIDI Note Number (Editor): " + juce::String (displayedNoteNumber)
         + "\nMIDI Velocity: " + juce::String (velocity)
         + "\nMIDI Program Number: " + juce::String (ownerProcessor.programNumber.load (std::memory_order_relaxed));
}

void NewProjectAudioProcessorEditor::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));

    if (backgroundImage.isValid())
        g.drawImage (backgroundImage, getLocalBounds().toFloat(), juce::RectanglePlacement::stretchToFit);

    const auto text = getStatusText();
    // drawMultiLineText takes the first line's baseline: 8 + 15 = 23, and that first line is the
    // empty one.
    const int baseline = statusArea.getY() + (int) statusFontHeight;
    g.setFont (statusFontHeight);

    // A soft shadow keeps the white text readable over any part of the picture.
    g.setColour (juce::Colours::black.withAlpha (0.75f));
    // One pixel right and down from the white text drawn next.
    g.drawMultiLineText (text, statusArea.getX() + 1, baseline + 1, statusArea.getWidth());

    g.setColour (juce::Colours::white);
    g.drawMultiLineText (text, statusArea.getX(), baseline, statusArea.getWidth());
}

void NewProjectAudioProcessorEditor::resized()
{
    // Keyboard at y 110 to 210, selector at 220 to 250, both inside the 300-pixel height.
    keyboardComponent.setBounds (10, 110, getWidth() - 20, 100);
    programBox.setBounds (10, 220, getWidth() - 20, 30);
    repaint();
}

void NewProjectAudioProcessorEditor::repaintIfProcessorChanged()
{
    // A host program change marks nothing, so the program number is watched too.
    const auto requests = ownerProcessor.getRepaintRequestCount();
    const int program = ownerProcessor.programNumber.load (std::memory_order_relaxed);

    if (requests == seenRepaintRequests && program == shownProgramNumber)
        return;

    seenRepaintRequests = requests;
    shownProgramNumber = program;
    repaint();
}

//==============================================================================
void NewProjectAudioProcessorEditor::handleNoteOn (juce::MidiKeyboardState*, int, int midiNoteNumber, float velocity)
{
    displayedNoteNumber = midiNoteNumber;
    // Repaints at once rather than waiting up to 33 ms for the poll.
    repaint();
    ownerProcessor.handleUIEvent (midiNoteNumber, velocity);
}

void NewProjectAudioProcessorEditor::handleNoteOff (juce::MidiKeyboardState*, int, int midiNoteNumber, float)
{
    // Velocity 0 makes handleUIEvent queue a note-off.
    ownerProcessor.handleUIEvent (midiNoteNumber, 0.0f);
}

void NewProjectAudioProcessorEditor::comboBoxChanged (juce::ComboBox* box)
{
    if (box != &programBox)
        return;

    const int id = programBox.getSelectedId();

    // Id 0 means nothing is selected, which selects no program.
    if (id < 1 || id > numPrograms)
        return;

    // handleUIEvent stores the number itself: a program change is no note message, so nothing is
    // queued for the audio thread.
    ownerProcessor.handleUIEvent (juce::MidiMessage::programChange (1, id - 1));
}
