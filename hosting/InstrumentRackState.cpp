#include "InstrumentRack.h"

#include <limits>
#include <optional>

namespace
{

// The framework's base-64 form is "<byte count>.<six bits per character>". Its decoder allocates
// whatever count it is given, so a corrupted project could ask for a negative or absurd size:
// check that the count fits the characters that follow before decoding.
bool decodeState (const juce::String& text, juce::MemoryBlock& block)
{
    const int dot = text.indexOfChar ('.');
    if (dot <= 0 || dot > 10 || ! text.substring (0, dot).containsOnly ("0123456789"))
        return false;

    const auto count = text.substring (0, dot).getLargeIntValue();
    const auto characters = (juce::int64) text.length() - dot - 1;
    if (count > std::numeric_limits<int>::max() || count > characters * 6 / 8 + 1)
        return false;

    return block.fromBase64Encoding (text);
}

} // namespace

void InstrumentRack::saveState (juce::ValueTree& state)
{
    // A host may ask for the state on a thread of its own while the message thread swaps a slot.
    // Slot contents change only on the message thread, so a save elsewhere parks the message
    // thread between two messages first. It must not hold the rack lock for that: a swap in
    // progress waits for the rack lock, and the hosted VST3 instances' getStateInformation
    // waits for the message thread, so the two would wait for each other for ever.
    std::optional<juce::MessageManagerLock> guard;
    if (! juce::MessageManager::existsAndIsCurrentThread())
        guard.emplace();

    juce::ValueTree rackNode ("RACK");

    for (int i = 0; i < numSlots; ++i)
    {
        juce::ValueTree slotNode ("SLOT");
        slotNode.setProperty ("index", i, nullptr);
        saveInstance (slotNode, "INSTRUMENT", slots[(size_t) i].instrument.get());
        saveInstance (slotNode, "INSERT", slots[(size_t) i].insert.get());
        rackNode.appendChild (slotNode, nullptr);
    }

    state.appendChild (rackNode, nullptr);
}

void InstrumentRack::saveInstance (juce::ValueTree& parent, const juce::Identifier& type, juce::AudioPluginInstance* instance)
{
    if (instance == nullptr)
        return;

    juce::ValueTree node (type);

    juce::PluginDescription description;
    instance->fillInPluginDescription (description);
    if (auto xml = description.createXml())
        node.setProperty ("description", xml->toString(), nullptr);

    juce::MemoryBlock block;
    instance->getStateInformation (block);
    node.setProperty ("state", block.toBase64Encoding(), nullptr);

    parent.appendChild (node, nullptr);
}

void InstrumentRack::restoreState (const juce::ValueTree& state)
{
    if (auto rackNode = state.getChildWithName ("RACK"); rackNode.isValid())
    {
        for (const auto& slotNode : rackNode)
        {
            if (! slotNode.hasType ("SLOT"))
                continue;

            const int index = slotNode.getProperty ("index");
            if (! juce::isPositiveAndBelow (index, numSlots))
                continue;

            restoreInstance (index, PluginRole::instrument, slotNode.getChildWithName ("INSTRUMENT"));
            restoreInstance (index, PluginRole::insert, slotNode.getChildWithName ("INSERT"));
        }
    }
    else if (auto hosted = state.getChildWithName ("HOSTED"); hosted.isValid())
    {
        restoreInstance (0, PluginRole::instrument, hosted);
    }
}

void InstrumentRack::restoreInstance (int slot, PluginRole role, const juce::ValueTree& node)
{
    const auto descriptionText = node.getProperty ("description").toString();
    const auto stateText = node.getProperty ("state").toString();

    if (descriptionText.isEmpty())
        return;

    const auto xml = juce::XmlDocument::parse (descriptionText);
    if (xml == nullptr)
        return;

    juce::PluginDescription description;
    if (! description.loadFromXml (*xml))
        return;

    // Always posted, so that plug-ins are created on the message thread whichever thread the host
    // restores on.
    juce::WeakReference<InstrumentRack> weakRack (this);

    juce::MessageManager::callAsync ([weakRack, slot, role, description, stateText]
    {
        auto* rack = weakRack.get();
        if (rack == nullptr)
            return;

        auto applyState = [weakRack, slot, role, stateText] (const juce::String& error)
        {
            auto* r = weakRack.get();
            if (r == nullptr || error.isNotEmpty())
                return;

            juce::MemoryBlock block;
            if (! decodeState (stateText, block) || block.getSize() == 0)
                return;

            auto& slotRef = r->slots[(size_t) slot];
            auto* instance = role == PluginRole::instrument ? slotRef.instrument.get() : slotRef.insert.get();
            if (instance != nullptr)
                instance->setStateInformation (block.getData(), (int) block.getSize());
        };

        rack->loadPluginAttempt (slot, role, description, std::move (applyState), 1);
    });
}
