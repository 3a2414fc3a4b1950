// Which hosted VST3 instances JUCE 7.0.5's hosting would send controller messages to parameter 0.

#include "InstrumentRack.h"

#include <pluginterfaces/base/ipluginbase.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>

#include <sys/utsname.h>

#include <cstring>

namespace
{

bool implements (Steinberg::FUnknown& object, const Steinberg::TUID iid)
{
    void* found = nullptr;
    if (object.queryInterface (iid, &found) != Steinberg::kResultOk || found == nullptr)
        return false;

    static_cast<Steinberg::FUnknown*> (found)->release();
    return true;
}

// The component of a hosted VST3 instance; null for other formats.
struct ComponentOf : juce::ExtensionsVisitor
{
    void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }

    Steinberg::Vst::IComponent* component = nullptr;
};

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

// A reference taken by the module or by createInstance, given back at the end of the scope.
template <typename Interface>
struct Owned
{
    ~Owned()
    {
        if (object != nullptr)
            object->release();
    }

    Interface* object = nullptr;
};

enum class Mapping
{
    present,
    absent,
    noController
};

// Asks the plug-in's separate edit controller class, found as JUCE finds it: the class that the
// component names, else the last controller class of the module. The module is already loaded
// by the instance, so opening it again only takes another reference.
Mapping separateControllerMapping (juce::AudioPluginInstance& instance, Steinberg::Vst::IComponent& component)
{
    using namespace Steinberg;

    const auto binary = moduleBinary (juce::File (instance.getPluginDescription().fileOrIdentifier));
    juce::DynamicLibrary module;
    if (! binary.existsAsFile() || ! module.open (binary.getFullPathName()))
        return Mapping::noController;

    using GetFactory = IPluginFactory* (PLUGIN_API*) ();
    auto* getFactory = reinterpret_cast<GetFactory> (module.getFunction ("GetPluginFactory"));
    if (getFactory == nullptr)
        return Mapping::noController;

    Owned<IPluginFactory> factory { getFactory() };
    if (factory.object == nullptr)
        return Mapping::noController;

    auto createController = [&] (const TUID cid)
    {
        void* created = nullptr;
        if (factory.object->createInstance (cid, Vst::IEditController::iid, &created) != kResultOk)
            created = nullptr;
        return static_cast<Vst::IEditController*> (created);
    };

    Owned<Vst::IEditController> controller;
    TUID named {};
    const TUID none {};
    if (component.getControllerClassId (named) == kResultTrue && std::memcmp (named, none, sizeof (TUID)) != 0)
        controller.object = createController (named);

    if (controller.object == nullptr)
    {
        for (int32 i = factory.object->countClasses(); --i >= 0;)
        {
            PClassInfo info;
            if (factory.object->getClassInfo (i, &info) == kResultOk
                && std::strcmp (info.category, kVstComponentControllerClass) == 0)
            {
                controller.object = createController (info.cid);
                break;
            }
        }
    }

    if (controller.object == nullptr)
        return Mapping::noController;

    return implements (*controller.object, Vst::IMidiMapping::iid) ? Mapping::present : Mapping::absent;
}

} // namespace

bool InstrumentRack::takesControlMessages (juce::AudioPluginInstance& instance)
{
    ComponentOf visitor;
    instance.getExtensions (visitor);
    auto* component = visitor.component;
    if (component == nullptr)
        return true;

    // JUCE takes the mapping from the component, else from the edit controller: the component
    // itself when it is one, otherwise an object of the controller class that it names.
    if (implements (*component, Steinberg::Vst::IMidiMapping::iid))
        return true;

    if (implements (*component, Steinberg::Vst::IEditController::iid))
        return false;

    // Without any controller there are no parameters for the messages to overwrite.
    return separateControllerMapping (instance, *component) != Mapping::absent;
}
