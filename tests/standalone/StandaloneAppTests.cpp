// Starts the Brightfret standalone app as its own process on the X display of
// xvfb-run, with no audio device, photographs its window and asks it to quit.

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <png.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Declared so that start can copy this test process's own environment into the child's.
extern char** environ;

namespace
{
    // The exact window title the search matches, and the stem of the settings file whose presence
    // after exit shows a normal shutdown.
    const std::string appName = "Brightfret";

    // A grabbed window stored row by row, so pixel (x, y) sits at index y * width + x and two
    // grabs of the same size compare with a plain vector equality.
    struct Picture
    {
        int width = 0, height = 0;
        std::vector<std::uint32_t> pixels;   // 0xAARRGGBB

        // Puts every pixel into a set and returns its size, so a window painted in one flat colour
        // gives 1 however large it is; the test treats 64 or more as a painted editor.
        int countDistinctColours() const
        {
            return (int) std::set<std::uint32_t> (pixels.begin(), pixels.end()).size();
        }

        // Uses libpng's simplified API: a row stride of 0 lets libpng derive it from the width,
        // and PNG_FORMAT_BGRA matches 0xAARRGGBB words laid out in memory on a little-endian
        // machine. It returns true only when libpng reports success with a non-zero result.
        bool write (const fs::path& file) const
        {
            png_image image {};
            image.version = PNG_IMAGE_VERSION;
            image.width = (png_uint_32) width;
            image.height = (png_uint_32) height;
            image.format = PNG_FORMAT_BGRA;
            return png_image_write_to_file (&image, file.c_str(), 0, pixels.data(), 0, nullptr) != 0;
        }
    };

    //==============================================================================
    int ignoreXError (Display*, XErrorEvent*)   { return 0; }

    /** Our own X connection: the app's windows are found by their title, as a user would. */
    struct XSession
    {
        // XOpenDisplay with a null name uses the DISPLAY variable, which xvfb-run sets; display
        // stays null without a server, and the test asserts on that before any other call.
        XSession()
        {
            display = XOpenDisplay (nullptr);

            // A window may go away between listing and reading it.
            XSetErrorHandler (ignoreXError);

            // The close request a window manager sends (the app announces these atoms itself).
            if (display != nullptr)
            {
                // Passing False makes the server create the atoms if they do not exist yet, so
                // both values are usable even before the app has registered them.
                wmProtocols = XInternAtom (display, "WM_PROTOCOLS", False);
                wmDeleteWindow = XInternAtom (display, "WM_DELETE_WINDOW", False);
            }
        }

        ~XSession()
        {
            if (display != nullptr)
                XCloseDisplay (display);
        }

        // Reads the window's WM_NAME; a window without one yields an empty string, which never
        // equals the searched title. The length comes from nitems, so the copy does not depend on
        // a terminating zero.
        std::string titleOf (Window window) const
        {
            std::string title;
            XTextProperty property {};

            if (XGetWMName (display, window, &property) != 0 && property.value != nullptr)
            {
                title.assign (reinterpret_cast<const char*> (property.value), property.nitems);
                XFree (property.value);
            }

            return title;
        }

        // Depth-first search beneath parent, visiting children in the order XQueryTree lists them
        // and stopping at the first window whose title equals the given one exactly. Descending
        // matters because a window manager can wrap the titled window in a frame. It returns 0
        // when nothing matches or the tree cannot be read.
        Window findViewableWindow (Window parent, const std::string& title) const
        {
            Window root = 0, unusedParent = 0, *children = nullptr;
            unsigned int numChildren = 0;

            if (XQueryTree (display, parent, &root, &unusedParent, &children, &numChildren) == 0)
                return 0;

            Window found = 0;

            for (unsigned int i = 0; i < numChildren && found == 0; ++i)
            {
                XWindowAttributes attributes {};

                // Unmapped windows are skipped along with their whole subtree, and so is a window
                // that vanished, since reading its attributes then fails.
                if (XGetWindowAttributes (display, children[i], &attributes) == 0 || attributes.map_state != IsViewable)
                    continue;

                // A window whose title matches is returned itself; otherwise its own children are
                // searched before the next sibling.
                found = titleOf (children[i]) == title ? children[i] : findViewableWindow (children[i], title);
            }

            if (children != nullptr)
                XFree (children);

            return found;
        }

        // Copies the whole window at its current size. Each pixel keeps only the low 24 bits of
        // its value, with alpha forced to 0xff, so two grabs compare equal only when their visible
        // colours match. On failure it returns false and leaves picture as it was.
        bool grab (Window window, Picture& picture) const
        {
            XWindowAttributes attributes {};

            if (XGetWindowAttributes (display, window, &attributes) == 0)
                return false;

            auto* image = XGetImage (display, window, 0, 0, (unsigned int) attributes.width, (unsigned int) attributes.height,
                                     AllPlanes, ZPixmap);

            if (image == nullptr)
                return false;

            picture.width = attributes.width;
            picture.height = attributes.height;
            picture.pixels.resize ((size_t) picture.width * (size_t) picture.height);

            for (int y = 0; y < picture.height; ++y)
                for (int x = 0; x < picture.width; ++x)
                    picture.pixels[(size_t) y * (size_t) picture.width + (size_t) x] = 0xff000000u | (std::uint32_t) (XGetPixel (image, x, y) & 0xffffff);

            // Frees both the XImage and the pixel data Xlib allocated for it.
            XDestroyImage (image);
            return true;
        }

