// The built TavroLune.vst3 bundle as a VST3 host sees it: the factory and its two classes read
// straight from the module, the component's buses, and the parameters through JUCE's VST3 host.

#include <juce_audio_processors/juce_audio_processors.h>

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/vstspeaker.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include <dlfcn.h>

using namespace Steinberg;

namespace
{

// TavroLune.vst3/Contents/x86_64-linux/TavroLune.so
const juce::File moduleFile (TVR_PLUGIN_MODULE);
// Three steps up from the module: x86_64-linux, Contents, then the bundle itself. It must stay
// below moduleFile, since globals in one source file are initialised in order of declaration.
const juce::File bundle = moduleFile.getParentDirectory().getParentDirectory().getParentDirectory();

using Bytes = std::array<unsigned char, 16>;

// An array parameter is really a pointer, so the size has to be written out as 16; sizeof would
// give the pointer's size. Unsigned bytes in a std::array compare by value with == and take
// literals such as 0xAB without narrowing.
Bytes bytesOf (const TUID id)
{
    Bytes b;
    std::memcpy (b.data(), id, 16);
    return b;
}

// VST3 names are zero-terminated UTF-16. The cast only bridges two 16-bit character types, and the
// result is UTF-8, so it can be compared with ordinary literals.
std::string utf8 (const Vst::TChar* text)
{
    return juce::String (juce::CharPointer_UTF16 (reinterpret_cast<const juce::CharPointer_UTF16::CharType*> (text)))
        .toStdString();
}

// The module opened the way a Linux VST3 host opens it: ModuleEntry before GetPluginFactory,
// ModuleExit when done. The library stays mapped: the plug-in's threads may outlive the factory.
class PluginModule
{
public:
    // A constructor cannot use the ASSERT macros, so failure shows only as a null factory, which
    // each test checks before going on. RTLD_NOW makes an unresolved symbol fail here rather than
    // at some later call.
    PluginModule()
    {
        handle = dlopen (moduleFile.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr)
            return;

        using Entry = bool (*) (void*);
        using GetFactory = IPluginFactory* (PLUGIN_API*) ();
        auto entry = reinterpret_cast<Entry> (dlsym (handle, "ModuleEntry"));
        auto getFactory = reinterpret_cast<GetFactory> (dlsym (handle, "GetPluginFactory"));

        // A missing ModuleEntry counts as a failed one. In both cases the factory is not asked for
        // and the destructor does not call ModuleExit.
        entered = entry != nullptr && entry (handle);
        if (entered && getFactory != nullptr)
            factory = getFactory();
    }

    // The factory is code and data of the module, so it is released before ModuleExit. ModuleExit
    // runs only to match a ModuleEntry that succeeded.
    ~PluginModule()
    {
        if (factory != nullptr)
            factory->release();

        if (entered)
            if (auto exit = reinterpret_cast<bool (*)()> (dlsym (handle, "ModuleExit")))
                exit();
    }

    // queryInterface adds a reference, so the caller owns the result and must release it before
    // the module object goes away. Null means no factory, or a factory without that interface.
    template <typename Interface>
    Interface* query() const
    {
        void* obj = nullptr;
        return factory != nullptr && factory->queryInterface (Interface::iid, &obj) == kResultOk
                   ? static_cast<Interface*> (obj)
                   : nullptr;
    }

    void* handle = nullptr;
    bool entered = false;
    IPluginFactory* factory = nullptr;
};

// Hosts store these ids in their projects to find the plug-in again, so a changed byte would leave
// saved projects without it. The two ids differ only in their fifth to eighth bytes.
const Bytes componentId { 0xAB, 0xCD, 0xEF, 0x01, 0x91, 0x82, 0xFA, 0xEB, 0x4B, 0x70, 0x76, 0x78, 0x54, 0x76, 0x72, 0x6C };
const Bytes controllerId { 0xAB, 0xCD, 0xEF, 0x01, 0x12, 0x34, 0xAB, 0xCD, 0x4B, 0x70, 0x76, 0x78, 0x54, 0x76, 0x72, 0x6C };

} // namespace

