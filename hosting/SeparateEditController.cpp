#include "SeparateEditController.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>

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
