#include "InstrumentRack.h"

#include "StateBlockCheck.h"

#include <optional>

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

    // The description is parsed only when the parser can read it safely and quickly.
    if (descriptionText.isEmpty() || ! StateBlockCheck::isReadableXmlText (descriptionText))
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

            // Both the text and the block it decodes to are checked before the framework's
            // decoder and the instance's own state reader see them: the framework's VST3 hosting
            // reads the block as binary XML and decodes the base-64 texts inside it.
            juce::MemoryBlock block;
            if (! StateBlockCheck::isDecodableBase64 (stateText) || ! block.fromBase64Encoding (stateText)
                || block.getSize() == 0 || ! StateBlockCheck::isSafeHostedState (block.getData(), block.getSize()))
                return;

            auto& slotRef = r->slots[(size_t) slot];
            auto* instance = role == PluginRole::instrument ? slotRef.instrument.get() : slotRef.insert.get();
            if (instance != nullptr)
            {
                // The host already holds this state: applying it is no change to tell.
                const InstanceListener::OwnCalls own (r->instanceListener);
                instance->setStateInformation (block.getData(), (int) block.getSize());
            }
        };

        rack->loadPluginAttempt (slot, role, description, std::move (applyState), 1);
    });
}
