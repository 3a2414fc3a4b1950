// What the user changes inside a hosted plug-in reaches the rack's owner (who tells the host) once
// per change, from any place of any slot; what the rack and the host do themselves does not. The
// changes come the way JUCE's VST3 hosting delivers a plug-in's beginEdit / performEdit / endEdit
// and setDirty, on real fixture VST3 instances.

#include "InstrumentRack.h"
#include "MessageThread.h"
#include "PluginFixtures.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>

using tvr::test::messageThread;
using Role = InstrumentRack::PluginRole;

namespace
{

// Long enough for the rack to hand over whatever it was going to (several of its polls).
constexpr auto settle = std::chrono::milliseconds (350);

class RackHostedEdits : public ::testing::Test
{
protected:
    void SetUp() override
    {
        rack = messageThread().call ([this]
        {
            auto r = std::make_unique<InstrumentRack>();
            r->onHostedEdit = [this] { ++told; };
            r->prepare (48000.0, 128, false);
            return r;
        });
    }

    void TearDown() override
    {
        messageThread().call ([this] { rack.reset(); });
    }

    juce::AudioPluginInstance* load (int slot, Role role, const juce::PluginDescription& description)
    {
        std::atomic<bool> loaded { false };
        messageThread().call ([&]
        {
            rack->loadPluginAttempt (slot, role, description, [&] (const juce::String&) { loaded = true; }, 1);
        });
        EXPECT_TRUE (messageThread().waitUntil ([&] { return loaded.load(); }));
        return placeOf (slot, role);
    }

    juce::AudioPluginInstance* placeOf (int slot, Role role)
    {
        return messageThread().call ([&]
        {
            auto& s = rack->slots[(size_t) slot];
            return role == Role::instrument ? s.instrument.get() : s.insert.get();
        });
    }

    // How often the owner was told, once the rack has had time to tell it everything.
    int toldAfterSettling()
    {
        messageThread().runFor (settle);
        return told.exchange (0);
    }

    void render (std::array<juce::MidiBuffer, 16>& midi)
    {
        juce::AudioBuffer<float> out (2, 128);
        out.clear();
        rack->process (out, midi.data(), nullptr);
    }

    std::unique_ptr<InstrumentRack> rack;
    std::atomic<int> told { 0 };
};

} // namespace

// A knob turned in a plug-in's editor: begin, many values, end. One tell per gesture, for an
// instrument in the first slot and an insert in the last.
TEST_F (RackHostedEdits, AGestureInAnyPlaceTellsOnceAtItsEnd)
{
    struct Place
    {
        int slot;
        Role role;
        const char* plugin;
    };
    const Place places[] = {
        { 0, Role::instrument, tvr::test::synthName },
        { 15, Role::insert, "Fixture Gain" },
    };

    for (const auto& place : places)
    {
        SCOPED_TRACE (juce::String (place.slot) + (place.role == Role::instrument ? " instrument" : " insert"));
        auto* instance = load (place.slot, place.role, tvr::test::fixture (place.plugin));
        ASSERT_NE (instance, nullptr);
        EXPECT_EQ (toldAfterSettling(), 0) << "loading was told as an edit";

        auto* parameter = instance->getParameters()[0];
        for (int gesture = 0; gesture < 2; ++gesture)
        {
            messageThread().call ([&]
            {
                parameter->beginChangeGesture();
                for (int step = 1; step <= 20; ++step)
                    parameter->setValueNotifyingHost ((float) step / 40.0f + 0.5f * (float) gesture);
            });
            EXPECT_EQ (toldAfterSettling(), 0) << "told before the gesture ended";

            messageThread().call ([&] { parameter->endChangeGesture(); });
            EXPECT_EQ (toldAfterSettling(), 1);
        }
    }
}

