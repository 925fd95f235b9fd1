#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

//==============================================================================
/** The juce::Synthesiser behind one key zone of one velocity layer.

    Its voice stealing never allocates: JUCE 8.0.6 refills a heap list of
    candidates each time it steals, which a sampler does all the time, since a
    released voice stays busy until its recording ends. This one makes the same
    choice straight from the voices.

    New notes can be shut out while the notes already sounding play on: a layer
    that is not chosen for a block still gets the block's note-offs, pedals and
    controllers, so its notes end as notes do, but it starts none.
*/
class AllocationFreeSynthesiser  : public juce::Synthesiser
{
public:
    /** Audio thread, between blocks. */
    void setAcceptsNewNotes (bool shouldAccept) noexcept   { acceptsNewNotes = shouldAccept; }
    bool isAcceptingNewNotes() const noexcept              { return acceptsNewNotes; }

    /** True while any voice plays, its release tail included. */
    bool hasActiveVoice() const noexcept;

protected:
    void handleMidiEvent (const juce::MidiMessage&) override;

    juce::SynthesiserVoice* findVoiceToSteal (juce::SynthesiserSound* soundToPlay,
                                              int midiChannel, int midiNoteNumber) const override;

private:
    bool acceptsNewNotes = true;
};
