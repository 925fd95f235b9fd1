// What a VST3 host reads from Brightfret.vst3: factory, classes, buses,
// parameters, units, state and a first note, all through the loaded bundle.

#include "LenientJson.h"
#include "Vst3Host.h"

#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <sstream>

using namespace vst3host;

namespace
{
    using Bytes = std::vector<unsigned char>;

    // Class IDs as 16 raw bytes, compared through their hex text so that a mismatch prints
    // readable values.
    const Bytes componentId     { 0xAB, 0xCD, 0xEF, 0x01, 0x91, 0x82, 0xFA, 0xEB, 0x4D, 0x61, 0x6E, 0x75, 0x53, 0x6A, 0x64, 0x36 };
    const Bytes controllerId    { 0xAB, 0xCD, 0xEF, 0x01, 0x12, 0x34, 0xAB, 0xCD, 0x4D, 0x61, 0x6E, 0x75, 0x53, 0x6A, 0x64, 0x36 };
    const Bytes compatibilityId { 0xAB, 0xCD, 0xEF, 0x01, 0xC0, 0xDE, 0xF0, 0x0D, 0x4D, 0x61, 0x6E, 0x75, 0x53, 0x6A, 0x64, 0x36 };

    // One expected row of the factory's class table; cid refers to one of the arrays above, so
    // rows must not outlive them.
    struct ExpectedClass
    {
        const char* category;
        const Bytes& cid;
        uint32 flags;
        const char* subCategories;
    };

    // Row i is compared with factory index i and with entry i of moduleinfo.json, so the order
    // matters.
    const ExpectedClass expectedClasses[] =
    {
        { "Audio Module Class",         componentId,     2, "Instrument|Synth" },
        { "Component Controller Class", controllerId,    2, "Instrument|Synth" },
        { "Plugin Compatibility Class", compatibilityId, 0, "" },
    };

    constexpr const char* expectedSdkVersion = "VST 3.7.12";
    // IDs the controller must report; the MIDI controller parameters take consecutive IDs starting
    // at midiCcBase.
    constexpr Vst::ParamID bypassId = 0x62797073;
    constexpr Vst::ParamID programListId = 0x70727374;
    constexpr Vst::ParamID midiCcBase = 0x6D636D00;
    // Text that must end the saved state.
    constexpr const char* jucePrivateDataMagic = "JUCEPrivateData";

    // Copies size bytes, used to turn a fixed-size TUID array into a comparable vector.
    Bytes bytesOf (const char* data, size_t size)  { return { data, data + size }; }
    std::string hexOf (const Bytes& b)             { return toHex (reinterpret_cast<const char*> (b.data())); }

    // True also for size 0.
    bool allZero (const char* text, size_t size)
    {
        return std::all_of (text, text + size, [] (char c) { return c == 0; });
    }

    // Drops every whitespace character so a JSON reply compares by content alone; for example "[
    // ]\n" becomes "[]".
    std::string withoutWhitespace (const std::vector<char>& data)
    {
        std::string result;

        for (auto c : data)
            if (! std::isspace ((unsigned char) c))
                result += c;

        return result;
    }

    // Gives each test a fresh instance on the module's shared host.
    struct InstanceTest : public ::testing::Test
    {
        void SetUp() override     { instance = std::make_unique<PluginInstance> (PluginModule::get().host, handler); }

        // The instance is destroyed before the check, because a live controller may still hold the
        // handler; afterwards every borrowed reference must have been given back.
        void TearDown() override
        {
            instance.reset();
            EXPECT_EQ (handler.borrowedReferences(), 0) << "the controller kept the component handler";
        }

        // Declared before instance, so it is constructed first and destroyed after the instance.
        ComponentHandler handler;
        std::unique_ptr<PluginInstance> instance;
    };
}