// A plug-in's setDirty (JUCE hands it on as a change of non-parameter state), and a parameter the
// plug-in changes on its own outside a gesture (a preset it loads): one tell each.
TEST_F (RackHostedEdits, ASetDirtyAndAParameterChangedByThePluginEachTellOnce)
{
    auto* instrument = load (3, Role::instrument, tvr::test::fixture (tvr::test::synthName));
    auto* insert = load (3, Role::insert, tvr::test::fixture ("Fixture Gain"));
    ASSERT_TRUE (instrument != nullptr && insert != nullptr);
    toldAfterSettling();

    for (auto* instance : { instrument, insert })
    {
        messageThread().call ([&]
        {
            instance->updateHostDisplay (juce::AudioProcessorListener::ChangeDetails().withNonParameterStateChanged (true));
        });
        EXPECT_EQ (toldAfterSettling(), 1);

        messageThread().call ([&]
        {
            for (auto* parameter : instance->getParameters())
                parameter->setValueNotifyingHost (0.25f);
        });
        EXPECT_EQ (toldAfterSettling(), 1);
    }
}

// None of these is the user's change inside a plug-in: a restored state landing (new instances,
// their saved states applied), a new set-up with its warm-up blocks, controllers the rack plays
// into a plug-in that maps them to its parameters, a plug-in's restart report. An edit made
// afterwards is still told.
TEST_F (RackHostedEdits, WhatTheRackAndTheHostDoThemselvesTellsNothing)
{
    auto* synth = load (0, Role::instrument, tvr::test::fixture (tvr::test::synthName));
    load (0, Role::insert, tvr::test::fixture ("Fixture Gain"));
    auto* mapped = load (1, Role::instrument, tvr::test::expressionSynth());
    ASSERT_TRUE (synth != nullptr && mapped != nullptr);
    messageThread().call ([&] { synth->getParameters()[0]->setValueNotifyingHost (0.8f); });
    toldAfterSettling();

    // The restored instance plays at the saved level, so its state was applied.
    juce::ValueTree state ("PARAMS");
    messageThread().call ([&] { rack->saveState (state); });
    rack->restoreState (state);
    ASSERT_TRUE (messageThread().waitUntil ([&]
    {
        auto* restored = rack->slots[0].instrument.get();
        return restored != synth && restored != nullptr && restored->getParameters()[0]->getValue() == 0.8f
               && rack->slots[1].instrument.get() != mapped && rack->slots[0].insert != nullptr;
    }));
    EXPECT_EQ (toldAfterSettling(), 0) << "a restore";

    messageThread().call ([&] { rack->release(); rack->prepare (44100.0, 256, false); });
    EXPECT_EQ (toldAfterSettling(), 0) << "a new set-up";

    std::array<juce::MidiBuffer, 16> midi;
    auto* expression = placeOf (1, Role::instrument)->getParameters()[2];
    for (int value = 0; value < 8; ++value)
    {
        for (auto& m : midi)
        {
            m.clear();
            m.addEvent (juce::MidiMessage::controllerEvent (1, 11, 10 + 10 * value), 0);
        }
        render (midi);
    }
    EXPECT_NEAR (expression->getValue(), 80.0f / 127.0f, 1e-6f) << "the controllers did not reach the parameter";
    EXPECT_EQ (toldAfterSettling(), 0) << "controllers played into a plug-in";

    messageThread().call ([&]
    {
        placeOf (0, Role::instrument)->updateHostDisplay (juce::AudioProcessorListener::ChangeDetails()
                                                              .withProgramChanged (true)
                                                              .withParameterInfoChanged (true)
                                                              .withLatencyChanged (true));
    });
    EXPECT_EQ (toldAfterSettling(), 0) << "a restart report";

    auto* parameter = placeOf (0, Role::insert)->getParameters()[0];
    messageThread().call ([&]
    {
        parameter->beginChangeGesture();
        parameter->setValueNotifyingHost (0.1f);
        parameter->endChangeGesture();
    });
    EXPECT_EQ (toldAfterSettling(), 1);
}
