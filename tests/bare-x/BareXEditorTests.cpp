// The plug-in's editor opened by a host on an X server that no window manager
// has ever touched (xvfb-run starts none), with Xlib's default error handler:
// any X error the plug-in causes ends this process, as it ends such a host.
// Minimal desktops, kiosks and build machines run plug-ins like this.
//
// Each test opens the editor in a window of ours, pumps it as a host does,
// checks that it appears there at its size and paints the picture and the
// keyboard, and closes it again. Run one test per fresh X server.

#include "Lv2Host.h"
#include "Vst3Host.h"

#include "pluginterfaces/gui/iplugview.h"

#include <gtest/gtest.h>
#include <lv2/instance-access/instance-access.h>
#include <lv2/ui/ui.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <dlfcn.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <set>
#include <thread>

namespace
{
    // The size of the host window, and the size the editor's window must report.
    constexpr int editorWidth = 400, editorHeight = 300;

    /** Our connection, our host window, and proof that the server is bare. */
    struct BareDisplay
    {
        // If no display can be opened, display stays null and no window is made; each test checks
        // this first, and the destructor then skips cleanup.
        BareDisplay()
        {
            display = XOpenDisplay (nullptr);

            if (display == nullptr)
                return;

            // Xlib's own handler: prints the error and exits.
            XSetErrorHandler (nullptr);

            // A borderless child of the root at the editor's size; mapping and syncing it makes
            // the server know it before the plug-in puts its own window inside it.
            window = XCreateSimpleWindow (display, DefaultRootWindow (display), 0, 0, editorWidth, editorHeight, 0, 0, 0);
            XMapWindow (display, window);
            XSync (display, False);
        }

        ~BareDisplay()
        {
            if (display == nullptr)
                return;

            XDestroyWindow (display, window);
            XCloseDisplay (display);
        }

        /** No window manager has run here: not even WM_PROTOCOLS exists yet. */
        bool untouchedByAnyWindowManager() const
        {
            // With only_if_exists set to True, XInternAtom returns None for an atom that no client
            // has interned yet.
            return XInternAtom (display, "WM_PROTOCOLS", True) == None
                && XInternAtom (display, "_NET_SUPPORTING_WM_CHECK", True) == None;
        }

        // editor stays 0 when no viewable descendant is found; colours counts the distinct pixel
        // values sampled.
        struct Seen { Window editor = 0; int width = 0, height = 0; size_t colours = 0; };

        /** The editor's window among ours' descendants, and how many colours it shows. */
        Seen look() const
        {
            Seen seen;
            findViewable (window, seen.editor);

            if (seen.editor == 0)
                return seen;

            XWindowAttributes attributes {};
            XGetWindowAttributes (display, seen.editor, &attributes);
            seen.width = attributes.width;
            seen.height = attributes.height;

            // If XGetImage returns null, colours stays 0 and the window counts as unpainted.
            if (auto* image = XGetImage (display, seen.editor, 0, 0, (unsigned) seen.width, (unsigned) seen.height, AllPlanes, ZPixmap))
            {
                std::set<unsigned long> colours;

                // Every second pixel in each direction: a 400x300 window gives 200 * 150 = 30000
                // samples.
                for (int y = 0; y < seen.height; y += 2)
                    for (int x = 0; x < seen.width; x += 2)
                        colours.insert (XGetPixel (image, x, y));

                seen.colours = colours.size();
                XDestroyImage (image);
            }

            return seen;
        }

        /** Pumps the editor until it shows a painted picture, for at most ten seconds. */
        Seen pumpUntilDrawn (const std::function<void()>& pump) const
        {
            // If the deadline passes before enough colours show, the loop just ends; the final
            // look() below decides, and expectEditorShown reports the failure.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);
            Seen seen;

            while (std::chrono::steady_clock::now() < deadline)
            {
                pump();
                XSync (display, False);
                seen = look();

                if (seen.colours >= minimumColours)
                    break;
            }

            // A few more rounds, so that the paint is whole and not half-way.
            for (int i = 0; i < 10; ++i)
                pump();

            // A fresh look after the extra rounds rather than the one taken in the loop.
            return look();
        }

        // The stretched picture alone has hundreds; a blank or one-colour window has one.
        static constexpr size_t minimumColours = 64;