//==============================================================================
TEST (Vst3Factory, ModuleEntryPointsAndFactoryInfo)
{
    auto& module = PluginModule::get();
    EXPECT_TRUE (module.hadModuleEntry);
    EXPECT_TRUE (module.hadModuleExit);

    PFactoryInfo info {};
    ASSERT_EQ (module.factory()->getFactoryInfo (&info), kResultOk);
    EXPECT_STREQ (info.vendor, "Quillmark");
    EXPECT_STREQ (info.url, QUILLMARK_EXPECTED_URL);
    EXPECT_TRUE (allZero (info.email, sizeof (info.email)));
    EXPECT_EQ (info.flags, PFactoryInfo::kUnicode);
    // The flags must be exactly kUnicode with no other bit set; comparing with 16 also pins that
    // constant's value.
    EXPECT_EQ (info.flags, 16);

    // A null out-pointer must be refused with kInvalidArgument, not dereferenced.
    EXPECT_EQ (module.factory()->getFactoryInfo (nullptr), kInvalidArgument);
}

TEST (Vst3Factory, ThreeClassesAlikeInEveryEncoding)
{
    auto* factory = PluginModule::get().factory();
    // These smart pointers query the factory for the newer interfaces and are null if they are not
    // supported.
    FUnknownPtr<IPluginFactory2> factory2 (factory);
    FUnknownPtr<IPluginFactory3> factory3 (factory);
    ASSERT_NE (factory2, nullptr);
    ASSERT_NE (factory3, nullptr);
    ASSERT_EQ (factory->countClasses(), 3);

    // Every class is checked through all three info structures, so the ASCII, extended and wide
    // forms cannot drift apart.
    for (int32 index = 0; index < 3; ++index)
    {
        const auto& expected = expectedClasses[index];
        SCOPED_TRACE (expected.category);

        PClassInfo info {};
        ASSERT_EQ (factory->getClassInfo (index, &info), kResultOk);
        EXPECT_EQ (hexOf (bytesOf (info.cid, sizeof (TUID))), hexOf (expected.cid));
        EXPECT_STREQ (info.category, expected.category);
        EXPECT_STREQ (info.name, "Brightfret");
        // 0x7FFFFFFF is the SDK's kManyInstances: any number of instances may be created.
        EXPECT_EQ (info.cardinality, 0x7FFFFFFF);

        PClassInfo2 info2 {};
        ASSERT_EQ (factory2->getClassInfo2 (index, &info2), kResultOk);
        EXPECT_EQ (hexOf (bytesOf (info2.cid, sizeof (TUID))), hexOf (expected.cid));
        EXPECT_STREQ (info2.category, expected.category);
        EXPECT_STREQ (info2.name, "Brightfret");
        EXPECT_EQ (info2.cardinality, 0x7FFFFFFF);
        EXPECT_EQ (info2.classFlags, expected.flags);
        EXPECT_STREQ (info2.subCategories, expected.subCategories);
        EXPECT_STREQ (info2.vendor, "Quillmark");
        EXPECT_STREQ (info2.version, QUILLMARK_EXPECTED_VERSION);
        EXPECT_STREQ (info2.sdkVersion, expectedSdkVersion);

        PClassInfoW infoW {};
        ASSERT_EQ (factory3->getClassInfoUnicode (index, &infoW), kResultOk);
        EXPECT_EQ (hexOf (bytesOf (infoW.cid, sizeof (TUID))), hexOf (expected.cid));
        EXPECT_STREQ (infoW.category, expected.category);
        // Wide strings are converted within the size of their field.
        EXPECT_EQ (toAscii (infoW.name, PClassInfo::kNameSize), "Brightfret");
        EXPECT_EQ (infoW.cardinality, 0x7FFFFFFF);
        EXPECT_EQ (infoW.classFlags, expected.flags);
        EXPECT_STREQ (infoW.subCategories, expected.subCategories);
        EXPECT_EQ (toAscii (infoW.vendor, PClassInfoW::kVendorSize), "Quillmark");
        EXPECT_EQ (toAscii (infoW.version, PClassInfoW::kVersionSize), QUILLMARK_EXPECTED_VERSION);
        EXPECT_EQ (toAscii (infoW.sdkVersion, PClassInfoW::kVersionSize), expectedSdkVersion);

        if (index == 0)
            std::printf ("[vst3] SDK version reported: %s\n", info2.sdkVersion);
    }
}

