/*
 * Minimal LV2 host for tests, built on lilv. A process-wide World loads the bundle once, keeps the
 * plug-in's binary mapped and maps URIs to ids. Each Instance connects every port to buffers it
 * owns, queues MIDI into an input atom sequence, and runs in three steps: prepareRun fills the
 * outputs with NaN plus a guard zone, runOnly runs, and finishRun empties the input sequence for
 * the next block's events. Afterwards lastRunClean and lastRunPeak judge the output. State goes
 * through the plug-in's state interface, either as saved key/value lists or as a single value
 * served for any key.
 */
#include "Lv2Host.h"

#include <lv2/atom/util.h>
#include <lv2/buf-size/buf-size.h>
#include <lv2/midi/midi.h>
#include <lv2/parameters/parameters.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace lv2host
{
    // Both come from macros given at build time.
    std::string bundleDirectory()  { return BRIGHTFRET_LV2_BUNDLE; }
    std::string pluginUri()        { return BRIGHTFRET_LV2_URI; }

    //==============================================================================
    UridMap::UridMap()
    {
        // Each feature carries this object as its handle; the capture-less lambdas turn into the C
        // function pointers LV2 expects.
        mapFeature.handle = this;
        mapFeature.map = [] (LV2_URID_Map_Handle h, const char* uri) { return static_cast<UridMap*> (h)->map (uri); };
        unmapFeature.handle = this;
        unmapFeature.unmap = [] (LV2_URID_Unmap_Handle h, LV2_URID urid) { return static_cast<UridMap*> (h)->unmap (urid); };
    }

    LV2_URID UridMap::map (const char* uri)
    {
        const std::lock_guard<std::mutex> guard (lock);
        // Ids count up from 1, since 0 is no URID in LV2: the first URI gets 1, the second 2, and
        // mapping the first again returns 1, adding nothing.
        const auto [it, added] = ids.emplace (uri, (LV2_URID) uris.size() + 1);

        if (added)
            uris.push_back (&it->first);

        return it->second;
    }

    const char* UridMap::unmap (LV2_URID urid)
    {
        const std::lock_guard<std::mutex> guard (lock);
        // Only ids 1 to the number mapped so far resolve; 0 or an unknown id gives nullptr.
        return urid >= 1 && urid <= uris.size() ? uris[urid - 1]->c_str() : nullptr;
    }

    //==============================================================================
    World& World::get()
    {
        // Never freed: the plug-in's module stays loaded until the process ends.
        static World* world = new World();
        return *world;
    }

    World::World()
    {
        world = lilv_world_new();
        const auto directory = bundleDirectory() + "/";
        LilvNode* bundle = lilv_new_file_uri (world, nullptr, directory.c_str());
        lilv_world_load_bundle (world, bundle);
        lilv_node_free (bundle);

        LilvNode* uri = lilv_new_uri (world, pluginUri().c_str());
        plugin = lilv_plugins_get_by_uri (lilv_world_get_all_plugins (world), uri);
        lilv_node_free (uri);

        if (plugin == nullptr)
            throw std::runtime_error ("no plug-in " + pluginUri() + " in " + directory);

        // A host keeps the module loaded while its session holds the plug-in;
        // here that is the whole run (lilv would unload it with the last instance).
        char* path = lilv_file_uri_parse (lilv_node_as_uri (lilv_plugin_get_library_uri (plugin)), nullptr);

        if (path == nullptr)
            throw std::runtime_error ("the bundle names no binary");

        // RTLD_NODELETE keeps the library mapped even after lilv closes its own handle.
        const auto loaded = dlopen (path, RTLD_NOW | RTLD_NODELETE) != nullptr;
        lilv_free (path);

        if (! loaded)
            throw std::runtime_error (std::string ("cannot load the plug-in's binary: ") + dlerror());

        // These ids are cached once for the option types and the atom sequences every Instance
        // writes.
        atomSequence = urids.map (LV2_ATOM__Sequence);
        atomChunk = urids.map (LV2_ATOM__Chunk);
        atomInt = urids.map (LV2_ATOM__Int);
        atomString = urids.map (LV2_ATOM__String);
        atomFloat = urids.map (LV2_ATOM__Float);
        midiEvent = urids.map (LV2_MIDI__MidiEvent);
    }

    World::~World()
    {
        lilv_world_free (world);
    }

    //==============================================================================
    Instance::Instance (double rate, int blockSize, uint32_t capacity)
        : sampleRate (rate), maxBlockSize (blockSize), sequenceCapacity (capacity)
    {
        auto& w = World::get();
        // The options point at these members, so the values must live as long as the instance.
        maxBlockOption = blockSize;
        sequenceSizeOption = (int32_t) capacity;
        sampleRateOption = (float) rate;

        options[0] = { LV2_OPTIONS_INSTANCE, 0, w.urids.map (LV2_BUF_SIZE__maxBlockLength), sizeof (int32_t), w.atomInt, &maxBlockOption };
        options[1] = { LV2_OPTIONS_INSTANCE, 0, w.urids.map (LV2_BUF_SIZE__minBlockLength), sizeof (int32_t), w.atomInt, &minBlockOption };
        options[2] = { LV2_OPTIONS_INSTANCE, 0, w.urids.map (LV2_BUF_SIZE__sequenceSize), sizeof (int32_t), w.atomInt, &sequenceSizeOption };
        options[3] = { LV2_OPTIONS_INSTANCE, 0, w.urids.map (LV2_PARAMETERS__sampleRate), sizeof (float), w.atomFloat, &sampleRateOption };
        // A zeroed entry ends the options list, as the null pointer ends the features list.
        options[4] = { LV2_OPTIONS_INSTANCE, 0, 0, 0, 0, nullptr };

        mapFeature = { LV2_URID__map, &w.urids.mapFeature };
        unmapFeature = { LV2_URID__unmap, &w.urids.unmapFeature };
        optionsFeature = { LV2_OPTIONS__options, options };
        // Promises the plug-in run lengths between the minimum and maximum block options.
        boundedFeature = { LV2_BUF_SIZE__boundedBlockLength, nullptr };
        features[0] = &mapFeature;
        features[1] = &unmapFeature;
        features[2] = &optionsFeature;
        features[3] = &boundedFeature;
        features[4] = nullptr;

        instance = lilv_plugin_instantiate (w.plugin, rate, features);

        if (instance == nullptr)
            throw std::runtime_error ("the plug-in refused to instantiate at " + std::to_string (rate) + " Hz");

        // May be null; saveState and restoreState check for that.
        stateInterface = static_cast<const LV2_State_Interface*> (lilv_instance_get_extension_data (instance, LV2_STATE__interface));

        LilvNode* audioPort = lilv_new_uri (w.world, LV2_CORE__AudioPort);
        LilvNode* controlPort = lilv_new_uri (w.world, LV2_CORE__ControlPort);
        LilvNode* atomPort = lilv_new_uri (w.world, LV2_ATOM__AtomPort);
        LilvNode* inputPort = lilv_new_uri (w.world, LV2_CORE__InputPort);

        const auto numPorts = lilv_plugin_get_num_ports (w.plugin);
        // Ports without a default stay NaN here and start at 0 below.
        std::vector<float> defaults (numPorts, std::numeric_limits<float>::quiet_NaN());
        lilv_plugin_get_port_ranges_float (w.plugin, nullptr, nullptr, defaults.data());
        controls.assign (numPorts, 0.0f);
        inputSequence.assign (capacity / 8 + 1, 0);
        outputSequence.assign (capacity / 8 + 1, 0);
        outputs.reserve (numPorts);

        for (uint32_t i = 0; i < numPorts; ++i)
        {
            const LilvPort* port = lilv_plugin_get_port_by_index (w.plugin, i);
            const bool input = lilv_port_is_a (w.plugin, port, inputPort);

            // An audio input port matches none of the branches and is refused with an exception,
            // so only plug-ins without audio inputs can be hosted.
            if (lilv_port_is_a (w.plugin, port, audioPort) && ! input)
            {
                // Each output holds a full block plus guardSamples for the guard zone.
                outputs.emplace_back ((size_t) (blockSize + guardSamples), 0.0f);
                lilv_instance_connect_port (instance, i, outputs.back().data());
            }
            else if (lilv_port_is_a (w.plugin, port, controlPort))
            {
                controls[i] = std::isnan (defaults[i]) ? 0.0f : defaults[i];

                if (input)
                    controlInputPorts.push_back (i);

                // Controls are connected by address, so the controls vector must not be resized
                // after this.
                lilv_instance_connect_port (instance, i, &controls[i]);
            }
            else if (lilv_port_is_a (w.plugin, port, atomPort))
            {
                lilv_instance_connect_port (instance, i, input ? inputSequence.data() : outputSequence.data());
            }
            else
            {
                throw std::runtime_error ("port " + std::to_string (i) + " is of a kind this host does not offer");
            }
        }

        lilv_node_free (audioPort);
        lilv_node_free (controlPort);
        lilv_node_free (atomPort);
        lilv_node_free (inputPort);

        // Kept so the controls can be put back to their starting values.
        controlDefaults = controls;
        // The input sequence gets its type once; finishRun empties its body before the first run.
        auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (inputSequence.data());
        sequence->atom.type = w.atomSequence;
        finishRun();
    }

    Instance::~Instance()
    {
        // Without tidyTeardown an active instance is freed without deactivation.
        if (active && tidyTeardown)
            deactivate();

        lilv_instance_free (instance);
    }

    void Instance::activate()
    {
        lilv_instance_activate (instance);
        active = true;
    }

    void Instance::deactivate()
    {
        lilv_instance_deactivate (instance);
        active = false;
    }

    bool Instance::addMidi (int64_t frame, const uint8_t* bytes, uint32_t size)
    {
        auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (inputSequence.data());
        // Room left is capacity minus the atom header and the body used so far. With capacity 4096
        // and an empty body of 8 bytes, 4080 remain; a 3-byte MIDI event needs pad(16 + 3) = 24.
        const uint32_t room = sequenceCapacity - (uint32_t) sizeof (LV2_Atom) - sequence->atom.size;
        const uint32_t needed = lv2_atom_pad_size ((uint32_t) sizeof (LV2_Atom_Event) + size);

        if (needed > room)
            return false;

        // The event is appended after the last one, so frames go in the order the caller adds
        // them.
        auto* event = lv2_atom_sequence_end (&sequence->body, sequence->atom.size);
        event->time.frames = frame;
        event->body.size = size;
        event->body.type = World::get().midiEvent;

        if (size > 0)
            std::memcpy (event + 1, bytes, size);

        sequence->atom.size += needed;
        return true;
    }

    bool Instance::noteOn (int64_t frame, int note, int velocity, int channel)
    {
        // Only the channel is masked; note and velocity are truncated to a byte.
        const uint8_t bytes[] = { (uint8_t) (0x90 | (channel & 15)), (uint8_t) note, (uint8_t) velocity };
        return addMidi (frame, bytes, 3);
    }

    bool Instance::noteOff (int64_t frame, int note, int channel)
    {
        // Release velocity is always 64.
        const uint8_t bytes[] = { (uint8_t) (0x80 | (channel & 15)), (uint8_t) note, 64 };
        return addMidi (frame, bytes, 3);
    }

    bool Instance::controller (int64_t frame, int number, int value, int channel)
    {
        const uint8_t bytes[] = { (uint8_t) (0xb0 | (channel & 15)), (uint8_t) number, (uint8_t) value };
        return addMidi (frame, bytes, 3);
    }

    void Instance::prepareRun (uint32_t numSamples)
    {
        // The host's leftovers must not survive; past the run, a guard zone.
        for (auto& channel : outputs)
        {
            const auto n = std::min<size_t> (numSamples, channel.size());
            std::fill (channel.begin(), channel.begin() + (long) n, std::numeric_limits<float>::quiet_NaN());
            std::fill (channel.begin() + (long) n, channel.end(), guardValue);
        }

        auto* output = reinterpret_cast<LV2_Atom_Sequence*> (outputSequence.data());
        // An output atom port is handed over as a chunk whose size is the room the plug-in may
        // write.
        output->atom.type = World::get().atomChunk;
        output->atom.size = sequenceCapacity - (uint32_t) sizeof (LV2_Atom);
        // Remembered so lastRunClean and lastRunPeak look only at this run.
        lastRun = numSamples;
    }

    void Instance::finishRun()
    {
        auto* sequence = reinterpret_cast<LV2_Atom_Sequence*> (inputSequence.data());
        // Resets to an empty sequence whose event times are in frames (unit 0).
        sequence->atom.size = sizeof (LV2_Atom_Sequence_Body);
        sequence->body.unit = 0;
        sequence->body.pad = 0;
    }

    void Instance::run (uint32_t numSamples)
    {
        prepareRun (numSamples);
        runOnly (numSamples);
        finishRun();
    }

    // False if any run sample is NaN or infinite, including NaN left unwritten by the plug-in, or
    // if any guard sample changed.
    bool Instance::lastRunClean() const
    {
        for (auto& channel : outputs)
        {
            const auto n = std::min<size_t> (lastRun, channel.size());

            if (! std::all_of (channel.begin(), channel.begin() + (long) n, [] (float x) { return std::isfinite (x); }))
                return false;

            if (! std::all_of (channel.begin() + (long) n, channel.end(), [] (float x) { return x == guardValue; }))
                return false;
        }

        return true;
    }

    // Only samples of the last run count, never the guard zone.
    float Instance::lastRunPeak() const
    {
        float peak = 0.0f;

        for (auto& channel : outputs)
            for (size_t i = 0; i < std::min<size_t> (lastRun, channel.size()); ++i)
                peak = std::max (peak, std::abs (channel[i]));

        return peak;
    }

    // clean is only ever cleared, so the caller must start it at true. Only output 0 is kept, and
    // the last block may be shorter: 1000 samples in blocks of 256 run 256, 256, 256 and 232.
    std::vector<float> Instance::render (int numSamples, int blockSize, bool& clean)
    {
        std::vector<float> track;

        for (int done = 0; done < numSamples; done += blockSize)
        {
            const auto n = std::min (blockSize, numSamples - done);
            run ((uint32_t) n);
            clean = clean && lastRunClean();
            track.insert (track.end(), output (0), output (0) + n);
        }

        return track;
    }

    //==============================================================================
    namespace
    {
        // With saved set, values are looked up by key; otherwise the one value is served for every
        // key.
        struct RestoreSource
        {
            const void* value;
            size_t size;
            LV2_URID type;
            const std::vector<Instance::SavedValue>* saved;
        };

        const void* retrieve (LV2_State_Handle handle, uint32_t key, size_t* size, uint32_t* type, uint32_t* flags)
        {
            const auto& source = *static_cast<const RestoreSource*> (handle);
            *flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;

            if (source.saved != nullptr)
            {
                for (auto& v : *source.saved)
                {
                    if (v.key == key)
                    {
                        *size = v.value.size();
                        *type = v.type;
                        return v.value.data();
                    }
                }

                // A key not in the saved list gives nullptr.
                return nullptr;
            }

            *size = source.size;
            *type = source.type;
            // Single-value mode ignores the key, so every key the plug-in asks for gets the same
            // bytes.
            return source.value;
        }
    }

    std::vector<Instance::SavedValue> Instance::saveState()
    {
        std::vector<SavedValue> values;

        if (stateInterface == nullptr || stateInterface->save == nullptr)
            return values;

        // Each stored value is copied into its own vector; a key stored twice appears twice, and
        // retrieve returns the first.
        const auto store = [] (LV2_State_Handle handle, uint32_t key, const void* value, size_t size, uint32_t type, uint32_t)
        {
            const auto* bytes = static_cast<const char*> (value);
            static_cast<std::vector<SavedValue>*> (handle)->push_back ({ key, type, { bytes, bytes + size } });
            return LV2_STATE_SUCCESS;
        };

        // The save call passes the values vector as the handle that store writes into.
        stateInterface->save (lilv_instance_get_handle (instance), store, &values, LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE, features);
        return values;
    }

    LV2_State_Status Instance::restoreState (const void* value, size_t size, LV2_URID type)
    {
        if (stateInterface == nullptr || stateInterface->restore == nullptr)
            return LV2_STATE_ERR_NO_FEATURE;

        // restoreState passes 0 as its flags.
        RestoreSource source { value, size, type, nullptr };
        return stateInterface->restore (lilv_instance_get_handle (instance), retrieve, &source, 0, features);
    }

    LV2_State_Status Instance::restoreState (const std::vector<SavedValue>& values)
    {
        if (stateInterface == nullptr || stateInterface->restore == nullptr)
            return LV2_STATE_ERR_NO_FEATURE;

        RestoreSource source { nullptr, 0, 0, &values };
        return stateInterface->restore (lilv_instance_get_handle (instance), retrieve, &source, 0, features);
    }
}
