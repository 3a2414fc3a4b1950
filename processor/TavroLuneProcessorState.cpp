#include "TavroLuneProcessor.h"

namespace
{

juce::Identifier laneProperty (size_t lane)
{
    return "lane" + juce::String ((int) lane);
}

} // namespace

void TavroLuneProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    auto state = parameters.copyState();

    juce::ValueTree curves ("CURVES");
    for (size_t k = 0; k < laneCurves.size(); ++k)
        curves.setProperty (laneProperty (k), laneCurves[k].toString(), nullptr);
    state.appendChild (curves, nullptr);

    rack.saveState (state);

    if (auto xml = state.createXml())
        copyXmlToBinary (*xml, destData);
}

void TavroLuneProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr)
        return;

    const auto state = juce::ValueTree::fromXml (*xml);
    if (! state.isValid())
        return;

    if (const auto curves = state.getChildWithName ("CURVES"); curves.isValid())
        for (size_t k = 0; k < laneCurves.size(); ++k)
            laneCurves[k].fromString (curves.getProperty (laneProperty (k)).toString());

    rack.restoreState (state);

    auto parameterState = state.createCopy();
    for (const char* type : { "CURVES", "RACK", "HOSTED" })
        if (auto child = parameterState.getChildWithName (type); child.isValid())
            parameterState.removeChild (child, nullptr);

    parameters.replaceState (parameterState);
}
