#pragma once

// A minimal VST3 host: loads the built bundle with dlopen and talks to it only
// through the SDK interfaces, as a DAW would. Nothing of the plug-in or of
// JUCE is linked in, so every check sees exactly what a host sees.

#include "pluginterfaces/base/ibstream.h"
#include "pluginterfaces/base/iplugincompatibility.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/base/smartpointer.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstevents.h"
#include "pluginterfaces/vst/ivsthostapplication.h"
#include "pluginterfaces/vst/ivstmidicontrollers.h"
#include "pluginterfaces/vst/ivstparameterchanges.h"
#include "pluginterfaces/vst/ivstunits.h"

#include <atomic>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace vst3host
{
    using namespace Steinberg;

    std::string toAscii (const Vst::TChar* text, size_t maxLength = 128);
    std::string toHex (const TUID uid);

    /** Where the build put Brightfret.so, and the bundle around it. */
    std::filesystem::path pluginBinary();
    std::filesystem::path bundleDirectory();

    //==============================================================================
    /** Reference counting for host objects that live on the stack or in a
        test fixture: the count starts at one for the owner and never deletes,
        so a test can check that the plug-in gave back every reference it took.
    */
    template <typename... Interfaces>
    class HostObject : public Interfaces...
    {
    public:
        HostObject() = default;
        HostObject (const HostObject&) = delete;
        HostObject& operator= (const HostObject&) = delete;
        virtual ~HostObject() = default;

        uint32 PLUGIN_API addRef() override   { return (uint32) ++refCount; }
        uint32 PLUGIN_API release() override  { return (uint32) --refCount; }

        tresult PLUGIN_API queryInterface (const TUID wanted, void** obj) override
        {
            *obj = nullptr;

            if (FUnknownPrivate::iidEqual (wanted, FUnknown::iid))
                *obj = static_cast<FUnknown*> (static_cast<First*> (this));
            else
                ((*obj == nullptr && FUnknownPrivate::iidEqual (wanted, Interfaces::iid)
                      ? (void) (*obj = static_cast<Interfaces*> (this)) : (void) 0), ...);

            if (*obj == nullptr)
                return kNoInterface;

            addRef();
            return kResultOk;
        }

        /** References held by others than the owner. */
        int borrowedReferences() const  { return refCount.load() - 1; }

    private:
        using First = std::tuple_element_t<0, std::tuple<Interfaces...>>;
        std::atomic<int> refCount { 1 };
    };

    //==============================================================================
    class HostApplication final : public HostObject<Vst::IHostApplication>
    {
    public:
        tresult PLUGIN_API getName (Vst::String128 name) override;
        tresult PLUGIN_API createInstance (TUID cid, TUID iid, void** obj) override;
    };

    /** Counts what the controller reports, as a host's undo/automation system would see it. */
    class ComponentHandler final : public HostObject<Vst::IComponentHandler>
    {
    public:
        tresult PLUGIN_API beginEdit (Vst::ParamID) override                     { ++edits; return kResultOk; }
        tresult PLUGIN_API performEdit (Vst::ParamID, Vst::ParamValue) override  { ++edits; return kResultOk; }
        tresult PLUGIN_API endEdit (Vst::ParamID) override                       { ++edits; return kResultOk; }
        tresult PLUGIN_API restartComponent (int32) override                     { ++restarts; return kResultOk; }

        std::atomic<int> edits { 0 }, restarts { 0 };
    };

    /** A growable byte stream. Without the size interface it looks like the
        plain streams some hosts pass, which makes the plug-in take another path.
    */
    class MemoryStream final : public HostObject<IBStream, ISizeableStream>
    {
    public:
        explicit MemoryStream (std::vector<char> initialData = {}, bool offerSizeInterface = true);

        tresult PLUGIN_API queryInterface (const TUID wanted, void** obj) override;
        tresult PLUGIN_API read (void* buffer, int32 numBytes, int32* numBytesRead) override;
        tresult PLUGIN_API write (void* buffer, int32 numBytes, int32* numBytesWritten) override;
        tresult PLUGIN_API seek (int64 pos, int32 mode, int64* result) override;
        tresult PLUGIN_API tell (int64* pos) override;
        tresult PLUGIN_API getStreamSize (int64& size) override;
        tresult PLUGIN_API setStreamSize (int64 size) override;

        std::vector<char> data;
        int64 position = 0;

    private:
        bool sizeInterface;
    };

    class EventList final : public HostObject<Vst::IEventList>
    {
    public:
        int32 PLUGIN_API getEventCount() override  { return (int32) events.size(); }
        tresult PLUGIN_API getEvent (int32 index, Vst::Event& e) override;
        tresult PLUGIN_API addEvent (Vst::Event& e) override;

        void noteOn (int32 offset, int16 pitch, float velocity, int16 channel = 0);
        void noteOff (int32 offset, int16 pitch, int16 channel = 0);

        std::vector<Vst::Event> events;
    };

    class ParamValueQueue final : public HostObject<Vst::IParamValueQueue>
    {
    public:
        explicit ParamValueQueue (Vst::ParamID paramId) : id (paramId) {}

        Vst::ParamID PLUGIN_API getParameterId() override  { return id; }
        int32 PLUGIN_API getPointCount() override          { return (int32) points.size(); }
        tresult PLUGIN_API getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& value) override;
        tresult PLUGIN_API addPoint (int32 sampleOffset, Vst::ParamValue value, int32& index) override;

        Vst::ParamID id;
        std::vector<std::pair<int32, Vst::ParamValue>> points;
    };

    class ParameterChanges final : public HostObject<Vst::IParameterChanges>
    {
    public:
        int32 PLUGIN_API getParameterCount() override  { return (int32) queues.size(); }
        Vst::IParamValueQueue* PLUGIN_API getParameterData (int32 index) override;
        Vst::IParamValueQueue* PLUGIN_API addParameterData (const Vst::ParamID& id, int32& index) override;

        void add (Vst::ParamID id, int32 sampleOffset, Vst::ParamValue value);
        void clear()  { queues.clear(); }

        std::vector<std::unique_ptr<ParamValueQueue>> queues;
    };

    //==============================================================================
    /** The loaded module: dlopen, ModuleEntry, GetPluginFactory; undone in reverse. */
    class PluginModule
    {
    public:
        /** Loads the bundle once for the whole run. */
        static void load();
        static void unload();
        static PluginModule& get();

        IPluginFactory* factory() const  { return pluginFactory; }

        /** The host context every instance and the factory get. */
        HostApplication host;

        /** The class ID of the factory entry with the given category. */
        std::vector<char> classIdFor (const char* category) const;

        bool hadModuleEntry = false, hadModuleExit = false;

    private:
        void* handle = nullptr;
        IPluginFactory* pluginFactory = nullptr;
        bool (*moduleExit)() = nullptr;
    };

    //==============================================================================
    /** Output buffers with a guard zone after every channel, so writes past the
        block a host asked for are seen.
    */
    struct OutputBuffers
    {
        static constexpr float guardValue = 12345.0f;
        static constexpr int guardSamples = 64;

        OutputBuffers (int numChannels, int capacity);

        float* channel (int index)  { return storage[(size_t) index].data(); }
        bool guardsIntact() const;
        bool allFinite (int numSamples) const;
        float peak (int numSamples) const;
        void clear();

        int capacity;
        std::vector<std::vector<float>> storage;
        std::vector<float*> pointers;
    };

    /** One plug-in instance as a host holds it: component and controller,
        created from the factory, initialised and connected to each other.
    */
    class PluginInstance
    {
    public:
        PluginInstance (HostApplication& host, ComponentHandler& handler);
        ~PluginInstance();

        /** setupProcessing, setActive and setProcessing; false if any of them failed. */
        bool prepare (double sampleRate, int maxBlockSize, int32 sampleSize = Vst::kSample32);
        void stop();

        /** One process call over out.pointers; the host's buffer stays at numChannels. */
        tresult process (OutputBuffers& out, int numSamples, int numChannels = 2,
                         Vst::IEventList* events = nullptr, Vst::IParameterChanges* params = nullptr);

        /** Renders numSamples in blocks; peak and finiteness over the whole run. */
        struct RenderResult { float peak = 0.0f; bool finite = true; int blocks = 0; };
        RenderResult render (int numSamples, int blockSize, EventList* firstBlockEvents = nullptr,
                             ParameterChanges* firstBlockParams = nullptr);

        IPtr<Vst::IComponent> component;
        IPtr<Vst::IAudioProcessor> processor;
        IPtr<Vst::IEditController> controller;
        IPtr<Vst::IConnectionPoint> componentPoint, controllerPoint;

        double sampleRate = 0.0;
        int maxBlockSize = 0;
        bool active = false;

        /** How the host lets go: in order, the component before the controller, or
            straight out of processing without stopping first.
        */
        enum class Teardown { tidy, componentFirst, whileProcessing };
        Teardown teardown = Teardown::tidy;

        static inline std::atomic<long> instancesCreated { 0 }, blocksProcessed { 0 };

    private:
        template <typename Interface>
        IPtr<Interface> create (const std::vector<char>& classId);
    };
}
