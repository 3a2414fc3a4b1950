#include "TavroLuneProcessor.h"

#include "StateBlockCheck.h"

#include <cmath>
#include <map>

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
    // A block that is cut off, not clean UTF-8, or beyond what the XML parser reads safely and
    // quickly (see StateBlockCheck) is not applied at all.
    if (sizeInBytes < 0 || ! StateBlockCheck::isWholeReadableBlock (data, (size_t) sizeInBytes))
        return;

    const auto xml = getXmlFromBinary (data, sizeInBytes);
    if (xml == nullptr || xml->isTextElement())
        return;

    // Only what the plug-in knows is taken from the block, and of each kind of child the first:
    // a second "CURVES" or "RACK", unknown children and unknown attributes are dropped, so that
    // the next save writes the live state alone.
    if (const auto* curves = xml->getChildByName ("CURVES"))
        for (size_t k = 0; k < laneCurves.size(); ++k)
            laneCurves[k].fromString (curves->getStringAttribute (laneProperty (k).toString()));

    juce::ValueTree rackState ("PARAMS");
    for (const char* type : { "RACK", "HOSTED" })
        if (const auto* child = xml->getChildByName (type))
            rackState.appendChild (juce::ValueTree::fromXml (*child), nullptr);
    rack.restoreState (rackState);

    // The first "PARAM" of each id, in one pass.
    std::map<juce::String, const juce::XmlElement*> saved;
    for (const auto* child : xml->getChildWithTagNameIterator ("PARAM"))
        saved.emplace (child->getStringAttribute ("id"), child);

    // Every parameter keeps its current value unless the block names it. A named one without a
    // value, or with one that is not a number (a damaged project can hold "nan"), gets its default,
    // as the framework gives a "PARAM" without a value; the framework would otherwise install NaN,
    // hand it to the host and let the engines round it.
    juce::ValueTree parameterState ("PARAMS");
    for (const auto& current : parameters.copyState())
    {
        auto param = current.createCopy();
        if (const auto found = saved.find (param.getProperty ("id").toString()); found != saved.end())
        {
            const auto* element = found->second;
            if (element->hasAttribute ("value") && ! std::isnan (element->getDoubleAttribute ("value")))
                param.setProperty ("value", element->getStringAttribute ("value"), nullptr);
            else
                param.removeProperty ("value", nullptr);
        }
        parameterState.appendChild (param, nullptr);
    }

    parameters.replaceState (parameterState);

    // Any thread: the message is posted.
    stateRestored.sendChangeMessage();
}
