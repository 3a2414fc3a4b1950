#include "SeparateEditController.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>
#include <pluginterfaces/vst/ivsthostapplication.h>

#include <sys/utsname.h>

#include <cstring>

namespace
{

using namespace Steinberg;

// The module's binary inside a VST3 bundle, where JUCE loads it from.
juce::File moduleBinary (const juce::File& bundle)
{
    struct utsname names {};
    if (uname (&names) != 0)
        return {};

    return bundle.getChildFile ("Contents")
        .getChildFile (juce::String (names.machine) + "-linux")
        .getChildFile (bundle.getFileNameWithoutExtension() + ".so");
}

struct ComponentOf : juce::ExtensionsVisitor
{
    void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }

    Vst::IComponent* component = nullptr;
};

// The host context a separate controller is initialised with for reading its parameters: a name,
// and no objects to make, since the controller is connected to nothing that would send it
// messages. One object for the process, whose references are not counted: some plug-ins never give
// back their context's reference.
class ReadingHost final : public Vst::IHostApplication
{
public:
    tresult PLUGIN_API queryInterface (const TUID iid, void** obj) override
    {
        if (FUnknownPrivate::iidEqual (iid, FUnknown_iid) || FUnknownPrivate::iidEqual (iid, Vst::IHostApplication_iid))
        {
            addRef();
            *obj = static_cast<Vst::IHostApplication*> (this);
            return kResultOk;
        }

        *obj = nullptr;
        return kNoInterface;
    }

    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API getName (Vst::String128 name) override
    {
        const char text[] = "TavroLune";
        static_assert (sizeof (text) <= sizeof (Vst::String128) / sizeof (Vst::TChar));
        for (size_t i = 0; i < sizeof (text); ++i)
            name[i] = (Vst::TChar) text[i];
        return kResultOk;
    }

    tresult PLUGIN_API createInstance (TUID, TUID, void** obj) override
    {
        *obj = nullptr;
        return kResultFalse;
    }
};

// The flags of each parameter the controller lists, by parameter id.
std::map<juce::String, std::int32_t> flagsOf (Vst::IEditController& controller)
{
    std::map<juce::String, std::int32_t> flags;
    for (int32 i = 0, n = controller.getParameterCount(); i < n; ++i)
    {
        Vst::ParameterInfo info {};
        if (controller.getParameterInfo (i, info) == kResultOk)
            flags[juce::String (info.id)] = info.flags;
    }
    return flags;
}

} // namespace

Vst::IComponent* vst3ComponentOf (juce::AudioPluginInstance& instance)
{
    ComponentOf visitor;
    instance.getExtensions (visitor);
    return visitor.component;
}

SeparateEditController::SeparateEditController (const juce::String& bundle, Vst::IComponent& component)
{
    const auto binary = moduleBinary (juce::File (bundle));
    if (! binary.existsAsFile() || ! module.open (binary.getFullPathName()))
        return;

    using GetFactory = IPluginFactory* (PLUGIN_API*) ();
    auto* getFactory = reinterpret_cast<GetFactory> (module.getFunction ("GetPluginFactory"));
    if (getFactory == nullptr || (factory = getFactory()) == nullptr)
        return;

    auto create = [this] (const TUID cid)
    {
        void* created = nullptr;
        if (factory->createInstance (cid, Vst::IEditController::iid, &created) != kResultOk)
            created = nullptr;
        return static_cast<Vst::IEditController*> (created);
    };

    TUID named {};
    const TUID none {};
    if (component.getControllerClassId (named) == kResultTrue && std::memcmp (named, none, sizeof (TUID)) != 0)
        controller = create (named);

    for (int32 i = factory->countClasses(); controller == nullptr && --i >= 0;)
    {
        PClassInfo info;
        if (factory->getClassInfo (i, &info) == kResultOk && std::strcmp (info.category, kVstComponentControllerClass) == 0)
        {
            controller = create (info.cid);
            break;
        }
    }
}

SeparateEditController::~SeparateEditController()
{
    // The object before its factory, the factory before its module.
    if (controller != nullptr)
        controller->release();
    if (factory != nullptr)
        factory->release();
}

std::map<juce::String, std::int32_t> vst3ParameterFlags (juce::AudioProcessor& processor)
{
    auto* instance = dynamic_cast<juce::AudioPluginInstance*> (&processor);
    auto* component = instance != nullptr ? vst3ComponentOf (*instance) : nullptr;
    if (component == nullptr)
        return {};

    // A component that is its own controller was initialised as such by the instance.
    void* found = nullptr;
    if (component->queryInterface (Vst::IEditController::iid, &found) == kResultOk && found != nullptr)
    {
        auto* own = static_cast<Vst::IEditController*> (found);
        auto flags = flagsOf (*own);
        own->release();
        return flags;
    }

    SeparateEditController separate (instance->getPluginDescription().fileOrIdentifier, *component);
    auto* controller = separate.get();
    if (controller == nullptr)
        return {};

    static ReadingHost host;
    std::map<juce::String, std::int32_t> flags;
    if (controller->initialize (&host) == kResultOk)
    {
        flags = flagsOf (*controller);
        controller->terminate();
    }
    return flags;
}
