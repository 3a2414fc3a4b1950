// Which hosted VST3 instances JUCE 7.0.5's hosting would send controller messages to parameter 0.

#include "InstrumentRack.h"
#include "SeparateEditController.h"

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

enum class Mapping
{
    present,
    absent,
    noController
};

// Asks the plug-in's separate edit controller class.
Mapping separateControllerMapping (juce::AudioPluginInstance& instance, Steinberg::Vst::IComponent& component)
{
    const SeparateEditController controller (instance.getPluginDescription().fileOrIdentifier, component);
    if (controller.get() == nullptr)
        return Mapping::noController;

    return implements (*controller.get(), Steinberg::Vst::IMidiMapping::iid) ? Mapping::present : Mapping::absent;
}

} // namespace

bool InstrumentRack::takesControlMessages (juce::AudioPluginInstance& instance)
{
    auto* component = vst3ComponentOf (instance);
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
