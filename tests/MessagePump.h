#pragma once

#include <juce_events/juce_events.h>

// JUCE's Linux message loop step; modal loops (runDispatchLoopUntil) are off in
// plug-in builds, so tests dispatch the pending messages themselves.
namespace juce::detail { bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages); }

/** Runs every message posted to this (the message) thread so far. */
inline void pumpMessages()
{
    for (int guard = 0; guard < 100000 && juce::detail::dispatchNextMessageOnSystemQueue (true); ++guard) {}
}