TEST (PluginIdentity, FactoryReportsVendorFlagsAndNoAddresses)
{
    PluginModule module;
    ASSERT_NE (module.factory, nullptr) << dlerror();

    PFactoryInfo info;
    ASSERT_EQ (module.factory->getFactoryInfo (&info), kResultOk);
    EXPECT_STREQ (info.vendor, TVR_MANUFACTURER_NAME);
    EXPECT_STREQ (info.url, "");
    EXPECT_STREQ (info.email, "");
    EXPECT_EQ (info.flags, 16);
}

TEST (PluginIdentity, FactoryListsTheComponentThenTheController)
{
    PluginModule module;
    ASSERT_NE (module.factory, nullptr) << dlerror();
    // The loop below reads classes 0 and 1, so both have to exist first.
    ASSERT_EQ (module.factory->countClasses(), 2);

    // Each newer factory interface has its own class record: plain, extended and UTF-16. The loop
    // reads all three for every class, because a host may use any of them and must find the same
    // id.
    auto* factory2 = module.query<IPluginFactory2>();
    auto* factory3 = module.query<IPluginFactory3>();
    ASSERT_NE (factory2, nullptr);
    ASSERT_NE (factory3, nullptr);

    struct Expected
    {
        const char* category;
        Bytes id;
    };
    // The order is part of the check: index 0 has to be the component and index 1 the controller.
    const Expected classes[] = { { "Audio Module Class", componentId }, { "Component Controller Class", controllerId } };

    for (int32 i = 0; i < 2; ++i)
    {
        SCOPED_TRACE (i);
        const auto& expected = classes[i];

        PClassInfo plain;
        ASSERT_EQ (module.factory->getClassInfo (i, &plain), kResultOk);
        EXPECT_EQ (bytesOf (plain.cid), expected.id);

        PClassInfo2 info;
        ASSERT_EQ (factory2->getClassInfo2 (i, &info), kResultOk);
        EXPECT_EQ (bytesOf (info.cid), expected.id);
        EXPECT_STREQ (info.category, expected.category);
        EXPECT_STREQ (info.name, "TavroLune");
        EXPECT_EQ (info.cardinality, 2147483647);
        EXPECT_EQ (info.classFlags, 2u);
        EXPECT_STREQ (info.subCategories, "Instrument");
        EXPECT_STREQ (info.vendor, TVR_MANUFACTURER_NAME);
        EXPECT_STREQ (info.version, "0.8.0");
        // The version of the SDK inside the JUCE the wrapper is built with.
        EXPECT_STREQ (info.sdkVersion, "VST 3.7.2");

        PClassInfoW wide;
        ASSERT_EQ (factory3->getClassInfoUnicode (i, &wide), kResultOk);
        EXPECT_EQ (bytesOf (wide.cid), expected.id);
        EXPECT_EQ (utf8 (wide.name), "TavroLune");
        EXPECT_EQ (utf8 (wide.version), "0.8.0");
        EXPECT_EQ (utf8 (wide.vendor), TVR_MANUFACTURER_NAME);
    }

    // These drop the references query() added, ahead of the module's destructor releasing the
    // factory and calling ModuleExit.
    factory3->release();
    factory2->release();
}