// JUCE 8.0.6's factory indexed its class table without a range check (mended
// in our JUCE, see patches/juce): a host probing past countClasses() gets a refusal.
TEST (Vst3Factory, ClassIndicesOutsideTheTableAreRefused)
{
    auto* factory = PluginModule::get().factory();
    FUnknownPtr<IPluginFactory2> factory2 (factory);
    FUnknownPtr<IPluginFactory3> factory3 (factory);

    // One past the end, two past the end, -1 and the smallest int32: every one must be refused by
    // all three getters.
    for (const int32 index : { factory->countClasses(), factory->countClasses() + 1, -1,
                                std::numeric_limits<int32>::min() })
    {
        PClassInfo info {};
        PClassInfo2 info2 {};
        PClassInfoW infoW {};
        EXPECT_NE (factory->getClassInfo (index, &info), kResultOk) << index;
        EXPECT_NE (factory2->getClassInfo2 (index, &info2), kResultOk) << index;
        EXPECT_NE (factory3->getClassInfoUnicode (index, &infoW), kResultOk) << index;
    }
}

TEST (Vst3Factory, ComponentNamesItsControllerAndUnknownClassesAreRefused)
{
    HostApplication& host = PluginModule::get().host;
    ComponentHandler handler;
    PluginInstance instance (host, handler);

    TUID named {};
    ASSERT_EQ (instance.component->getControllerClassId (named), kResultTrue);
    EXPECT_EQ (hexOf (bytesOf (named, sizeof (TUID))), hexOf (controllerId));

    // A class ID nobody registered, and a registered class asked for an interface it lacks.
    TUID unknown {};
    // A non-null value is planted so the check below shows whether createInstance clears the
    // out-pointer on failure.
    void* object = reinterpret_cast<void*> (1);
    EXPECT_NE (PluginModule::get().factory()->createInstance (unknown, Vst::IComponent::iid, &object), kResultOk);
    EXPECT_EQ (object, nullptr);

    object = reinterpret_cast<void*> (1);
    // A registered class asked for an interface it does not implement must be refused in the same
    // way as an unknown class.
    EXPECT_NE (PluginModule::get().factory()->createInstance (reinterpret_cast<const char*> (controllerId.data()),
                                                              Vst::IAudioProcessor::iid, &object), kResultOk);
    EXPECT_EQ (object, nullptr);
}

//==============================================================================
TEST_F (InstanceTest, BusesAreOneStereoOutputAndOneMidiInput)
{
    auto& component = *instance->component;

    EXPECT_EQ (component.getBusCount (Vst::kAudio, Vst::kInput), 0);
    EXPECT_EQ (component.getBusCount (Vst::kAudio, Vst::kOutput), 1);
    EXPECT_EQ (component.getBusCount (Vst::kEvent, Vst::kInput), 1);
    EXPECT_EQ (component.getBusCount (Vst::kEvent, Vst::kOutput), 0);

    struct ExpectedBus { Vst::MediaType type; const char* name; int32 channels; };

    // The audio bus is an output and the event bus an input; 16 channels on the event bus covers
    // every MIDI channel.
    for (const auto& expected : { ExpectedBus { Vst::kAudio, "Output", 2 }, ExpectedBus { Vst::kEvent, "MIDI Input", 16 } })
    {
        const auto direction = expected.type == Vst::kAudio ? Vst::kOutput : Vst::kInput;
        Vst::BusInfo info {};
        ASSERT_EQ (component.getBusInfo (expected.type, direction, 0, info), kResultTrue) << expected.name;
        EXPECT_EQ (info.mediaType, expected.type);
        EXPECT_EQ (info.direction, direction);
        EXPECT_EQ (toAscii (info.name), expected.name);
        EXPECT_EQ (info.channelCount, expected.channels) << expected.name;
        EXPECT_EQ (info.busType, Vst::kMain) << expected.name;
        EXPECT_NE (info.flags & Vst::BusInfo::kDefaultActive, 0u) << expected.name;
    }

    Vst::SpeakerArrangement arrangement = 0;
    ASSERT_EQ (instance->processor->getBusArrangement (Vst::kOutput, 0, arrangement), kResultTrue);
    EXPECT_EQ (arrangement, Vst::SpeakerArr::kStereo);

    // Buses that do not exist are refused, not invented.
    Vst::BusInfo info {};
    EXPECT_NE (component.getBusInfo (Vst::kAudio, Vst::kInput, 0, info), kResultTrue);
    EXPECT_NE (component.getBusInfo (Vst::kAudio, Vst::kOutput, 1, info), kResultTrue);
    EXPECT_NE (component.getBusInfo (Vst::kEvent, Vst::kOutput, 0, info), kResultTrue);
    EXPECT_NE (instance->processor->getBusArrangement (Vst::kInput, 0, arrangement), kResultTrue);
}