        Display* display = nullptr;
        Window window = 0;

    private:
        // Depth first: a child that is viewable and larger than 1x1 is taken without searching
        // inside it; any other child is searched into, and the found == 0 test stops the walk at
        // the first hit.
        void findViewable (Window parent, Window& found) const
        {
            Window root = 0, ignored = 0, *children = nullptr;
            unsigned int count = 0;

            // XQueryTree returns 0 on failure, and this branch is then skipped.
            if (XQueryTree (display, parent, &root, &ignored, &children, &count) == 0)
                return;

            for (unsigned int i = 0; i < count && found == 0; ++i)
            {
                XWindowAttributes attributes {};

                if (XGetWindowAttributes (display, children[i], &attributes) != 0 && attributes.map_state == IsViewable
                     && attributes.width > 1 && attributes.height > 1)
                    found = children[i];
                else
                    findViewable (children[i], found);
            }

            if (children != nullptr)
                XFree (children);
        }
    };

    // On a missing window the ASSERT returns from this helper only, which skips the size and
    // colour checks; the calling test goes on.
    void expectEditorShown (const BareDisplay::Seen& seen)
    {
        std::printf ("editor window %dx%d showing %zu colours\n", seen.width, seen.height, seen.colours);
        ASSERT_NE (seen.editor, 0u) << "no editor window appeared in the host's window";
        EXPECT_EQ (seen.width, editorWidth);
        EXPECT_EQ (seen.height, editorHeight);
        EXPECT_GE (seen.colours, BareDisplay::minimumColours) << "the editor's window shows nothing painted";
    }

    //==============================================================================
    using namespace Steinberg;
}

// The IDs of the two host interfaces this test offers (the SDK's own
// definitions of them live in sources this test does not build).
namespace Steinberg
{
    // Defines the interface ID's storage in this translation unit for the two interfaces HostFrame
    // implements.
    DEF_CLASS_IID (IPlugFrame)
    namespace Linux { DEF_CLASS_IID (IRunLoop) }
}

namespace
{
    using namespace Steinberg;

    /** The plug frame and the Linux run loop a VST3 host gives a view. */
    class HostFrame final : public vst3host::HostObject<IPlugFrame, Linux::IRunLoop>
    {
    public:
        // Passes the plug-in's requested size straight back to its view, so every resize is
        // accepted as asked.
        tresult PLUGIN_API resizeView (IPlugView* view, ViewRect* size) override
        {
            return view->onSize (size);
        }

        // Kept in registration order; runOnce polls their descriptors in the same order and maps
        // results back by index.
        tresult PLUGIN_API registerEventHandler (Linux::IEventHandler* handler, Linux::FileDescriptor fd) override
        {
            fdHandlers.push_back ({ handler, fd });
            return kResultOk;
        }

        // Removes each entry of this handler, whatever descriptor it was registered with.
        tresult PLUGIN_API unregisterEventHandler (Linux::IEventHandler* handler) override
        {
            fdHandlers.erase (std::remove_if (fdHandlers.begin(), fdHandlers.end(),
                                              [handler] (const auto& h) { return h.handler == handler; }),
                              fdHandlers.end());
            return kResultOk;
        }

        tresult PLUGIN_API registerTimer (Linux::ITimerHandler* handler, Linux::TimerInterval milliseconds) override
        {
            // An interval of 0 becomes 1 ms; the first call comes one interval after registration.
            timers.push_back ({ handler, std::chrono::milliseconds (std::max<Linux::TimerInterval> (milliseconds, 1)),
                                std::chrono::steady_clock::now() });
            return kResultOk;
        }

        tresult PLUGIN_API unregisterTimer (Linux::ITimerHandler* handler) override
        {
            timers.erase (std::remove_if (timers.begin(), timers.end(),
                                          [handler] (const auto& t) { return t.handler == handler; }),
                          timers.end());
            return kResultOk;
        }

