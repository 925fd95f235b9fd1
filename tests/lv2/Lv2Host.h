#pragma once

// A minimal LV2 host on lilv, the library LV2 hosts use: it loads the built
// bundle (and nothing installed on the machine), offers the features JUCE's
// LV2 wrapper asks for, and connects every port to buffers of its own.
// Nothing of the plug-in or of JUCE is linked in.

#include <lilv/lilv.h>
#include <lv2/atom/atom.h>
#include <lv2/options/options.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace lv2host
{
    /** The bundle folder the build made, and the plug-in's URI. */
    std::string bundleDirectory();
    std::string pluginUri();

    //==============================================================================
    /** URI <-> URID for every instance; safe to call from any thread. */
    class UridMap
    {
    public:
        UridMap();

        LV2_URID map (const char* uri);
        const char* unmap (LV2_URID urid);

        LV2_URID_Map mapFeature;
        LV2_URID_Unmap unmapFeature;

    private:
        std::mutex lock;
        std::map<std::string, LV2_URID> ids;
        std::vector<const std::string*> uris;
    };

    /** The lilv world with only our bundle loaded; one for the whole process. */
    class World
    {
    public:
        static World& get();

        LilvWorld* world = nullptr;
        const LilvPlugin* plugin = nullptr;
        UridMap urids;

        LV2_URID atomSequence, atomChunk, atomInt, atomString, atomFloat, midiEvent;

    private:
        World();
        ~World();
    };

    //==============================================================================
    /** One plug-in instance with its port buffers, as a host holds it. Audio
        outputs have a guard zone past every run, so writes beyond the run are seen.
    */
    class Instance
    {
    public:
        static constexpr float guardValue = 12345.0f;
        static constexpr int guardSamples = 64;

        /** Throws if the plug-in refuses to instantiate. */
        Instance (double sampleRate, int maxBlockSize, uint32_t sequenceCapacity = 1u << 16);
        ~Instance();

        Instance (const Instance&) = delete;
        Instance& operator= (const Instance&) = delete;

        void activate();
        void deactivate();

        /** Events for the next run; false when the input sequence is full. */
        bool addMidi (int64_t frame, const uint8_t* bytes, uint32_t size);
        bool noteOn (int64_t frame, int note, int velocity, int channel = 0);
        bool noteOff (int64_t frame, int note, int channel = 0);
        bool controller (int64_t frame, int number, int value, int channel = 0);

        /** One run over numSamples (the queued events go with it, then are gone). */
        void run (uint32_t numSamples);

        /** The LV2 call alone, for counting what it allocates: queue events first. */
        void runOnly (uint32_t numSamples)  { lilv_instance_run (instance, numSamples); }
        void prepareRun (uint32_t numSamples);
        void finishRun();

        /** The control inputs (enabled, free-wheeling): port indices and values. */
        const std::vector<uint32_t>& controlInputs() const  { return controlInputPorts; }
        void setControl (uint32_t port, float value)       { controls[port] = value; }
        void resetControls()                               { controls = controlDefaults; }

        int numOutputs() const  { return (int) outputs.size(); }
        const float* output (int channel) const  { return outputs[(size_t) channel].data(); }

        /** Over the last run: all samples finite, nothing written past it. */
        bool lastRunClean() const;
        float lastRunPeak() const;
        uint32_t lastRunLength() const  { return lastRun; }

        /** Renders numSamples in runs of blockSize; the left channel as one track. */
        std::vector<float> render (int numSamples, int blockSize, bool& clean);

        /** The plug-in's state as a host saves it, and a restore of whatever a
            host hands over: 'value' is given for every key the plug-in asks for,
            with the type the host claims (null: no such property).
        */
        struct SavedValue { LV2_URID key, type; std::vector<char> value; };
        std::vector<SavedValue> saveState();
        LV2_State_Status restoreState (const void* value, size_t size, LV2_URID type);
        LV2_State_Status restoreState (const std::vector<SavedValue>& values);

        /** What a UI gets through instance-access. */
        LV2_Handle handle() const  { return lilv_instance_get_handle (instance); }

        double sampleRate;
        int maxBlockSize;
        bool active = false;

        /** False: freed straight out of processing, without deactivate. */
        bool tidyTeardown = true;

    private:
        LilvInstance* instance = nullptr;
        const LV2_State_Interface* stateInterface = nullptr;

        int32_t maxBlockOption, minBlockOption = 0, sequenceSizeOption;
        float sampleRateOption;
        LV2_Options_Option options[5];
        LV2_Feature mapFeature, unmapFeature, optionsFeature, boundedFeature;
        const LV2_Feature* features[5];

        std::vector<std::vector<float>> outputs;
        std::vector<float> controls;
        std::vector<float> controlDefaults;
        std::vector<uint32_t> controlInputPorts;
        std::vector<uint64_t> inputSequence, outputSequence;   // 64-bit words keep the atoms aligned
        uint32_t sequenceCapacity, lastRun = 0;
    };
}
