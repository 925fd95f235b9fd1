#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Kept apart from JUCE code because Xlib's macros clash with JUCE's names.

/** What a JUCE GUI application does for itself and a plain main() does not:
    Xlib thread support (the plug-in's copy of JUCE talks to X from its own
    thread too) and an X error handler that does not end the process.
    Call before anything else touches Xlib.
*/
void prepareXlibForHosting();

/** Reads back an area of an X window, with the windows inside it, as 0xAARRGGBB pixels. */
bool grabXWindowArea (unsigned long window, int x, int y, int width, int height,
                      std::vector<std::uint32_t>& pixels, std::string& error);