        /** What a window manager sends when the user closes a window. */
        void askToClose (Window window) const
        {
            // Builds the ICCCM WM_PROTOCOLS message: the protocol atom goes in the first data word
            // and a timestamp in the second. With an empty event mask, XSendEvent delivers it to
            // the client that created the window.
            XEvent event {};
            event.xclient.type = ClientMessage;
            event.xclient.window = window;
            event.xclient.message_type = wmProtocols;
            event.xclient.format = 32;
            event.xclient.data.l[0] = (long) wmDeleteWindow;
            event.xclient.data.l[1] = CurrentTime;
            XSendEvent (display, window, False, NoEventMask, &event);
            // Flushes so the request reaches the server before the test starts timing the exit.
            XFlush (display);
        }

        // Null when no X server could be reached; both atoms then stay 0.
        Display* display = nullptr;
        Atom wmProtocols = 0, wmDeleteWindow = 0;
    };

    //==============================================================================
    /** The app in its own process; killed if a test ends before the app does. */
    struct AppProcess
    {
        // A non-zero pid means the child has not been reaped yet. It is killed and then waited
        // for, so no process or zombie outlives a test that returned early on a failed ASSERT.
        ~AppProcess()
        {
            if (pid > 0)
            {
                kill (pid, SIGKILL);
                waitpid (pid, nullptr, 0);
            }
        }

