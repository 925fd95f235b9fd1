#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** A short phrase in the pyeongjo mode (Eb F Ab Bb C), about twenty seconds:
    a soft opening low down, a climb across the key-zone split at note 67, a
    loud ornamented climax and a soft ending that slows down. Each passage
    keeps to one velocity layer, release velocities included, because the
    instrument picks its layer from the last message of every block.

    Timestamps are in ticks; the first track carries the tempo map.
*/
juce::MidiFile createDemoPhrase();
