/*
 * Provides two Xlib helpers for hosting a plug-in. prepareXlibForHosting enables Xlib threading
 * and installs a handler that ignores X errors. grabXWindowArea opens a separate display
 * connection and reads a window area through XGetImage under a temporary handler that records
 * errors. It then converts each pixel to 0xAARRGGBB with full alpha. lastXError is shared between
 * recordXError and grabXWindowArea.
 */
#include "X11Support.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace
{
    int lastXError = 0;

    // Without a window manager some window properties name atoms nobody has made;
    // JUCE applications shrug those errors off, and so does this host.
    int ignoreXError (Display*, XErrorEvent*)
    {
        return 0;
    }

    int recordXError (Display*, XErrorEvent* event)
    {
        lastXError = event->error_code;
        return 0;
    }

    // Counts the trailing zero bits, giving 0 for a zero mask.
    int shiftOf (unsigned long mask)
    {
        int shift = 0;

        while (mask != 0 && (mask & 1) == 0)
        {
            mask >>= 1;
            ++shift;
        }

        return shift;
    }

    // Scales a masked field to 0..255 with rounding. For a 5-bit mask, the value 16 gives (16 *
    // 255 + 15) / 31 = 132. An 8-bit field maps to itself.
    std::uint32_t channel (unsigned long pixel, unsigned long mask)
    {
        if (mask == 0)
            return 0;

        const auto value = (pixel & mask) >> shiftOf (mask);
        const auto maximum = mask >> shiftOf (mask);
        return (std::uint32_t) ((value * 255 + maximum / 2) / maximum);
    }
}

bool grabXWindowArea (unsigned long window, int x, int y, int width, int height,
                      std::vector<std::uint32_t>& pixels, std::string& error)
{
    // Our own connection: the window id is all that is shared with JUCE's.
    auto* display = XOpenDisplay (nullptr);

    if (display == nullptr)
    {
        error = "cannot open the X display";
        return false;
    }

    // A failed XGetImage would otherwise end the process in Xlib's default handler.
    lastXError = 0;
    auto* previousHandler = XSetErrorHandler (recordXError);
    auto* image = XGetImage (display, (Window) window, x, y, (unsigned int) width, (unsigned int) height, AllPlanes, ZPixmap);
    // XSync makes the server's reply, or its error, reach the handler before the handler is
    // restored and lastXError is read.
    XSync (display, False);
    XSetErrorHandler (previousHandler);

    if (image == nullptr || lastXError != 0)
    {
        if (image != nullptr)
            XDestroyImage (image);

        XCloseDisplay (display);
        error = "cannot read the window's pixels from the X server (X error " + std::to_string (lastXError) + ")";
        return false;
    }

    // Pixels are stored row after row from the top, width entries per row.
    pixels.resize ((size_t) width * (size_t) height);

    for (int row = 0; row < height; ++row)
    {
        for (int column = 0; column < width; ++column)
        {
            const auto pixel = XGetPixel (image, column, row);
            pixels[(size_t) row * (size_t) width + (size_t) column] = 0xff000000u
                                                                     | (channel (pixel, image->red_mask) << 16)
                                                                     | (channel (pixel, image->green_mask) << 8)
                                                                     | channel (pixel, image->blue_mask);
        }
    }

    XDestroyImage (image);
    XCloseDisplay (display);
    return true;
}

void prepareXlibForHosting()
{
    // XInitThreads has to be the first Xlib call.
    XInitThreads();
    XSetErrorHandler (ignoreXError);
}