        /** One round of the host's loop: ready descriptors, then due timers. */
        void runOnce()
        {
            std::vector<pollfd> fds;

            for (const auto& h : fdHandlers)
                fds.push_back ({ h.fd, POLLIN, 0 });

            // Waits up to 10 ms; with no descriptors registered, this round only waits out the
            // timeout, which paces the loop.
            poll (fds.data(), fds.size(), 10);

            // A copy, so a handler that registers or unregisters during onFDIsSet cannot shift the
            // entries that line up with fds by index.
            const auto readyHandlers = fdHandlers;

            for (size_t i = 0; i < fds.size(); ++i)
                if ((fds[i].revents & POLLIN) != 0)
                    readyHandlers[i].handler->onFDIsSet (readyHandlers[i].fd);

            const auto now = std::chrono::steady_clock::now();

            // Runs over a copy so onTimer may change the list; the new time is then written to the
            // live entries with the same handler, and a timer removed during its own call is left
            // alone.
            for (const auto& t : std::vector<Timer> (timers))
            {
                if (now - t.last >= t.interval)
                {
                    t.handler->onTimer();

                    for (auto& live : timers)
                        if (live.handler == t.handler)
                            live.last = now;
                }
            }
        }

    private:
        struct FdHandler { Linux::IEventHandler* handler; Linux::FileDescriptor fd; };
        struct Timer { Linux::ITimerHandler* handler; std::chrono::milliseconds interval; std::chrono::steady_clock::time_point last; };
        std::vector<FdHandler> fdHandlers;
        std::vector<Timer> timers;
    };

    //==============================================================================
    /** Brightfret.so opened for its UI, as suil opens it for a host. */
    const LV2UI_Descriptor* findX11Ui (std::string& bundlePath)
    {
        // Walks the plug-in's UIs, skips any that is not an X11 UI, loads its binary and asks
        // lv2ui_descriptor for index 0, 1, ... until it returns null or gives a descriptor whose
        // URI matches. No module is closed, so the pointers in the returned descriptor stay
        // usable.
        auto& w = lv2host::World::get();
        LilvUIs* uis = lilv_plugin_get_uis (w.plugin);
        LilvNode* x11Ui = lilv_new_uri (w.world, LV2_UI__X11UI);
        const LV2UI_Descriptor* found = nullptr;

        LILV_FOREACH (uis, i, uis)
        {
            const LilvUI* ui = lilv_uis_get (uis, i);

            if (! lilv_ui_is_a (ui, x11Ui))
                continue;

            // lilv_file_uri_parse returns new strings, freed with lilv_free once bundlePath has
            // its copy and dlopen has run.
            char* binary = lilv_file_uri_parse (lilv_node_as_uri (lilv_ui_get_binary_uri (ui)), nullptr);
            char* bundle = lilv_file_uri_parse (lilv_node_as_uri (lilv_ui_get_bundle_uri (ui)), nullptr);
            bundlePath = bundle;
            void* module = dlopen (binary, RTLD_NOW);
            lilv_free (binary);
            lilv_free (bundle);

            auto descriptorFunction = module != nullptr ? (LV2UI_DescriptorFunction) dlsym (module, "lv2ui_descriptor") : nullptr;
            const auto uiUri = std::string (lilv_node_as_uri (lilv_ui_get_uri (ui)));

            // A binary that failed to load, or one without the symbol, leaves descriptorFunction
            // null and this loop is skipped.
            for (uint32_t index = 0; descriptorFunction != nullptr && found == nullptr; ++index)
            {
                const auto* descriptor = descriptorFunction (index);

                if (descriptor == nullptr)
                    break;

                if (uiUri == descriptor->URI)
                    found = descriptor;
            }
        }

        lilv_node_free (x11Ui);
        lilv_uis_free (uis);
        return found;
    }
}

