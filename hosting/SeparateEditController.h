#pragma once

// What JUCE 7.0.5's hosting of a VST3 instance does not hand out: its edit controller, when that is
// an object apart from the component (getExtensions gives only the component), and so the flags of
// its parameters. Message thread only.

#include <juce_core/juce_core.h>

#include <cstdint>
#include <map>

namespace juce
{
class AudioPluginInstance;
class AudioProcessor;
} // namespace juce

namespace Steinberg
{
class IPluginFactory;
namespace Vst
{
class IComponent;
class IEditController;
} // namespace Vst
} // namespace Steinberg

// The component of a hosted VST3 instance; null for other formats.
Steinberg::Vst::IComponent* vst3ComponentOf (juce::AudioPluginInstance& instance);

// A fresh object of the edit controller class of a component that is not its own controller,
// found as JUCE finds the one it uses: the class that the component names, else the last
// controller class of the module. It is neither initialised nor connected, and has no state.
// The module is already loaded by the instance, so opening it again only takes another reference,
// given back with the object's and the factory's when this ends.
class SeparateEditController
{
public:
    SeparateEditController (const juce::String& bundle, Steinberg::Vst::IComponent& component);
    ~SeparateEditController();

    // Null when the module or the class could not be reached.
    Steinberg::Vst::IEditController* get() const noexcept { return controller; }

private:
    juce::DynamicLibrary module;
    Steinberg::IPluginFactory* factory = nullptr;
    Steinberg::Vst::IEditController* controller = nullptr;

    JUCE_DECLARE_NON_COPYABLE (SeparateEditController)
};

// The ParameterInfo flags of each parameter of a hosted VST3 instance, by parameter id as the
// framework's hosted parameters give it. They come from the component when it is its own
// controller, else from a separate controller object made for the reading: initialised with a
// host context of its own, asked, terminated and released. Empty for other formats and when no
// controller can be made or initialised.
std::map<juce::String, std::int32_t> vst3ParameterFlags (juce::AudioProcessor& processor);
