#include <juce_core/juce_core.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <string>

// Sanitizer builds are optimised, so JUCE logs its assertions instead of
// stopping in a debugger (JUCE_LOG_ASSERTIONS), and its leak detector reports
// through one of them when the program ends. A leaked JUCE object fails the
// run; other assertions are printed once per place.
namespace
{
    struct AssertionLogger  : public juce::Logger
    {
        void logMessage (const juce::String& message) override
        {
            const std::lock_guard<std::mutex> lock (mutex);

            if (message.contains ("juce_LeakedObjectDetector"))
            {
                std::fprintf (stderr, "%s\nJUCE's leak detector found a leaked object (its class is in the stack below)\n",
                              message.toRawUTF8());
                std::abort();
            }

            if (seen.insert (message.toStdString()).second)
                std::fprintf (stderr, "%s\n", message.toRawUTF8());
        }

        std::mutex mutex;
        std::set<std::string> seen;
    };

    // Never deleted: the leak detector reports after every static object is gone.
    const bool installed = []
    {
        juce::Logger::setCurrentLogger (new AssertionLogger());
        return true;
    }();
}
