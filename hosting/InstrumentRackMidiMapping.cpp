// Which hosted VST3 instances JUCE 7.0.5's hosting would send controller messages to parameter 0.

#include "InstrumentRack.h"

#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/ivsteditcontroller.h>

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

} // namespace

bool InstrumentRack::takesControlMessages (juce::AudioPluginInstance& instance)
{
    ComponentOf visitor;
    instance.getExtensions (visitor);
    auto* component = visitor.component;
    if (component == nullptr)
        return true;

    // JUCE takes the mapping from the component, else from the edit controller. A separate
    // controller cannot be asked from here, so its plug-in keeps getting the messages.
    if (implements (*component, Steinberg::Vst::IMidiMapping::iid))
        return true;

    return ! implements (*component, Steinberg::Vst::IEditController::iid);
}