TEST (PluginIdentity, ComponentHasOneSixteenChannelEventInputAndOneStereoOutput)
{
    PluginModule module;
    ASSERT_NE (module.factory, nullptr) << dlerror();

    // createInstance takes the class id as raw characters, so the bytes are copied back into the
    // SDK's own type.
    TUID cid;
    std::memcpy (cid, componentId.data(), 16);

    void* obj = nullptr;
    ASSERT_EQ (module.factory->createInstance (cid, Vst::IComponent::iid, &obj), kResultOk);
    auto* component = static_cast<Vst::IComponent*> (obj);
    // Initialising comes before any question about buses, as in the VST3 life cycle. No host
    // context is passed, and the component has to accept that.
    ASSERT_EQ (component->initialize (nullptr), kResultOk);

    EXPECT_EQ (component->getBusCount (Vst::kEvent, Vst::kInput), 1);
    EXPECT_EQ (component->getBusCount (Vst::kEvent, Vst::kOutput), 0);
    EXPECT_EQ (component->getBusCount (Vst::kAudio, Vst::kInput), 0);
    EXPECT_EQ (component->getBusCount (Vst::kAudio, Vst::kOutput), 1);

    Vst::BusInfo events {};
    ASSERT_EQ (component->getBusInfo (Vst::kEvent, Vst::kInput, 0, events), kResultOk);
    EXPECT_EQ (events.channelCount, 16);
    EXPECT_EQ (utf8 (events.name), "MIDI Input");

    Vst::BusInfo output {};
    ASSERT_EQ (component->getBusInfo (Vst::kAudio, Vst::kOutput, 0, output), kResultOk);
    EXPECT_EQ (output.channelCount, 2);
    EXPECT_EQ (utf8 (output.name), "Output");

    void* processorObj = nullptr;
    // A second interface on the same component, with its own reference, which is released before
    // the component is terminated.
    ASSERT_EQ (component->queryInterface (Vst::IAudioProcessor::iid, &processorObj), kResultOk);
    auto* processor = static_cast<Vst::IAudioProcessor*> (processorObj);
    Vst::SpeakerArrangement arrangement = 0;
    ASSERT_EQ (processor->getBusArrangement (Vst::kOutput, 0, arrangement), kResultOk);
    EXPECT_EQ (arrangement, Vst::SpeakerArr::kStereo);
    EXPECT_EQ (processor->canProcessSampleSize (Vst::kSample32), kResultTrue);
    // Only "not true" is required for 64-bit samples, since a refusal may come back as more than
    // one result code.
    EXPECT_NE (processor->canProcessSampleSize (Vst::kSample64), kResultTrue);
    EXPECT_EQ (processor->getLatencySamples(), 0u);
    processor->release();

    // terminate() answers the initialize() above and has to come before the last release, which
    // may destroy the object.
    component->terminate();
    component->release();
}

namespace
{

struct Named
{
    juce::String identifier, name;
};

// The plug-in's own parameters in host order, built from the layout's naming rules.
std::vector<Named> expectedParameters()
{
    // Written out by hand instead of being taken from the processor, so a renamed or moved
    // parameter shows up as a difference. An entry's index here is its index in the host's list.
    std::vector<Named> list {
        { "window", "Window" },
        { "threshold", "Long-note threshold" },
        { "playback_only", "Playback only" },
        { "multicore", "Multi-core rendering" },
        { "timing_var", "Ensemble timing" },
        { "phrase_on", "Phrase humanize" },
        { "phrase_cc", "Phrase CC" },
        { "phrase_gap", "Phrase note gap" },
        { "phrase_silence", "Phrase silence" },
        { "phrase_octave", "Phrase scale per octave" },
        { "phrase_variation", "Phrase variation" },
        { "phrase_depth_cc", "Vibrato depth CC" },
        { "phrase_depth_scale", "Vibrato depth scale" },
        { "phrase_depth_offset", "Vibrato depth offset" },
        { "phrase_rate_cc", "Vibrato rate CC" },
        { "phrase_rate_scale", "Vibrato rate scale" },
        { "phrase_rate_offset", "Vibrato rate offset" },
        { "phrase_low", "Keyswitch threshold" },
        { "master_vol", "Master volume" },
    };

    // Identifiers count from 0 and names from 1: index 19 is slot0_vol, "Slot 1 volume", and index
    // 34 is slot15_vol.
    for (int i = 0; i < 16; ++i)
        list.push_back ({ "slot" + juce::String (i) + "_vol", "Slot " + juce::String (i + 1) + " volume" });

    const std::pair<const char*, const char*> laneWords[] = {
        { "on", "On" }, { "cc", "Target" }, { "mode", "Mode" }, { "min", "Min" },
        { "max", "Max" }, { "glide", "Glide" }, { "variation", "Variation" },
    };
    // Lanes fill indexes 35 to 90, seven in a row for each lane: lane 7's variation is 35 + 49 + 6
    // = 90.
    for (int k = 0; k < 8; ++k)
        for (const auto& [suffix, word] : laneWords)
            list.push_back ({ "lane" + juce::String (k) + "_" + suffix, "Lane " + juce::String (k + 1) + " " + word });

    return list;
}

// The host's number for a parameter: the identifier's string hash without its top bit.
juce::String hostNumber (const juce::String& identifier)
{
    // VST3 leaves parameter ids with the top bit set to the host, hence the mask. The cast to
    // unsigned keeps the printed number from turning negative. As the id follows from the
    // identifier's text, renaming an identifier gives the host a different parameter, and saved
    // automation no longer finds it.
    return juce::String ((juce::uint32) identifier.hashCode() & 0x7fffffffu);
}

} // namespace

