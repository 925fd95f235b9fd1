#include "Score.h"

Score Score::fromMidiFile (juce::MidiFile midi)
{
    midi.convertTimestampTicksToSeconds();

    Score score;
    score.endSeconds = juce::jmax (0.0, midi.getLastTimestamp());

    for (int track = 0; track < midi.getNumTracks(); ++track)
        for (const auto* holder : *midi.getTrack (track))
            if (! holder->message.isMetaEvent())
                score.events.addEvent (holder->message);

    // Count per channel and key, so a note struck again before its release stays one held key.
    int held[16][128] = {};
    int numHeld = 0;

    for (const auto* holder : score.events)
    {
        const auto& message = holder->message;

        if (! message.isNoteOnOrOff())
            continue;

        auto& count = held[message.getChannel() - 1][message.getNoteNumber()];

        if (message.isNoteOn())
        {
            ++score.numNotes;

            if (count++ == 0)
                score.mostNotesHeld = juce::jmax (score.mostNotesHeld, ++numHeld);
        }
        else if (count > 0 && --count == 0)
        {
            --numHeld;
        }
    }

    return score;
}

juce::Result Score::load (const juce::File& file, Score& result)
{
    const auto path = file.getFullPathName();

    if (! file.exists())
        return juce::Result::fail ("no such MIDI file: " + path);

    if (file.isDirectory())
        return juce::Result::fail ("cannot read MIDI file " + path + ": it is a folder");

    juce::FileInputStream stream (file);

    if (stream.failedToOpen())
        return juce::Result::fail ("cannot read MIDI file " + path + ": " + stream.getStatus().getErrorMessage());

    char magic[4] = {};
    const bool hasHeader = stream.read (magic, 4) == 4 && std::memcmp (magic, "MThd", 4) == 0;

    if (! hasHeader)
        return juce::Result::fail (path + " is not a Standard MIDI File");

    stream.setPosition (0);
    juce::MidiFile midi;

    if (! midi.readFrom (stream))
        return juce::Result::fail (path + " is a damaged Standard MIDI File (truncated or malformed)");

    result = fromMidiFile (std::move (midi));
    return juce::Result::ok();
}
