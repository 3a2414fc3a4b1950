#include "TavroLuneProcessor.h"

#include <cmath>
#include <cstring>

namespace
{

juce::Identifier laneProperty (size_t lane)
{
    return "lane" + juce::String ((int) lane);
}

// Whether a block is whole and readable before the framework's reader sees it. That reader
// parses whatever text a cut-off block still holds (and its XML parser takes a document that
// simply stops as complete), and it takes the text as UTF-8 without checking it: malformed UTF-8
// in a damaged project makes the framework's string code run past its buffers. A block shorter
// than the text its header declares, or whose text is not clean UTF-8, is not applied at all.
bool isWholeReadableBlock (const void* data, int sizeInBytes)
{
    if (data == nullptr || sizeInBytes < 8)
        return false;

    const auto declared = (juce::int64) juce::ByteOrder::littleEndianInt (juce::addBytesToPointer (data, 4));
    if (declared > (juce::int64) sizeInBytes - 8)
        return false;

    const auto* text = static_cast<const char*> (data) + 8;
    auto length = (size_t) declared;
    while (length > 0 && text[length - 1] == 0)
        --length;

    return std::memchr (text, 0, length) == nullptr
           && juce::CharPointer_UTF8::isValidString (text, (int) length);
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
    if (! isWholeReadableBlock (data, sizeInBytes))
        return;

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

    // A value that is not a number (a damaged project can hold "nan") counts as none, so that
    // parameter gets its default as the framework gives a PARAM without a value; the framework
    // would otherwise install NaN, hand it to the host and let the engines round it.
    for (auto child : parameterState)
        if (child.hasProperty ("value") && std::isnan ((double) child.getProperty ("value")))
            child.removeProperty ("value", nullptr);

    // The framework would set every parameter that the tree does not name to its default: name
    // those with their current values, so that they keep them.
    for (auto* parameter : getParameters())
    {
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
        {
            if (parameterState.getChildWithProperty ("id", ranged->paramID).isValid())
                continue;

            juce::ValueTree kept ("PARAM");
            kept.setProperty ("id", ranged->paramID, nullptr);
            kept.setProperty ("value", parameters.getRawParameterValue (ranged->paramID)->load(), nullptr);
            parameterState.appendChild (kept, nullptr);
        }
    }

    parameters.replaceState (parameterState);
}
