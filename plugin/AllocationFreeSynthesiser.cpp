#include "AllocationFreeSynthesiser.h"

void AllocationFreeSynthesiser::handleMidiEvent (const juce::MidiMessage& message)
{
    // isNoteOn() is false for velocity 0, which is a note-off and always gets through.
    if (message.isNoteOn() && ! startsNotesAt (message.getFloatVelocity()))
    {
        releaseNoteStruckInAnotherLayer (message.getChannel(), message.getNoteNumber());
        return;
    }

    Synthesiser::handleMidiEvent (message);
}

void AllocationFreeSynthesiser::releaseNoteStruckInAnotherLayer (int midiChannel, int midiNoteNumber)
{
    // What Synthesiser::noteOn does to a key struck again, pedals or not. The
    // caller, renderNextBlock, holds the lock.
    for (auto* voice : voices)
        if (voice->getCurrentlyPlayingNote() == midiNoteNumber && voice->isPlayingChannel (midiChannel))
            stopVoice (voice, 1.0f, true);
}

bool AllocationFreeSynthesiser::hasActiveVoice() const noexcept
{
    for (auto* voice : voices)
        if (voice->isVoiceActive())
            return true;

    return false;
}

//==============================================================================
juce::SynthesiserVoice* AllocationFreeSynthesiser::findVoiceToSteal (juce::SynthesiserSound* soundToPlay,
                                                                     int, int midiNoteNumber) const
{
    // JUCE's preferences: the lowest and the highest note still held are kept
    // if possible; otherwise the oldest voice of the same note goes first, then
    // the oldest released one, the oldest without a key down, the oldest at all.
    juce::SynthesiserVoice* low = nullptr;
    juce::SynthesiserVoice* top = nullptr;

    for (auto* voice : voices)
    {
        if (! voice->canPlaySound (soundToPlay) || voice->isPlayingButReleased())
            continue;

        const int note = voice->getCurrentlyPlayingNote();

        if (low == nullptr || note < low->getCurrentlyPlayingNote())
            low = voice;

        if (top == nullptr || note > top->getCurrentlyPlayingNote())
            top = voice;
    }

    if (top == low)
        top = nullptr;

    const auto oldestWhere = [&] (auto&& wanted)
    {
        juce::SynthesiserVoice* oldest = nullptr;

        for (auto* voice : voices)
            if (voice->canPlaySound (soundToPlay) && wanted (voice)
                 && (oldest == nullptr || voice->wasStartedBefore (*oldest)))
                oldest = voice;

        return oldest;
    };

    const auto isUnprotected = [&] (juce::SynthesiserVoice* v) { return v != low && v != top; };

    if (auto* v = oldestWhere ([&] (auto* voice) { return voice->getCurrentlyPlayingNote() == midiNoteNumber; }))
        return v;

    if (auto* v = oldestWhere ([&] (auto* voice) { return isUnprotected (voice) && voice->isPlayingButReleased(); }))
        return v;

    if (auto* v = oldestWhere ([&] (auto* voice) { return isUnprotected (voice) && ! voice->isKeyDown(); }))
        return v;

    if (auto* v = oldestWhere (isUnprotected))
        return v;

    return top != nullptr ? top : low;
}