TEST_F (InstanceTest, ControllerHasBypassAndMidiControllerParameters)
{
    auto& controller = *instance->controller;
    // 2081 = one bypass parameter + 16 MIDI channels × kCountCtrlNumber (130).
    ASSERT_EQ (controller.getParameterCount(), 2081);

    Vst::ParameterInfo bypass {};
    ASSERT_EQ (controller.getParameterInfo (0, bypass), kResultTrue);
    EXPECT_EQ (toAscii (bypass.title), "Bypass");
    EXPECT_EQ (bypass.id, bypassId);
    EXPECT_EQ (bypass.stepCount, 1);
    EXPECT_EQ (bypass.flags, Vst::ParameterInfo::kIsBypass | Vst::ParameterInfo::kCanAutomate);
    EXPECT_EQ (controller.getParamNormalized (bypassId), 0.0);

    // Every channel and controller number (128 CCs, aftertouch, pitch bend) has
    // its own parameter, in order, that a host must not offer for automation.
    FUnknownPtr<Vst::IMidiMapping> midiMapping (instance->controller);
    ASSERT_NE (midiMapping, nullptr);
    // Every mismatch is counted, but only the first five are reported, to keep the output short.
    int mismatches = 0;

    for (int32 index = 1; index < 2081; ++index)
    {
        // Index 1 gives channel 0, controller 0 and midiCcBase; index 131 gives channel 1,
        // controller 0 and midiCcBase + 130; index 2080 gives channel 15, controller 129 and
        // midiCcBase + 2079.
        const int channel = (index - 1) / Vst::kCountCtrlNumber;
        const int cc = (index - 1) % Vst::kCountCtrlNumber;
        const auto expectedId = midiCcBase + (Vst::ParamID) (index - 1);
        const auto expectedTitle = "MIDI CC " + std::to_string (channel) + "|" + std::to_string (cc);

        Vst::ParameterInfo info {};
        Vst::ParamID mapped = 0;
        // The checks short-circuit, so a failed lookup leaves the later fields unread; the mapping
        // is queried on bus 0.
        const bool ok = controller.getParameterInfo (index, info) == kResultTrue
                     && info.id == expectedId
                     && toAscii (info.title) == expectedTitle
                     && (info.flags & Vst::ParameterInfo::kCanAutomate) == 0
                     && midiMapping->getMidiControllerAssignment (0, (int16) channel, (Vst::CtrlNumber) cc, mapped) == kResultTrue
                     && mapped == expectedId;

        if (! ok && ++mismatches <= 5)
            ADD_FAILURE() << "parameter " << index << " (" << expectedTitle << ") id " << std::hex << info.id
                          << " title \"" << toAscii (info.title) << "\" flags " << info.flags << " mapped " << mapped;
    }

    EXPECT_EQ (mismatches, 0);

    Vst::ParamID mapped = 0;
    // Channel 0, controller 7: 0 × 130 + 7 = 7, so the ID is midiCcBase + 7.
    ASSERT_EQ (midiMapping->getMidiControllerAssignment (0, 0, 7, mapped), kResultTrue);
    EXPECT_EQ (mapped, 0x6D636D07u);
    // Channel 15, controller 129: 15 × 130 + 129 = 2079 = 0x81F above midiCcBase.
    ASSERT_EQ (midiMapping->getMidiControllerAssignment (0, 15, 129, mapped), kResultTrue);
    EXPECT_EQ (mapped, 0x6D63751Fu);

    Vst::ParameterInfo info {};
    // 2081 is one past the last index, and -1 is below the first.
    EXPECT_NE (controller.getParameterInfo (2081, info), kResultTrue);
    EXPECT_NE (controller.getParameterInfo (-1, info), kResultTrue);
}