        // The child gets the inherited variables whose name is not being replaced, followed by the
        // given ones. For example, an inherited HOME=/root and a given HOME=/w/home yield only the
        // given entry, because "HOME=" is a prefix of it.
        bool start (const std::vector<std::string>& environment, const fs::path& errFile)
        {
            std::vector<std::string> envStrings;

            // The variables given here replace those of the same name.
            for (char** e = environ; *e != nullptr; ++e)
            {
                const std::string entry (*e);
                // The name keeps its '=', so HOME does not match HOMEPATH. For an entry without
                // '=', npos + 1 wraps to 0 and the name is empty; that prefixes every string, so
                // such an entry is dropped whenever any variable is given.
                const auto name = entry.substr (0, entry.find ('=') + 1);

                if (std::none_of (environment.begin(), environment.end(), [&] (const auto& v) { return v.rfind (name, 0) == 0; }))
                    envStrings.push_back (entry);
            }

            envStrings.insert (envStrings.end(), environment.begin(), environment.end());

            // The pointers refer into envStrings, which must stay alive and unchanged until
            // posix_spawn has returned; the list ends with the null pointer that exec requires.
            std::vector<char*> envp;

            for (auto& entry : envStrings)
                envp.push_back (entry.data());

            envp.push_back (nullptr);

            // STANDALONE_APP comes from the build. posix_spawn, unlike posix_spawnp, does not
            // search PATH, so it must name the executable file itself.
            std::string path = STANDALONE_APP;
            char* argv[] = { path.data(), nullptr };

            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init (&actions);
            // Standard output is discarded; standard error goes to errFile, truncated on each
            // start, so failure messages show only this run's output.
            posix_spawn_file_actions_addopen (&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
            posix_spawn_file_actions_addopen (&actions, STDERR_FILENO, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const auto result = posix_spawn (&pid, argv[0], &actions, nullptr, argv, envp.data());
            posix_spawn_file_actions_destroy (&actions);

            // A failed spawn clears pid, so the destructor does not signal an unrelated process
            // id.
            if (result != 0)
                pid = 0;

            return result == 0;
        }

        /** Waits for the app to end; false if it is still running after the timeout. */
        bool waitForExit (std::chrono::milliseconds timeout, int& status)
        {
            const auto deadline = std::chrono::steady_clock::now() + timeout;

            while (std::chrono::steady_clock::now() < deadline)
            {
                if (waitpid (pid, &status, WNOHANG) == pid)
                {
                    pid = 0;
                    return true;
                }

                std::this_thread::sleep_for (20ms);
            }

            return false;
        }

        // Signal 0 only checks that the process id can still be signalled; nothing is delivered.
        bool isRunning() const   { return pid > 0 && kill (pid, 0) == 0; }

        pid_t pid = 0;
    };

    // Returns the whole file, or an empty string if it cannot be opened.
    std::string readText (const fs::path& file)
    {
        std::ifstream stream (file);
        return { std::istreambuf_iterator<char> (stream), std::istreambuf_iterator<char>() };
    }

    //==============================================================================
    TEST (StandaloneApp, StartsWithoutAudioShowsTheEditorAndQuitsOnRequest)
    {
        XSession x;
        ASSERT_NE (x.display, nullptr) << "no X display: run under xvfb-run";

        // One way of asking the app to quit; its name also names the case's working directory.
        struct Case
        {
            std::string name;
            std::function<void (XSession&, Window, pid_t)> askToQuit;
        };

        // The two requests a user can make: closing the window, which sends the window manager's
        // close message, and SIGINT, as a terminal sends on Ctrl-C.
        const Case cases[] =
        {
            { "window-closed", [] (XSession& session, Window window, pid_t) { session.askToClose (window); } },
            { "ctrl-c",        [] (XSession&, Window, pid_t pid) { kill (pid, SIGINT); } },
        };

        for (const auto& c : cases)
        {
            SCOPED_TRACE (c.name);

            // Each case's directory is wiped first, so a settings file left by an earlier run
            // cannot pass the final check.
            const auto dir = fs::path (WORK_ROOT) / c.name;
            fs::remove_all (dir);
            fs::create_directories (dir / "home");

            // No audio device at all: an ALSA configuration that defines none, and no JACK server.
            std::ofstream (dir / "no-devices.conf").close();
            const auto errFile = dir / "stderr.txt";

            // HOME points at an empty directory, so the settings file checked at the end can only
            // come from this run.
            std::vector<std::string> environment { "HOME=" + (dir / "home").string(),
                                                   "ALSA_CONFIG_PATH=" + (dir / "no-devices.conf").string(),
                                                   "JACK_NO_START_SERVER=1" };
           #if APP_LEAK_CHECK_OFF
            const auto* asanOptions = std::getenv ("ASAN_OPTIONS");
            // detect_leaks=0 is appended after whatever options the test itself received, so the
            // inherited ones still reach the app.
            environment.push_back (std::string ("ASAN_OPTIONS=") + (asanOptions != nullptr ? asanOptions : "") + ":detect_leaks=0");
           #endif

            AppProcess app;
            ASSERT_TRUE (app.start (environment, errFile));

            // The window shows, and its picture settles once the editor has painted.
            Window window = 0;
            Picture shot, previous;
            // Time allowed for the window to appear and settle; the loop also stops early if the
            // app dies.
            const auto deadline = std::chrono::steady_clock::now() + 20s;

            // Every 250 ms the loop looks for the window until it is found, then grabs it. It ends
            // when a colourful grab equals the one before it. If the deadline passes instead, shot
            // holds the last grab, which the checks below judge.
            while (std::chrono::steady_clock::now() < deadline && app.isRunning())
            {
                std::this_thread::sleep_for (250ms);

                if (window == 0)
                    window = x.findViewableWindow (DefaultRootWindow (x.display), appName);

                if (window == 0 || ! x.grab (window, shot))
                    continue;

                // For example, a first grab with 500 colours only becomes previous; the loop ends
                // 250 ms later if the next grab is identical.
                if (shot.countDistinctColours() >= 64 && shot.pixels == previous.pixels)
                    break;

                // A failed grab skips this line, so previous always holds the last successful
                // grab.
                previous = shot;
            }

            ASSERT_TRUE (app.isRunning()) << "the app ended by itself:\n" << readText (errFile);
            ASSERT_NE (window, 0u) << "no window titled " << appName << " appeared";
            // The picture is saved before the content checks, so it is on disk even when they
            // fail.
            ASSERT_TRUE (shot.write (dir / "standalone.png"));
            std::printf ("[ screenshot ] %s\n", (dir / "standalone.png").c_str());

            // The editor (400 x 300 under the title bar) with its picture and keyboard: an
            // empty window is one flat colour, and only the keyboard's white keys are pure white.
            EXPECT_GE (shot.width, 400);
            EXPECT_GE (shot.height, 300);
            EXPECT_GE (shot.countDistinctColours(), 64) << "the window looks blank";
            // Counts pixels that are exactly opaque white.
            const auto white = std::count (shot.pixels.begin(), shot.pixels.end(), 0xffffffffu);
            // For a 400 x 300 grab of 120000 pixels, more than 12000 must be pure white.
            EXPECT_GT (white, (long) shot.pixels.size() / 10) << "no on-screen keyboard to be seen";

            // The request, then a prompt and clean exit that saved the app's settings.
            c.askToQuit (x, window, app.pid);

            // The wait status from waitpid, valid only after waitForExit returned true.
            int status = 0;
            ASSERT_TRUE (app.waitForExit (5s, status)) << "still running 5 s after being asked to quit";
            ASSERT_TRUE (WIFEXITED (status)) << "ended by signal " << (WIFSIGNALED (status) ? WTERMSIG (status) : 0)
                                             << ":\n" << readText (errFile);
            EXPECT_EQ (WEXITSTATUS (status), 0) << readText (errFile);
            // The app writes its settings under HOME/.config, which was an empty directory before
            // this case started.
            EXPECT_TRUE (fs::exists (dir / "home/.config" / (appName + ".settings"))) << "the app did not shut down normally";
        }
    }
}