TEST (PluginIdentity, HostSeesTheParametersInOrderThenBypassThenControllerEmulation)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle.getFullPathName());
    // One type, although the factory lists two classes: the controller is not a plug-in of its
    // own.
    ASSERT_EQ (types.size(), 1);
    EXPECT_EQ (types[0]->name, "TavroLune");
    EXPECT_TRUE (types[0]->isInstrument);
    EXPECT_EQ (types[0]->version, "0.8.0");
    EXPECT_EQ (types[0]->manufacturerName, TVR_MANUFACTURER_NAME);
    EXPECT_EQ (types[0]->numInputChannels, 0);
    EXPECT_EQ (types[0]->numOutputChannels, 2);

    juce::String error;
    auto instance = format.createInstanceFromDescription (*types[0], 48000.0, 512, error);
    ASSERT_NE (instance, nullptr) << error;

    EXPECT_EQ (instance->getBusCount (true), 0);
    ASSERT_EQ (instance->getBusCount (false), 1);
    EXPECT_EQ (instance->getBus (false, 0)->getName(), "Output");
    EXPECT_EQ (instance->getBus (false, 0)->getCurrentLayout(), juce::AudioChannelSet::stereo());
    EXPECT_TRUE (instance->acceptsMidi());
    EXPECT_FALSE (instance->producesMidi());

    const auto expected = expectedParameters();
    const auto& params = instance->getParameters();
    ASSERT_EQ (expected.size(), 91u);
    // 91 of ours, the wrapper's bypass, then 130 controller parameters per MIDI channel.
    ASSERT_EQ (params.size(), 91 + 1 + 16 * 130);

    // Name and id are checked at the same index, so two swapped parameters fail even though both
    // still exist.
    for (size_t i = 0; i < expected.size(); ++i)
    {
        auto* p = dynamic_cast<juce::HostedAudioProcessorParameter*> (params[(int) i]);
        ASSERT_NE (p, nullptr);
        EXPECT_EQ (p->getName (100), expected[i].name) << i;
        EXPECT_EQ (p->getParameterID(), hostNumber (expected[i].identifier)) << expected[i].identifier;
    }

    // Index 91 is the first after the plug-in's own 0 to 90. A parameter added to the layout moves
    // the bypass and everything behind it.
    auto* bypass = dynamic_cast<juce::HostedAudioProcessorParameter*> (params[91]);
    ASSERT_NE (bypass, nullptr);
    EXPECT_EQ (instance->getBypassParameter(), bypass);
    EXPECT_EQ (bypass->getName (100), "Bypass");
    EXPECT_EQ (bypass->getParameterID(), juce::String (0x62797073)); // 'byps'
    EXPECT_EQ (bypass->getDefaultValue(), 0.0f);

    // The name holds channel and controller, both counted from 0. Index 92 is channel 0,
    // controller 0; the last, 92 + 16 * 130 - 1 = 2171, is channel 15, controller 129.
    EXPECT_EQ (params[92]->getName (100), "MIDI CC 0|0");
    EXPECT_EQ (params.getLast()->getName (100), "MIDI CC 15|129");
}
