#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

//==============================================================================
/** The juce::Synthesiser behind one key zone of one velocity layer.

    Its voice stealing never allocates: JUCE 8.0.6 refills a heap list of
    candidates each time it steals, which a sampler does all the time, since a
    released voice stays busy until its recording ends. This one makes the same
    choice straight from the voices.

    It starts only the note-ons whose velocity lies in its layer's range. Every
    other message reaches it, so the notes it holds end as notes do. A note-on
    of another layer for a key it is still sounding (held, under a pedal or in
    its release) releases that note, as a note-on of its own would: a string
    struck again has one vibration, whichever layer plays it.
*/
class AllocationFreeSynthesiser  : public juce::Synthesiser
{
public:
    /** Note-ons with a normalised velocity above the first bound and up to the
        second start notes here. Message thread, before the synthesiser is used. */
    void setVelocityRange (float above, float upTo) noexcept   { velocityAbove = above; velocityUpTo = upTo; }

    /** True if a note-on with this normalised velocity starts its note here. Any thread. */
    bool startsNotesAt (float velocity) const noexcept   { return velocity > velocityAbove && velocity <= velocityUpTo; }

    /** True while any voice plays, its release tail included. Audio thread. */
    bool hasActiveVoice() const noexcept;

    /** Lets go of every key and pedal on every channel: held notes fade over
        their release, notes already fading go on as they were. Audio thread. */
    void letGoOfEverything();

    /** For a block in which nothing sounds here and no note starts: keeps what
        a later note reads when it starts (the sustain pedals, the pitch wheel)
        and the pedal handlers, without the per-event work of rendering. Gives
        the same state as renderNextBlock would. Audio thread. */
    void followWhileSilent (const juce::MidiBuffer& midi);

protected:
    void handleMidiEvent (const juce::MidiMessage&) override;

    juce::SynthesiserVoice* findVoiceToSteal (juce::SynthesiserSound* soundToPlay,
                                              int midiChannel, int midiNoteNumber) const override;

private:
    void releaseNoteStruckInAnotherLayer (int midiChannel, int midiNoteNumber);

    float velocityAbove = 0.0f, velocityUpTo = 1.0f;
};