TEST_F (InstanceTest, OneRootUnitWithAnUnnamedFactoryPreset)
{
    // Hosts ask the controller; the component answers the same questions.
    for (FUnknown* object : { static_cast<FUnknown*> (instance->controller.get()),
                              static_cast<FUnknown*> (instance->component.get()) })
    {
        FUnknownPtr<Vst::IUnitInfo> units (object);
        ASSERT_NE (units, nullptr);
        ASSERT_EQ (units->getUnitCount(), 1);

        Vst::UnitInfo unit {};
        ASSERT_EQ (units->getUnitInfo (0, unit), kResultTrue);
        EXPECT_EQ (unit.id, Vst::kRootUnitId);
        EXPECT_EQ (unit.parentUnitId, Vst::kNoParentUnitId);
        EXPECT_EQ (toAscii (unit.name), "Root Unit");
        EXPECT_EQ ((uint32) unit.programListId, programListId);

        ASSERT_EQ (units->getProgramListCount(), 1);
        Vst::ProgramListInfo list {};
        ASSERT_EQ (units->getProgramListInfo (0, list), kResultTrue);
        EXPECT_EQ ((uint32) list.id, programListId);
        EXPECT_EQ (toAscii (list.name), "Factory Presets");
        EXPECT_EQ (list.programCount, 1);

        Vst::String128 name;
        // The buffer is filled with 'x' first, so an empty result proves the plugin actually wrote
        // an empty, zero-terminated name.
        std::fill (std::begin (name), std::end (name), (Vst::TChar) 'x');
        ASSERT_EQ (units->getProgramName ((Vst::ProgramListID) programListId, 0, name), kResultTrue);
        EXPECT_EQ (toAscii (name), "");
    }
}

TEST_F (InstanceTest, NoTailNoLatencyAndOnly32BitSamples)
{
    auto& processor = *instance->processor;
    EXPECT_EQ (processor.getTailSamples(), 0u);
    EXPECT_EQ (processor.getLatencySamples(), 0u);
    EXPECT_EQ (processor.canProcessSampleSize (Vst::kSample32), kResultTrue);
    EXPECT_NE (processor.canProcessSampleSize (Vst::kSample64), kResultTrue);

    // Still none once running at a real rate.
    ASSERT_TRUE (instance->prepare (48000.0, 512));
    EXPECT_EQ (processor.getTailSamples(), 0u);
    EXPECT_EQ (processor.getLatencySamples(), 0u);
}

TEST (Vst3Factory, CompatibilityClassWritesAnEmptyList)
{
    auto* factory = PluginModule::get().factory();
    IPluginCompatibility* compatibility = nullptr;
    ASSERT_EQ (factory->createInstance (reinterpret_cast<const char*> (compatibilityId.data()), IPluginCompatibility::iid,
                                        reinterpret_cast<void**> (&compatibility)), kResultOk);
    ASSERT_NE (compatibility, nullptr);
    // Takes over the reference createInstance returned, so it is released when the test ends.
    auto owner = owned (compatibility);

    MemoryStream stream;
    EXPECT_EQ (compatibility->getCompatibilityJSON (&stream), kResultOk);
    EXPECT_EQ (withoutWhitespace (stream.data), "[]");
    // The stream must not be kept by the plugin once the call returns.
    EXPECT_EQ (stream.borrowedReferences(), 0);
}