//==============================================================================
TEST (EditorOnABareXServer, Vst3EditorOpensDrawsAndClosesWithXlibsDefaultErrorHandler)
{
    BareDisplay x;
    ASSERT_NE (x.display, nullptr) << "no X display: run under xvfb-run";
    // Stops early instead of passing on a server where a window manager has already run.
    ASSERT_TRUE (x.untouchedByAnyWindowManager()) << "this X server has seen a window manager: the test proves nothing here";

    // The inner scope destroys instance and handler before the module is unloaded.
    vst3host::PluginModule::load();
    {
        vst3host::ComponentHandler handler;
        vst3host::PluginInstance instance (vst3host::PluginModule::get().host, handler);

        // owned() takes over the reference that createView returns, so clearing view later
        // releases it.
        IPtr<IPlugView> view = owned (instance.controller->createView (Vst::ViewType::kEditor));
        ASSERT_NE (view, nullptr);
        ASSERT_EQ (view->isPlatformTypeSupported (kPlatformTypeX11EmbedWindowID), kResultTrue);

        HostFrame frame;
        ASSERT_EQ (view->setFrame (&frame), kResultOk);
        // The X window ID is passed in place of a pointer, as the X11 embed platform type expects.
        ASSERT_EQ (view->attached (reinterpret_cast<void*> (x.window), kPlatformTypeX11EmbedWindowID), kResultOk);

        expectEditorShown (x.pumpUntilDrawn ([&] { frame.runOnce(); }));

        // removed() is called before the frame is cleared and the view released; the rounds after
        // that let the plug-in finish closing its window before the check.
        EXPECT_EQ (view->removed(), kResultOk);
        view->setFrame (nullptr);
        view = nullptr;

        for (int i = 0; i < 5; ++i)
            frame.runOnce();

        EXPECT_EQ (x.look().editor, 0u) << "the editor's window outlived its view";
    }
    vst3host::PluginModule::unload();
}

TEST (EditorOnABareXServer, Lv2UiOpensDrawsAndClosesWithXlibsDefaultErrorHandler)
{
    BareDisplay x;
    ASSERT_NE (x.display, nullptr) << "no X display: run under xvfb-run";
    ASSERT_TRUE (x.untouchedByAnyWindowManager()) << "this X server has seen a window manager: the test proves nothing here";

    // 48 kHz with 512-sample blocks, activated before the UI opens, because instance access gives
    // the UI plugin.handle().
    lv2host::Instance plugin (48000.0, 512);
    plugin.activate();

    std::string bundlePath;
    const auto* descriptor = findX11Ui (bundlePath);
    ASSERT_NE (descriptor, nullptr) << "the bundle offers no X11 UI with an lv2ui_descriptor";

    auto& urids = lv2host::World::get().urids;
    float scaleFactor = 1.0f;
    const auto atomFloat = urids.map (LV2_ATOM__Float);
    // A scale factor of 1 as a float, followed by the all-zero entry that ends the options list.
    LV2_Options_Option options[] { { LV2_OPTIONS_INSTANCE, 0, urids.map (LV2_UI__scaleFactor), sizeof (float), atomFloat, &scaleFactor },
                                   { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr } };

    const LV2_Feature mapFeature { LV2_URID__map, &urids.mapFeature };
    const LV2_Feature parentFeature { LV2_UI__parent, reinterpret_cast<void*> (x.window) };
    const LV2_Feature instanceFeature { LV2_INSTANCE_ACCESS_URI, plugin.handle() };
    // Null data: this feature only tells the UI that the host will call its idle interface.
    const LV2_Feature idleFeature { LV2_UI__idleInterface, nullptr };
    const LV2_Feature optionsFeature { LV2_OPTIONS__options, options };
    const LV2_Feature* features[] { &mapFeature, &parentFeature, &instanceFeature, &idleFeature, &optionsFeature, nullptr };

    LV2UI_Widget widget = nullptr;
    // The write function does nothing, so whatever the UI sends back goes nowhere.
    auto ui = descriptor->instantiate (descriptor, lv2host::pluginUri().c_str(), bundlePath.c_str(),
                                       [] (LV2UI_Controller, uint32_t, uint32_t, uint32_t, const void*) {},
                                       nullptr, &widget, features);
    ASSERT_NE (ui, nullptr) << "the UI refused to open";
    EXPECT_NE (widget, nullptr);

    // The pump calls idle once and then sleeps 10 ms, so ten seconds allow about a thousand
    // rounds.
    const auto* idle = static_cast<const LV2UI_Idle_Interface*> (descriptor->extension_data (LV2_UI__idleInterface));
    ASSERT_NE (idle, nullptr);

    expectEditorShown (x.pumpUntilDrawn ([&]
    {
        idle->idle (ui);
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }));

    // XSync after cleanup makes the server apply the UI's window teardown before look() searches
    // the tree.
    descriptor->cleanup (ui);
    XSync (x.display, False);
    EXPECT_EQ (x.look().editor, 0u) << "the UI's window outlived its cleanup";

    // Deactivated only after the UI is gone, since the UI held the instance through instance
    // access.
    plugin.deactivate();
}
