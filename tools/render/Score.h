#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

//==============================================================================
/** The MIDI to play: every track of a file merged into one list in seconds. */
struct Score
{
    juce::MidiMessageSequence events;   // channel and system-exclusive messages, timestamps in seconds
    double endSeconds = 0.0;            // the file's last event, end-of-track markers included
    int numNotes = 0;
    int mostNotesHeld = 0;              // the most notes sounding at once, as the MIDI asks for them

    /** Converts a file whose timestamps are still in ticks, honouring its tempo map. */
    static Score fromMidiFile (juce::MidiFile midi);

    /** Fails when the last event comes later than maxSeconds: a damaged delta time
        would otherwise render for hours. */
    juce::Result checkLength (double maxSeconds, const juce::String& source) const;

    /** Reads a Standard MIDI File; fails with a one-line message saying what is wrong with it,
        including timing that cannot be played (a time division or a tempo of 0). */
    static juce::Result load (const juce::File& file, Score& result);
};