TEST (Vst3Bundle, ModuleInfoDescribesTheFactory)
{
    const auto path = bundleDirectory() / "Contents" / "Resources" / "moduleinfo.json";
    std::ifstream file (path);
    ASSERT_TRUE (file.good()) << "missing " << path;

    std::stringstream text;
    text << file.rdbuf();
    // The file is read whole and parsed with the lenient JSON parser from LenientJson.h.
    const auto info = lenientjson::parse (text.str());

    EXPECT_EQ (info["Name"].string, "Brightfret");
    EXPECT_EQ (info["Version"].string, QUILLMARK_EXPECTED_VERSION);

    const auto& factoryInfo = info["Factory Info"];
    EXPECT_EQ (factoryInfo["Vendor"].string, "Quillmark");
    EXPECT_EQ (factoryInfo["URL"].string, QUILLMARK_EXPECTED_URL);
    EXPECT_EQ (factoryInfo["E-Mail"].string, "");
    EXPECT_TRUE (factoryInfo["Flags"]["Unicode"].boolean);
    EXPECT_FALSE (factoryInfo["Flags"]["Classes Discardable"].boolean);
    EXPECT_FALSE (factoryInfo["Flags"]["Component Non Discardable"].boolean);

    const auto& classes = info["Classes"].array;
    ASSERT_EQ (classes.size(), 3u);

    for (size_t index = 0; index < classes.size(); ++index)
    {
        const auto& expected = expectedClasses[index];
        const auto& entry = classes[index];
        SCOPED_TRACE (expected.category);

        EXPECT_EQ (entry["CID"].string, hexOf (expected.cid));
        EXPECT_EQ (entry["Category"].string, expected.category);
        EXPECT_EQ (entry["Name"].string, "Brightfret");
        EXPECT_EQ (entry["Vendor"].string, "Quillmark");
        EXPECT_EQ (entry["Version"].string, QUILLMARK_EXPECTED_VERSION);
        EXPECT_EQ (entry["SDKVersion"].string, expectedSdkVersion);
        EXPECT_EQ ((uint32) entry["Class Flags"].number, expected.flags);
        EXPECT_EQ ((int64) entry["Cardinality"].number, 0x7FFFFFFF);

        std::string subCategories;

        // An empty list is left out of the file altogether.
        if (entry.has ("Sub Categories"))
            for (const auto& sub : entry["Sub Categories"].array)
                subCategories += (subCategories.empty() ? "" : "|") + sub.string;

        EXPECT_EQ (subCategories, expected.subCategories);
    }
}

