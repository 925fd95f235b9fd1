/*
 * Runs the GoogleTest suite with one global environment that loads the plug-in module before any
 * test and unloads it after all of them, then prints how many instances were created and blocks
 * processed over the whole run.
 */
#include "Vst3Host.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace
{
    // One load of the bundle per run, as a host keeps a module loaded while
    // it creates and destroys instances.
    class PluginModuleEnvironment final : public ::testing::Environment
    {
    public:
        void SetUp() override
        {
            try
            {
                vst3host::PluginModule::load();
            }
            catch (const std::exception& e)
            {
                std::fprintf (stderr, "BrightfretVst3Tests: %s\n", e.what());
                // The loader's message goes to stderr as well as into the recorded failure, and
                // FAIL returns from SetUp at once.
                FAIL() << e.what();
            }
        }

        void TearDown() override
        {
            vst3host::PluginModule::unload();
            std::printf ("[vst3] instances created: %ld, blocks processed: %ld\n",
                         vst3host::PluginInstance::instancesCreated.load(),
                         vst3host::PluginInstance::blocksProcessed.load());
        }
    };
}

int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    ::testing::AddGlobalTestEnvironment (new PluginModuleEnvironment());
    return RUN_ALL_TESTS();
}
