/*
 * Opens the instrument's editor in a window of its own and turns the message loop by hand so the
 * plug-in paints. It grabs the window's pixels from the X server about every 250 ms until one grab
 * matches the previous one and shows at least minDistinctColours colours, then writes that grab as
 * a PNG. The window is destroyed before the editor is deleted. On builds other than Linux or BSD,
 * save fails straight away.
 */
#include "EditorSnapshot.h"

#if JUCE_LINUX || JUCE_BSD
 #include "X11Support.h"

// JUCE's Linux message loop step: render's JUCE is set up as the plug-in's,
// without modal loops (runDispatchLoopUntil), so it turns the loop itself.
namespace juce::detail { bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages); }
#endif

#include <set>

namespace
{
    // Counts no further than `enough`: with enough = 8, a picture holding thousands of colours
    // returns 8 as soon as the eighth new colour is seen. An empty vector returns 0.
    int countDistinctColours (const std::vector<std::uint32_t>& pixels, int enough)
    {
        std::set<std::uint32_t> colours;

        for (auto pixel : pixels)
            if (colours.insert (pixel).second && (int) colours.size() >= enough)
                break;

        return (int) colours.size();
    }

    // Pixels are row by row, so pixel (x, y) sits at index y * width + x, and the vector must hold
    // width * height values.
    juce::Result writePng (const std::vector<std::uint32_t>& pixels, int width, int height, const juce::File& target)
    {
        juce::Image image (juce::Image::RGB, width, height, false);

        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image.setPixelAt (x, y, juce::Colour (pixels[(size_t) y * (size_t) width + (size_t) x]));

        // Written to a temporary sibling first, so the target is replaced only by a complete PNG
        // and is left alone if any step fails.
        juce::TemporaryFile temp (target);
        bool written = false;

        if (auto stream = temp.getFile().createOutputStream(); stream != nullptr && stream->openedOk())
        {
            written = juce::PNGImageFormat().writeImageToStream (image, *stream);
            stream->flush();
            // The status is checked after flushing because some write errors only show up once
            // buffered bytes reach the file.
            written = written && stream->getStatus().wasOk();
        }

        if (! written || ! temp.overwriteTargetFileWithTemporary())
            return juce::Result::fail ("cannot write " + target.getFullPathName());

        return juce::Result::ok();
    }

   #if JUCE_LINUX || JUCE_BSD
    // Dispatches whatever is queued for the given time and sleeps 1 ms whenever the queue is
    // empty, so it does not spin at full speed.
    void dispatchMessagesFor (int milliseconds)
    {
        const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) milliseconds;

        while (juce::Time::getMillisecondCounter() < end)
            if (! juce::detail::dispatchNextMessageOnSystemQueue (true))
                juce::Thread::sleep (1);
    }
   #endif
}

juce::Result EditorSnapshot::save (juce::AudioPluginInstance& instrument, const juce::File& target,
                                   juce::Rectangle<int>& savedArea)
{
   #if JUCE_LINUX || JUCE_BSD
    // Checked before any editor is created, so a missing display gives a clear message instead of
    // a failure inside the windowing code.
    if (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isEmpty())
        return juce::Result::fail ("no X display to open the editor on: set DISPLAY or run under xvfb-run");

    if (! instrument.hasEditor())
        return juce::Result::fail (instrument.getName() + " has no editor");

    // Declared before the window, so the window lets go of it before it is deleted.
    std::unique_ptr<juce::AudioProcessorEditor> editor (instrument.createEditorIfNeeded());

    if (editor == nullptr)
        return juce::Result::fail ("cannot open the editor of " + instrument.getName());

    std::vector<std::uint32_t> pixels, previous;
    juce::Rectangle<int> area;
    // Holds the timeout message until a grab succeeds and clears it. A failed grab replaces it, so
    // a timeout reports the last grab error.
    juce::String problem = "the editor did not paint within " + juce::String (timeoutMilliseconds / 1000) + " s";

    {
        juce::DocumentWindow window (instrument.getName(), juce::Colours::black, 0, true);
        window.setUsingNativeTitleBar (true);
        // The window only borrows the editor; `editor` still owns and deletes it.
        window.setContentNonOwned (editor.get(), true);
        window.setTopLeftPosition (32, 32);
        window.setVisible (true);

        const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMilliseconds;

        // The plug-in paints from our message loop (it gets the host's run loop), so keep it turning.
        while (juce::Time::getMillisecondCounter() < deadline)
        {
            dispatchMessagesFor (250);

            auto* peer = window.getPeer();

            // There is no native window yet, so there is nothing to grab.
            if (peer == nullptr)
                continue;

            const auto scale = peer->getPlatformScaleFactor();
            // The editor's bounds in the peer's coordinates, turned into physical pixels: a
            // 400x300 editor at scale 2 gives an 800x600 area.
            area = (peer->getComponent().getLocalArea (editor.get(), editor->getLocalBounds()).toDouble() * scale).toNearestInt();

            std::string error;

            if (! grabXWindowArea ((unsigned long) (juce::pointer_sized_uint) peer->getNativeHandle(),
                                   area.getX(), area.getY(), area.getWidth(), area.getHeight(), pixels, error))
            {
                problem = error;
                continue;
            }

            // `previous` starts empty, so the first grab never passes: a picture is accepted only
            // after two matching grabs at least 250 ms apart.
            if (countDistinctColours (pixels, minDistinctColours) >= minDistinctColours && pixels == previous)
            {
                problem.clear();
                break;
            }

            previous = pixels;
        }

        // Detaches the editor so the window's destructor leaves it alone.
        window.clearContentComponent();
    }

    editor.reset();

    if (problem.isNotEmpty())
        return juce::Result::fail ("cannot photograph the editor of " + instrument.getName() + ": " + problem);

    // Set before the PNG is written, so it holds the grabbed size even if writing fails.
    savedArea = area;
    return writePng (pixels, area.getWidth(), area.getHeight(), target);
   #else
    juce::ignoreUnused (instrument, target, savedArea);
    return juce::Result::fail ("editor screenshots need X11 (Linux)");
   #endif
}
