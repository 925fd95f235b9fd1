/*
 * Implements the host side the tests drive. PluginModule opens the plug-in binary once per process
 * with dlopen and hands out its factory. PluginInstance creates a component and a controller from
 * that factory, initialises and connects them as a host does, and drives them through setup,
 * activation and process calls. MemoryStream, EventList and ParameterChanges are in-memory host
 * objects passed into the plug-in's calls. OutputBuffers pads every channel with guard samples, so
 * a write past the block shows up.
 */
#include "Vst3Host.h"

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace vst3host
{
    // Stops at the first zero or after maxLength units, whichever comes first, and turns every
    // unit of 128 or above into '?', so text outside ASCII comes back with question marks.
    std::string toAscii (const Vst::TChar* text, size_t maxLength)
    {
        std::string result;

        for (size_t i = 0; i < maxLength && text[i] != 0; ++i)
            result += text[i] < 128 ? (char) text[i] : '?';

        return result;
    }

    // Always reads exactly 16 bytes and gives 32 upper-case hex digits; the 3-byte buffer holds
    // two digits and the terminating zero.
    std::string toHex (const TUID uid)
    {
        std::string result;
        char byte[3];

        for (int i = 0; i < 16; ++i)
        {
            std::snprintf (byte, sizeof (byte), "%02X", (unsigned) (unsigned char) uid[i]);
            result += byte;
        }

        return result;
    }

    std::filesystem::path pluginBinary()     { return BRIGHTFRET_VST3_BINARY; }
    // Three levels above the binary: for a binary at <bundle>/Contents/<folder>/<binary> this is
    // <bundle>.
    std::filesystem::path bundleDirectory()  { return pluginBinary().parent_path().parent_path().parent_path(); }

    //==============================================================================
    tresult PLUGIN_API HostApplication::getName (Vst::String128 name)
    {
        const std::string hostName = "Quillmark test host";
        // Zeroes all 128 units first, so the shorter name that follows is always terminated.
        std::fill (name, name + 128, 0);
        std::copy (hostName.begin(), hostName.end(), name);
        return kResultOk;
    }

    tresult PLUGIN_API HostApplication::createInstance (TUID, TUID, void** obj)
    {
        // The plug-in's component and controller talk directly, so no host messages are needed.
        *obj = nullptr;
        return kNoInterface;
    }

    //==============================================================================
    MemoryStream::MemoryStream (std::vector<char> initialData, bool offerSizeInterface)
        : data (std::move (initialData)), sizeInterface (offerSizeInterface)
    {
    }

    tresult PLUGIN_API MemoryStream::queryInterface (const TUID wanted, void** obj)
    {
        // Hides ISizeableStream when the stream was built without it, so the plug-in has to read
        // without knowing the size; every other interface goes to HostObject.
        if (! sizeInterface && FUnknownPrivate::iidEqual (wanted, ISizeableStream::iid))
        {
            *obj = nullptr;
            return kNoInterface;
        }

        return HostObject::queryInterface (wanted, obj);
    }

    tresult PLUGIN_API MemoryStream::read (void* buffer, int32 numBytes, int32* numBytesRead)
    {
        // position may lie past the end after a seek, so available is floored at zero. Example: 10
        // bytes at position 8 and a request for 5 copies 2 and leaves position at 10. A negative
        // request copies nothing.
        const auto available = std::max<int64> (0, (int64) data.size() - position);
        const auto count = (int32) std::clamp<int64> (numBytes, 0, available);

        if (count > 0)
            std::memcpy (buffer, data.data() + position, (size_t) count);

        position += count;

        if (numBytesRead != nullptr)
            *numBytesRead = count;

        // Returns kResultOk even for a short or empty read; only numBytesRead tells the caller how
        // much arrived.
        return kResultOk;
    }

    tresult PLUGIN_API MemoryStream::write (void* buffer, int32 numBytes, int32* numBytesWritten)
    {
        if (numBytes < 0 || buffer == nullptr)
            return kInvalidArgument;

        // Grows the data to fit. Writing past the end fills the gap with zeros: 3 bytes at
        // position 12 of a 10-byte stream leave bytes 10 and 11 zero and a size of 15.
        if ((size_t) (position + numBytes) > data.size())
            data.resize ((size_t) (position + numBytes));

        std::memcpy (data.data() + position, buffer, (size_t) numBytes);
        position += numBytes;

        if (numBytesWritten != nullptr)
            *numBytesWritten = numBytes;

        return kResultOk;
    }

    tresult PLUGIN_API MemoryStream::seek (int64 pos, int32 mode, int64* result)
    {
        // An unknown mode gives base -1 and is refused. A target before the start is refused,
        // while one past the end is allowed and only affects later reads and writes.
        const auto base = mode == kIBSeekSet ? 0
                        : mode == kIBSeekCur ? position
                        : mode == kIBSeekEnd ? (int64) data.size()
                        : -1;

        if (base < 0 || base + pos < 0)
            return kInvalidArgument;

        position = base + pos;

        if (result != nullptr)
            *result = position;

        return kResultTrue;
    }

    tresult PLUGIN_API MemoryStream::tell (int64* pos)
    {
        if (pos == nullptr)
            return kInvalidArgument;

        *pos = position;
        return kResultTrue;
    }

    tresult PLUGIN_API MemoryStream::getStreamSize (int64& size)
    {
        size = (int64) data.size();
        return kResultOk;
    }

    tresult PLUGIN_API MemoryStream::setStreamSize (int64 size)
    {
        if (size < 0)
            return kInvalidArgument;

        // Truncates or zero-extends the data but leaves position as it was.
        data.resize ((size_t) size);
        return kResultOk;
    }

    //==============================================================================
    tresult PLUGIN_API EventList::getEvent (int32 index, Vst::Event& e)
    {
        if (index < 0 || index >= (int32) events.size())
            return kInvalidArgument;

        // Hands out a copy, so the plug-in cannot change the stored events.
        e = events[(size_t) index];
        return kResultOk;
    }

    tresult PLUGIN_API EventList::addEvent (Vst::Event& e)
    {
        events.push_back (e);
        return kResultOk;
    }

    void EventList::noteOn (int32 offset, int16 pitch, float velocity, int16 channel)
    {
        // Zero-initialised, so tuning and length are 0. noteId -1 means no note ID. Pitch,
        // channel, offset and velocity go in as given without range checks, which lets tests send
        // out-of-range values.
        Vst::Event e {};
        e.sampleOffset = offset;
        e.type = Vst::Event::kNoteOnEvent;
        e.noteOn.channel = channel;
        e.noteOn.pitch = pitch;
        e.noteOn.velocity = velocity;
        e.noteOn.noteId = -1;
        events.push_back (e);
    }

    void EventList::noteOff (int32 offset, int16 pitch, int16 channel)
    {
        Vst::Event e {};
        e.sampleOffset = offset;
        e.type = Vst::Event::kNoteOffEvent;
        e.noteOff.channel = channel;
        e.noteOff.pitch = pitch;
        e.noteOff.noteId = -1;
        events.push_back (e);
    }

    //==============================================================================
    tresult PLUGIN_API ParamValueQueue::getPoint (int32 index, int32& sampleOffset, Vst::ParamValue& value)
    {
        if (index < 0 || index >= (int32) points.size())
            return kInvalidArgument;

        sampleOffset = points[(size_t) index].first;
        value = points[(size_t) index].second;
        return kResultTrue;
    }

    tresult PLUGIN_API ParamValueQueue::addPoint (int32 sampleOffset, Vst::ParamValue value, int32& index)
    {
        // Points are appended in call order, never sorted, and index reports where the new one
        // went.
        index = (int32) points.size();
        points.emplace_back (sampleOffset, value);
        return kResultTrue;
    }

    Vst::IParamValueQueue* PLUGIN_API ParameterChanges::getParameterData (int32 index)
    {
        return index >= 0 && index < (int32) queues.size() ? queues[(size_t) index].get() : nullptr;
    }

    Vst::IParamValueQueue* PLUGIN_API ParameterChanges::addParameterData (const Vst::ParamID& id, int32& index)
    {
        // Looks up an existing queue by id, so adding the same parameter twice puts both points in
        // one queue instead of making a second queue.
        for (size_t i = 0; i < queues.size(); ++i)
        {
            if (queues[i]->id == id)
            {
                index = (int32) i;
                return queues[i].get();
            }
        }

        index = (int32) queues.size();
        queues.push_back (std::make_unique<ParamValueQueue> (id));
        return queues.back().get();
    }

    void ParameterChanges::add (Vst::ParamID id, int32 sampleOffset, Vst::ParamValue value)
    {
        // index only receives the outputs of the two calls; its value is never read.
        int32 index = 0;
        addParameterData (id, index)->addPoint (sampleOffset, value, index);
    }

    //==============================================================================
    namespace
    {
        // The single module of the process; load fills it once, and unload deletes it and sets it
        // back to null.
        PluginModule* loadedModule = nullptr;
    }

    void PluginModule::load()
    {
        // A second load is a no-op, so every test may call it.
        if (loadedModule != nullptr)
            return;

        // Held by unique_ptr until the end, so a throw on any failed step below frees the struct
        // before the error leaves load.
        auto module = std::make_unique<PluginModule>();
        const auto path = pluginBinary();
        module->handle = dlopen (path.c_str(), RTLD_LAZY | RTLD_LOCAL);

        if (module->handle == nullptr)
            throw std::runtime_error ("cannot load " + path.string() + ": " + dlerror());

        using EntryFunction = bool (*) (void*);
        using FactoryFunction = IPluginFactory* (*)();

        // ModuleEntry and ModuleExit are optional; the had flags record which of them the binary
        // exports.
        if (auto entry = (EntryFunction) dlsym (module->handle, "ModuleEntry"))
        {
            module->hadModuleEntry = true;

            if (! entry (module->handle))
                throw std::runtime_error ("ModuleEntry failed for " + path.string());
        }

        module->moduleExit = (bool (*)()) dlsym (module->handle, "ModuleExit");
        module->hadModuleExit = module->moduleExit != nullptr;

        auto getFactory = (FactoryFunction) dlsym (module->handle, "GetPluginFactory");

        if (getFactory == nullptr || (module->pluginFactory = getFactory()) == nullptr)
            throw std::runtime_error ("no GetPluginFactory in " + path.string());

        // A host hands its context to the factory first; JUCE passes it on to every instance.
        if (FUnknownPtr<IPluginFactory3> factory3 (module->pluginFactory); factory3 != nullptr)
            factory3->setHostContext (&module->host);

        loadedModule = module.release();
    }

    void PluginModule::unload()
    {
        if (loadedModule == nullptr)
            return;

        // Releases the factory before calling ModuleExit, and deletes the struct only after both.
        loadedModule->pluginFactory->release();

        if (loadedModule->moduleExit != nullptr)
            loadedModule->moduleExit();

        // Left mapped: JUCE keeps process-wide state in the module, and a leak
        // report needs the module's symbols until the very end.
        delete loadedModule;
        loadedModule = nullptr;
    }

    PluginModule& PluginModule::get()
    {
        // Throws rather than load on demand, so load must run before any instance is created.
        if (loadedModule == nullptr)
            throw std::runtime_error ("the plug-in module is not loaded");

        return *loadedModule;
    }

    std::vector<char> PluginModule::classIdFor (const char* category) const
    {
        // Takes the first class whose category matches and returns its 16-byte ID; throws if none
        // matches.
        for (int32 i = 0; i < pluginFactory->countClasses(); ++i)
        {
            PClassInfo info {};

            if (pluginFactory->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, category) == 0)
                return { info.cid, info.cid + sizeof (TUID) };
        }

        throw std::runtime_error (std::string ("no class of category ") + category);
    }

    //==============================================================================
    OutputBuffers::OutputBuffers (int numChannels, int capacityIn)
        : capacity (capacityIn)
    {
        // Each channel holds capacity samples plus guardSamples guard samples, and pointers is
        // filled only once every channel exists.
        for (int i = 0; i < numChannels; ++i)
            storage.emplace_back ((size_t) (capacity + guardSamples), guardValue);

        for (auto& channelData : storage)
            pointers.push_back (channelData.data());

        clear();
    }

    // Zeroes the usable samples and refills the guards, so guardsIntact shows writes since the
    // last clear.
    void OutputBuffers::clear()
    {
        for (auto& channelData : storage)
        {
            std::fill (channelData.begin(), channelData.begin() + capacity, 0.0f);
            std::fill (channelData.begin() + capacity, channelData.end(), guardValue);
        }
    }

    // Any guard sample that no longer equals guardValue means something wrote past capacity on
    // that channel.
    bool OutputBuffers::guardsIntact() const
    {
        for (auto& channelData : storage)
            if (! std::all_of (channelData.begin() + capacity, channelData.end(), [] (float x) { return x == guardValue; }))
                return false;

        return true;
    }

    // Checks only the first numSamples samples of each channel; the guards are left to
    // guardsIntact.
    bool OutputBuffers::allFinite (int numSamples) const
    {
        for (auto& channelData : storage)
            if (! std::all_of (channelData.begin(), channelData.begin() + numSamples, [] (float x) { return std::isfinite (x); }))
                return false;

        return true;
    }

    // Largest absolute sample over all channels within the first numSamples, 0 for an empty block.
    float OutputBuffers::peak (int numSamples) const
    {
        float result = 0.0f;

        for (auto& channelData : storage)
            for (int i = 0; i < numSamples; ++i)
                result = std::max (result, std::abs (channelData[(size_t) i]));

        return result;
    }

    //==============================================================================
    template <typename Interface>
    IPtr<Interface> PluginInstance::create (const std::vector<char>& classId)
    {
        Interface* object = nullptr;
        // The factory returns an object that already holds one reference; owned adopts it without
        // adding another, so the IPtr's release is the last one.
        const auto result = PluginModule::get().factory()->createInstance (classId.data(), Interface::iid,
                                                                          reinterpret_cast<void**> (&object));

        if (result != kResultOk || object == nullptr)
            throw std::runtime_error ("the factory did not create class " + toHex (classId.data()));

        return owned (object);
    }

    PluginInstance::PluginInstance (HostApplication& host, ComponentHandler& handler)
    {
        // The order below mirrors a host: initialise the component, switch on default buses, query
        // the processor, create and initialise the controller, connect both ways, set the handler,
        // then pass the component's state to the controller.
        component = create<Vst::IComponent> (PluginModule::get().classIdFor (kVstAudioEffectClass));

        if (component->initialize (&host) != kResultOk)
            throw std::runtime_error ("the component refused to initialise");

        // Buses start inactive; a host switches on the ones the plug-in flags as active by default.
        for (const auto type : { Vst::kAudio, Vst::kEvent })
        {
            for (const auto direction : { Vst::kInput, Vst::kOutput })
            {
                for (int32 index = 0; index < component->getBusCount (type, direction); ++index)
                {
                    Vst::BusInfo info {};

                    if (component->getBusInfo (type, direction, index, info) == kResultTrue
                         && (info.flags & Vst::BusInfo::kDefaultActive) != 0)
                        component->activateBus (type, direction, index, true);
                }
            }
        }

        processor = FUnknownPtr<Vst::IAudioProcessor> (component);

        TUID controllerId {};

        if (processor == nullptr || component->getControllerClassId (controllerId) != kResultOk)
            throw std::runtime_error ("the component has no audio processor or controller");

        controller = create<Vst::IEditController> ({ controllerId, controllerId + sizeof (TUID) });

        if (controller->initialize (&host) != kResultOk)
            throw std::runtime_error ("the controller refused to initialise");

        componentPoint = FUnknownPtr<Vst::IConnectionPoint> (component);
        controllerPoint = FUnknownPtr<Vst::IConnectionPoint> (controller);

        if (componentPoint == nullptr || controllerPoint == nullptr)
            throw std::runtime_error ("component or controller cannot be connected");

        componentPoint->connect (controllerPoint);
        controllerPoint->connect (componentPoint);
        controller->setComponentHandler (&handler);

        // As hosts do after loading: the controller learns the component's state.
        MemoryStream state;

        if (component->getState (&state) == kResultOk)
        {
            // getState leaves the position at the end, so the stream is rewound before the
            // controller reads it.
            state.seek (0, IBStream::kIBSeekSet, nullptr);
            controller->setComponentState (&state);
        }

        // Counted only once every step above has succeeded, since each failure throws before this
        // line.
        ++instancesCreated;
    }

    PluginInstance::~PluginInstance()
    {
        // Three orders of teardown. tidy stops, disconnects, then terminates the controller before
        // the component. componentFirst does the same but terminates the component first.
        // whileProcessing skips stop, so a prepared component is terminated while still active and
        // processing.
        if (teardown != Teardown::whileProcessing)
            stop();

        componentPoint->disconnect (controllerPoint);
        controllerPoint->disconnect (componentPoint);
        controller->setComponentHandler (nullptr);

        if (teardown == Teardown::componentFirst)
            component->terminate();

        controller->terminate();

        if (teardown != Teardown::componentFirst)
            component->terminate();
    }

    bool PluginInstance::prepare (double rate, int blockSize, int32 sampleSize)
    {
        // Stops first so setupProcessing always runs on an inactive component.
        stop();

        Vst::ProcessSetup setup { Vst::kRealtime, sampleSize, blockSize, rate };

        // A rejected setup returns before sampleRate and maxBlockSize are changed.
        if (processor->setupProcessing (setup) != kResultOk)
            return false;

        sampleRate = rate;
        maxBlockSize = blockSize;

        if (component->setActive (true) != kResultOk)
            return false;

        // Set as soon as activation succeeds, so stop undoes it even when setProcessing then
        // fails.
        active = true;
        return processor->setProcessing (true) == kResultOk;
    }

    void PluginInstance::stop()
    {
        // Acts only on this object's own active flag, so activation done directly through
        // component is not undone here.
        if (! active)
            return;

        processor->setProcessing (false);
        component->setActive (false);
        active = false;
    }

    tresult PluginInstance::process (OutputBuffers& out, int numSamples, int numChannels,
                                     Vst::IEventList* events, Vst::IParameterChanges* params)
    {
        // One output bus whose channel array points into out's storage; numChannels is used as
        // given and may be less than out holds.
        Vst::AudioBusBuffers bus;
        bus.numChannels = numChannels;
        bus.channelBuffers32 = out.pointers.data();

        Vst::ProcessContext context {};
        // Falls back to 44100 Hz only when no rate has been stored. The context always reports a
        // playing transport at 120 BPM.
        context.sampleRate = sampleRate > 0.0 ? sampleRate : 44100.0;
        context.tempo = 120.0;
        context.state = Vst::ProcessContext::kPlaying | Vst::ProcessContext::kTempoValid;

        Vst::ProcessData data;
        data.processMode = Vst::kRealtime;
        data.symbolicSampleSize = Vst::kSample32;
        data.numSamples = numSamples;
        data.numOutputs = 1;
        data.outputs = &bus;
        data.inputEvents = events;
        data.inputParameterChanges = params;
        data.processContext = &context;

        ++blocksProcessed;
        return processor->process (data);
    }

    PluginInstance::RenderResult PluginInstance::render (int numSamples, int blockSize, EventList* firstBlockEvents,
                                                         ParameterChanges* firstBlockParams)
    {
        RenderResult result;
        OutputBuffers out (2, blockSize);

        // Events and parameters go only into the first block, and the last block takes the
        // remainder: 1536 samples in blocks of 256 are six full blocks.
        for (int done = 0; done < numSamples; done += blockSize)
        {
            const auto thisBlock = std::min (blockSize, numSamples - done);
            const auto first = done == 0;

            out.clear();
            process (out, thisBlock, 2, first ? firstBlockEvents : nullptr, first ? firstBlockParams : nullptr);

            result.peak = std::max (result.peak, out.peak (thisBlock));
            result.finite = result.finite && out.allFinite (thisBlock) && out.guardsIntact();
            ++result.blocks;
        }

        return result;
    }
}
