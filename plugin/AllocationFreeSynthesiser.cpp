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

void AllocationFreeSynthesiser::letGoOfEverything()
{
    const juce::ScopedLock sl (lock);

    for (auto* voice : voices)
    {
        if (voice->isVoiceActive() && ! voice->isPlayingButReleased())
        {
            voice->setKeyDown (false);
            voice->setSustainPedalDown (false);
            voice->setSostenutoPedalDown (false);
            stopVoice (voice, 1.0f, true);
        }
    }

    // The sostenuto pedal lives only in the voices, cleared above. The sustain
    // pedals' record goes only through a pedal-up, which would start every
    // fading note's release over: they look held to it for that moment.
    for (auto* voice : voices)
        if (voice->isVoiceActive())
            voice->setKeyDown (true);

    for (int channel = 1; channel <= 16; ++channel)
    {
        handleSustainPedal (channel, false);
        handleSoftPedal (channel, false);
    }

    for (auto* voice : voices)
        if (voice->isVoiceActive())
            voice->setKeyDown (false);
}

void AllocationFreeSynthesiser::followWhileSilent (const juce::MidiBuffer& midi)
{
    // Idle voices play no channel, so JUCE's per-voice loops for controllers,
    // the pitch wheel, pressure and note-offs would find nothing to do; the
    // block only needs the state that outlasts it, in the order JUCE keeps it.
    jassert (! hasActiveVoice());
    const juce::ScopedLock sl (lock);

    for (const auto event : midi)
    {
        if (event.numBytes < 3)
            continue;

        const auto* data = event.data;
        const int type = data[0] & 0xf0;
        const int channel = (data[0] & 0x0f) + 1;

        if (type == 0xe0)
        {
            lastPitchWheelValues[channel - 1] = data[1] | (data[2] << 7);
        }
        else if (type == 0xb0)
        {
            switch (data[1])
            {
                case 120:
                case 123:  allNotesOff (channel, true); break;
                case 0x40: handleSustainPedal   (channel, data[2] >= 64); break;
                case 0x42: handleSostenutoPedal (channel, data[2] >= 64); break;
                case 0x43: handleSoftPedal      (channel, data[2] >= 64); break;
                default:   break;
            }
        }
    }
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
