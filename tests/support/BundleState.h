#pragma once

// For tests that host the built TavroLune.vst3 through the framework's VST3 hosting: the classes of
// a bundle, and the plug-in's own state rewritten with a rack of the test's choice.

#include <juce_audio_processors/juce_audio_processors.h>

#include <gtest/gtest.h>

#include <functional>

namespace tvr::test
{

// The class of that name in a VST3 bundle; without a name, its first class.
inline juce::PluginDescription classIn (const juce::String& bundle, const juce::String& name = {})
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> types;
    format.findAllTypesForFile (types, bundle);
    for (auto* type : types)
        if (name.isEmpty() || type->name == name)
            return *type;
    ADD_FAILURE() << "no class " << name << " in " << bundle;
    return {};
}

// Takes the plug-in's own state (the component's stream inside JUCE's hosted-VST3 state), hands it
// to edit with its "RACK" taken out and an empty one in its place, and gives the plug-in the result.
inline void setOwnState (juce::AudioPluginInstance& plugin,
                         const std::function<void (juce::XmlElement& state, juce::XmlElement& rack)>& edit)
{
    juce::MemoryBlock hosted, own;
    plugin.getStateInformation (hosted);
    const auto hostedXml = juce::AudioProcessor::getXmlFromBinary (hosted.getData(), (int) hosted.getSize());
    ASSERT_NE (hostedXml, nullptr);
    auto* component = hostedXml->getChildByName ("IComponent");
    ASSERT_NE (component, nullptr);
    own.fromBase64Encoding (component->getAllSubText());

    auto state = juce::AudioProcessor::getXmlFromBinary (own.getData(), (int) own.getSize());
    ASSERT_NE (state, nullptr);
    while (auto* old = state->getChildByName ("RACK"))
        state->removeChildElement (old, true);
    edit (*state, *state->createNewChildElement ("RACK"));

    juce::MemoryBlock newOwn, newHosted;
    juce::AudioProcessor::copyXmlToBinary (*state, newOwn);
    juce::XmlElement xml ("VST3PluginState");
    xml.createNewChildElement ("IComponent")->addTextElement (newOwn.toBase64Encoding());
    juce::AudioProcessor::copyXmlToBinary (xml, newHosted);
    plugin.setStateInformation (newHosted.getData(), (int) newHosted.getSize());
}

} // namespace tvr::test