//==============================================================================
TEST_F (InstanceTest, StateHoldsOnlyTheBypassFlagAndRoundTrips)
{
    // Saves the component's state into a fresh memory stream and also checks that the plugin kept
    // no reference to the stream.
    const auto stateOf = [] (PluginInstance& plugin)
    {
        MemoryStream stream;
        EXPECT_EQ (plugin.component->getState (&stream), kResultOk);
        EXPECT_EQ (stream.borrowedReferences(), 0);
        return stream.data;
    };

    const auto plain = stateOf (*instance);

    // The processor writes nothing; JUCE appends an eight-byte zero marker,
    // its private block, the block's size and a magic word.
    const auto magicLength = std::strlen (jucePrivateDataMagic);
    // The state must exceed the 8-byte marker, the 8-byte size and the magic word, leaving at
    // least one byte for the private block.
    ASSERT_GT (plain.size(), 16 + magicLength);
    EXPECT_TRUE (allZero (plain.data(), 8));
    EXPECT_EQ (std::string (plain.end() - (long) magicLength, plain.end()), jucePrivateDataMagic);

    int64 privateSize = 0;
    // The size is read raw in host byte order from the 8 bytes just before the magic word.
    std::memcpy (&privateSize, plain.data() + plain.size() - magicLength - 8, 8);
    // With the layout marker + block + size + magic, the block is the total minus 16 minus the
    // 15-character magic; a 100-byte state gives 69.
    EXPECT_EQ (privateSize, (int64) (plain.size() - 16 - magicLength));
    // The private block must name the bypass parameter, since that is the only thing the state
    // holds.
    EXPECT_NE (std::string (plain.begin(), plain.end()).find ("Bypass"), std::string::npos);

    // The same bytes are accepted again, by this and by a fresh instance.
    MemoryStream again (plain);
    EXPECT_EQ (instance->component->setState (&again), kResultTrue);
    EXPECT_EQ (again.borrowedReferences(), 0);
    // Reloading the same state must reproduce it byte for byte.
    EXPECT_EQ (stateOf (*instance), plain);

    // Bypass set by the host travels in the state and silences the copy.
    ASSERT_TRUE (instance->prepare (48000.0, 512));
    ParameterChanges bypassOn;
    // Bypass on (1.0) at sample offset 0, delivered by the render pass that follows.
    bypassOn.add (bypassId, 0, 1.0);
    instance->render (512, 512, nullptr, &bypassOn);
    const auto bypassed = stateOf (*instance);
    EXPECT_NE (bypassed, plain);

    // Declared outside the block, so its reference count can be checked after the copy is
    // destroyed.
    ComponentHandler otherHandler;
    {
        PluginInstance copy (PluginModule::get().host, otherHandler);
        MemoryStream restored (bypassed);
        ASSERT_EQ (copy.component->setState (&restored), kResultTrue);
        EXPECT_EQ (stateOf (copy), bypassed);

        ASSERT_TRUE (copy.prepare (48000.0, 512));
        EventList note;
        note.noteOn (0, 60, 1.0f);
        // A quarter second (12000 samples) in 512-sample blocks, starting with middle C at full
        // velocity.
        const auto silent = copy.render (48000 / 4, 512, &note);
        EXPECT_TRUE (silent.finite);
        EXPECT_EQ (silent.peak, 0.0f) << "a bypassed instance still sounds";
    }
    EXPECT_EQ (otherHandler.borrowedReferences(), 0);
}

TEST_F (InstanceTest, ANoteSoundsAndDiesAway)
{
    constexpr double rate = 48000.0;
    constexpr int block = 512;
    ASSERT_TRUE (instance->prepare (rate, block));

    OutputBuffers out (2, block);
    EventList noteOn, noteOff;
    noteOn.noteOn (0, 60, 1.0f);
    noteOff.noteOff (0, 60);

    // 24000 / 512 = 46 blocks are held (23552 samples) and 47 follow, so the loop runs 93 blocks;
    // the note-off arrives in block 46.
    const int blocksHeld = (int) (0.5 * rate) / block;
    const int blocksAfterRelease = (int) (0.5 * rate) / block + 1;
    int firstAudibleBlock = -1;
    float peak = 0.0f;
    bool finite = true;

    for (int b = 0; b < blocksHeld + blocksAfterRelease; ++b)
    {
        out.clear();
        // Note-on only in block 0 and note-off only in block blocksHeld; every other block gets no
        // events.
        auto* events = b == 0 ? &noteOn : b == blocksHeld ? &noteOff : nullptr;
        ASSERT_EQ (instance->process (out, block, 2, events), kResultTrue);

        // Once one block fails this check, finite stays false.
        finite = finite && out.allFinite (block) && out.guardsIntact();
        peak = std::max (peak, out.peak (block));

        // The first block whose peak rises above 1e-4 counts as the moment the note became
        // audible.
        if (firstAudibleBlock < 0 && out.peak (block) > 1.0e-4f)
            firstAudibleBlock = b;
    }

    std::printf ("[vst3] note 60 at velocity 1.0: first audible block %d, peak %.3f\n", firstAudibleBlock, peak);
    EXPECT_TRUE (finite);
    EXPECT_GE (firstAudibleBlock, 0);
    // The sound must start within the first three blocks, that is within 1536 samples, or 32 ms at
    // 48 kHz.
    EXPECT_LE (firstAudibleBlock, 2);
    EXPECT_LT (peak, 1.0f);

    // The last block, half a second after the note-off, is silent.
    EXPECT_LT (out.peak (block), 1.0e-6f);
}
