/*
 * Loads a Standard MIDI File into a Score. load first checks the header and timing fields itself
 * and rejects timing that cannot be played, then parses the file with juce::MidiFile and rejects
 * zero tempos. fromMidiFile then merges all tracks into one list timed in seconds and counts the
 * notes and the largest number held at once. load assigns result only when it succeeds.
 */
#include "Score.h"

#include <cmath>

Score Score::fromMidiFile (juce::MidiFile midi)
{
    // The conversion must come before getLastTimestamp so that endSeconds is in seconds. jmax
    // keeps endSeconds from going negative.
    midi.convertTimestampTicksToSeconds();

    Score score;
    score.endSeconds = juce::jmax (0.0, midi.getLastTimestamp());

    // Meta events are dropped after they have shaped the timestamps. endSeconds was taken
    // beforehand, so an end-of-track marker still sets it.
    for (int track = 0; track < midi.getNumTracks(); ++track)
        for (const auto* holder : *midi.getTrack (track))
            if (! holder->message.isMetaEvent())
                score.events.addEvent (holder->message);

    // Count per channel and key, so a note struck again before its release stays one held key.
    int held[16][128] = {};
    int numHeld = 0;

    // Traced for one key on one channel, the sequence on, on, off, off gives counts 1, 2, 1, 0.
    // numHeld rises once and falls once, while numNotes becomes 2. Note-offs without a matching
    // note-on are ignored.
    for (const auto* holder : score.events)
    {
        const auto& message = holder->message;

        if (! message.isNoteOnOrOff())
            continue;

        // getChannel is 1 to 16, hence the minus one.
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

juce::Result Score::checkLength (double maxSeconds, const juce::String& source) const
{
    // isfinite also turns away NaN and infinite end times.
    if (std::isfinite (endSeconds) && endSeconds <= maxSeconds)
        return juce::Result::ok();

    return juce::Result::fail (source + " has its last event at " + juce::String (endSeconds, 1) + " s, beyond the limit of "
                               + juce::String (maxSeconds, 1) + " s (--max-length raises it)");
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

    // "MThd", the header length, format, number of tracks, then the time division.
    juce::uint8 header[14] = {};
    // Reading the tag separately lets a file that is not MIDI be told apart from a truncated one.
    const bool hasHeader = stream.read (header, 4) == 4 && std::memcmp (header, "MThd", 4) == 0;

    if (! hasHeader)
        return juce::Result::fail (path + " is not a Standard MIDI File");

    if (stream.read (header + 4, 10) != 10)
        return juce::Result::fail (path + " is a damaged Standard MIDI File (truncated or malformed)");

    // JUCE reads a division of 0 and turns every tick into seconds of audio.
    const int division = (header[12] << 8) | header[13];

    if (division == 0)
        return juce::Result::fail (path + " has an impossible time division of 0 ticks per quarter note");

    if ((division & 0x8000) != 0)
    {
        // The high byte holds the frame rate negated in two's complement. For example, 0xE7 gives
        // 256 - 231 = 25.
        const int framesPerSecond = 256 - header[12];

        if ((framesPerSecond != 24 && framesPerSecond != 25 && framesPerSecond != 29 && framesPerSecond != 30)
             || header[13] == 0)
            return juce::Result::fail (path + " has an impossible SMPTE time division of " + juce::String (framesPerSecond)
                                       + " frames per second and " + juce::String ((int) header[13]) + " ticks per frame");
    }

    // Rewinds so JUCE parses from the header.
    stream.setPosition (0);
    juce::MidiFile midi;

    if (! midi.readFrom (stream))
        return juce::Result::fail (path + " is a damaged Standard MIDI File (truncated or malformed)");

    // Timestamps are still in ticks here, which is why the message reports a tick.
    for (int track = 0; track < midi.getNumTracks(); ++track)
        for (const auto* holder : *midi.getTrack (track))
            if (holder->message.isTempoMetaEvent() && ! (holder->message.getTempoSecondsPerQuarterNote() > 0.0))
                return juce::Result::fail (path + " has an impossible tempo of 0 (track " + juce::String (track + 1)
                                           + ", tick " + juce::String ((juce::int64) holder->message.getTimeStamp()) + ")");

    result = fromMidiFile (std::move (midi));
    return juce::Result::ok();
}
