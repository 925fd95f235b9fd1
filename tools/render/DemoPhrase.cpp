#include "DemoPhrase.h"

namespace
{
    constexpr int ticksPerBeat = 480;

    struct PhraseNote
    {
        double beat, lengthInBeats;
        int note, velocity;
    };

    // Eb3 51, F3 53, Ab3 56, Bb3 58, C4 60, Eb4 63, F4 65 | Ab4 68, Bb4 70, C5 72, Eb5 75
    constexpr PhraseNote phrase[] =
    {
        // Soft opening in the low zone over a low Eb; the upper Eb arrives late, after a slide up from C.
        {  0.0,   4.0,   51,  64 },
        {  0.0,   1.5,   58,  76 },
        {  1.5,   0.625, 60,  70 },
        {  2.125, 1.875, 63,  84 },
        {  4.0,   0.75,  65,  78 },
        {  4.75,  0.25,  63,  70 },
        {  5.0,   1.0,   60,  74 },

        // Still soft, climbing across the split.
        {  6.0,   0.5,   63,  80 },
        {  6.5,   0.375, 65,  86 },
        {  6.875, 0.125, 63,  78 },
        {  7.0,   1.5,   68,  92 },
        {  8.5,   0.5,   70,  88 },
        {  9.0,   1.0,   72,  96 },

        // Loud: a quick flourish, a low Bb and the high Eb just after it (rolled, so the two attacks do not add up), then down into the low zone.
        { 10.0,   0.125, 70, 104 },
        { 10.125, 0.125, 72, 108 },
        { 10.25,  1.75,  58, 104 },
        { 10.5,   1.5,   75, 118 },
        { 12.0,   0.5,   72, 114 },
        { 12.5,   0.5,   70, 108 },
        { 13.0,   0.75,  68, 112 },
        { 13.75,  0.25,  70, 104 },
        { 14.0,   0.5,   68, 106 },
        { 14.5,   0.5,   65, 116 },
        { 15.0,   1.25,  63, 124 },

        // A breath, then a soft ending that slows down onto the low Eb and its octave.
        { 16.5,   1.0,   60,  72 },
        { 17.5,   0.375, 58,  66 },
        { 17.875, 0.125, 60,  62 },
        { 18.0,   1.0,   58,  70 },
        { 19.0,   0.5,   56,  66 },
        { 19.5,   0.25,  53,  60 },
        { 19.75,  3.25,  51,  80 },
        { 19.75,  3.25,  63,  70 },
    };

    struct TempoChange
    {
        double beat, beatsPerMinute;
    };

    constexpr TempoChange tempoMap[] = { { 0.0, 80.0 }, { 16.0, 64.0 }, { 19.0, 50.0 } };

    constexpr double endBeat = 23.5;

    double ticks (double beats)   { return std::round (beats * ticksPerBeat); }
}

juce::MidiFile createDemoPhrase()
{
    juce::MidiMessageSequence conductor;
    conductor.addEvent (juce::MidiMessage::textMetaEvent (3, "Brightfret demo: pyeongjo"), 0.0);
    conductor.addEvent (juce::MidiMessage::timeSignatureMetaEvent (4, 4), 0.0);

    for (const auto& change : tempoMap)
        conductor.addEvent (juce::MidiMessage::tempoMetaEvent ((int) std::round (60.0e6 / change.beatsPerMinute)),
                            ticks (change.beat));

    conductor.addEvent (juce::MidiMessage::endOfTrack(), ticks (endBeat));

    juce::MidiMessageSequence notes;
    notes.addEvent (juce::MidiMessage::textMetaEvent (3, "Gayageum"), 0.0);

    for (const auto& n : phrase)
    {
        // Released with the velocity it was struck with.
        const auto velocity = (juce::uint8) n.velocity;
        notes.addEvent (juce::MidiMessage::noteOn (1, n.note, velocity), ticks (n.beat));
        notes.addEvent (juce::MidiMessage::noteOff (1, n.note, velocity), ticks (n.beat + n.lengthInBeats));
    }

    notes.addEvent (juce::MidiMessage::endOfTrack(), ticks (endBeat));

    juce::MidiFile midi;
    midi.setTicksPerQuarterNote (ticksPerBeat);
    midi.addTrack (conductor);
    midi.addTrack (notes);
    return midi;
}
