// Hosted VST3 plug-ins that change their own buses while loaded.
//
// A plug-in that does (an instrument switched to more outputs) reports its new buses and asks for
// a restart (kIoChanged). JUCE 7.0.5's VST3 hosting then deactivates the instance and sets it up
// again, but with the bus layouts it read when it made the instance: it never reads the plug-in's
// buses again, so it goes on handing the plug-in its old channel list, while the plug-in, having
// refused the old arrangement, works on its new one. The rack asks the plug-in itself and gives
// the instance the plug-in's channel counts through the instance's own bus-layout call. A plug-in
// that adds or removes buses cannot be followed (JUCE's hosting keeps its number of buses): it is
// not rendered until it goes back.

#include "InstrumentRack.h"

#include <pluginterfaces/vst/ivstaudioprocessor.h>
#include <pluginterfaces/vst/ivstcomponent.h>
#include <pluginterfaces/vst/vstspeaker.h>

#include <optional>
#include <vector>

namespace
{

struct ComponentOf : juce::ExtensionsVisitor
{
    void visitVST3Client (const VST3Client& client) override { component = client.getIComponentPtr(); }

    Steinberg::Vst::IComponent* component = nullptr;
};

using BusChannels = std::array<std::vector<int>, 2>; // channels per audio bus, inputs then outputs

// Message thread: the plug-in's buses as it now reports them, read the way JUCE read them when it
// made the instance (a bus's arrangement, else its bus info). Nothing for an instance that is not
// a VST3 plug-in or does not answer.
std::optional<BusChannels> ownBusesOf (juce::AudioPluginInstance& instance)
{
    using namespace Steinberg;

    ComponentOf visitor;
    instance.getExtensions (visitor);
    auto* component = visitor.component;
    if (component == nullptr)
        return std::nullopt;

    Vst::IAudioProcessor* processor = nullptr;
    if (component->queryInterface (Vst::IAudioProcessor::iid, (void**) &processor) != kResultOk)
        processor = nullptr;

    std::optional<BusChannels> result { BusChannels {} };
    for (const auto direction : { Vst::kInput, Vst::kOutput })
    {
        const auto count = component->getBusCount (Vst::kAudio, direction);
        for (int32 i = 0; i < count && result.has_value(); ++i)
        {
            Vst::BusInfo info {};
            Vst::SpeakerArrangement arrangement = 0;
            if (component->getBusInfo (Vst::kAudio, direction, i, info) != kResultOk)
                result.reset();
            else if (processor != nullptr && processor->getBusArrangement (direction, i, arrangement) == kResultOk)
                (*result)[(size_t) direction].push_back (Vst::SpeakerArr::getChannelCount (arrangement));
            else
                (*result)[(size_t) direction].push_back ((int) info.channelCount);
        }
    }

    if (processor != nullptr)
        processor->release();
    return result;
}

// The channel counts JUCE hands the plug-in: every bus's last enabled layout, disabled or not.
BusChannels instanceBusesOf (const juce::AudioPluginInstance& instance)
{
    BusChannels result;
    for (const bool input : { true, false })
        for (int i = 0; i < instance.getBusCount (input); ++i)
            result[input ? 0 : 1].push_back (instance.getBus (input, i)->getLastEnabledLayout().size());
    return result;
}

// The instance inactive: tries the known layouts of each changed bus's new count, named ones
// before discrete channels, until the plug-in accepts one (JUCE checks that the plug-in then
// reports what it was given). JUCE's VST3 hosting cannot add or remove buses.
bool adoptBuses (juce::AudioPluginInstance& instance, const BusChannels& own, const BusChannels& current)
{
    if (own[0].size() != current[0].size() || own[1].size() != current[1].size())
        return false;

    auto candidatesFor = [] (int channels)
    {
        auto sets = juce::AudioChannelSet::channelSetsWithNumberOfChannels (channels);
        sets.removeFirstMatchingValue (juce::AudioChannelSet::discreteChannels (channels));
        sets.add (channels > 0 ? juce::AudioChannelSet::discreteChannels (channels) : juce::AudioChannelSet::disabled());
        return sets;
    };

    const auto start = instance.getBusesLayout();
    for (int attempt = 0;; ++attempt)
    {
        auto layout = start;
        bool untried = false;

        for (size_t direction = 0; direction < 2; ++direction)
        {
            auto& buses = direction == 0 ? layout.inputBuses : layout.outputBuses;
            for (size_t i = 0; i < own[direction].size(); ++i)
            {
                if (own[direction][i] == current[direction][i])
                    continue;
                const auto sets = candidatesFor (own[direction][i]);
                untried = untried || attempt < sets.size();
                buses.getReference ((int) i) = sets[juce::jmin (attempt, sets.size() - 1)];
            }
        }

        if (! untried)
            return false;
        if (instance.setBusesLayout (layout) && instanceBusesOf (instance) == own)
            return true;
    }
}

} // namespace

bool InstrumentRack::matchOwnBuses (Slot& slot, PluginRole role)
{
    auto& instance = role == PluginRole::instrument ? *slot.instrument : *slot.insert;
    auto& differ = role == PluginRole::instrument ? slot.instrumentBusesDiffer : slot.insertBusesDiffer;
    auto& reported = reportedBuses[(size_t) ((&slot - slots.data()) * 2 + (int) role)];

    // Only a change the plug-in made counts: one whose report differed from the instance's
    // from the start keeps playing as it always did.
    const auto own = ownBusesOf (instance);
    const bool first = ! reported.has_value();
    if (! own.has_value() || own == reported)
        return false;

    reported = own;
    const auto current = instanceBusesOf (instance);
    if (first || *own == current)
    {
        differ = false;
        return false;
    }

    // Its buses may only change while it is inactive; the next set-up is a full one, warm-up
    // included, from whatever thread prepares next.
    instance.releaseResources();
    differ = ! adoptBuses (instance, *own, current);
    (role == PluginRole::instrument ? slot.instrumentSetup : slot.insertSetup) = {};
    return true;
}

void InstrumentRack::followOwnBuses (int place)
{
    const juce::ScopedLock sl (lock);
    const InstanceListener::OwnCalls own (instanceListener);

    auto& slot = slots[(size_t) (place / 2)];
    const auto role = place % 2 == 0 ? PluginRole::instrument : PluginRole::insert;
    if ((role == PluginRole::instrument ? slot.instrument : slot.insert) == nullptr)
        return;

    if (matchOwnBuses (slot, role) && prepared)
        prepareInstance (slot, role);
}
