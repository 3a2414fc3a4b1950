// The project state: parameters, curves and the rack's hosted plug-ins saved and restored into a
// fresh processor, the older and odd forms a project may hold, and blocks that are not ours.

#include "PluginFixtures.h"
#include "ProcessorHost.h"
#include "StateBlockCheck.h"
#include "StateBlocks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

using tvr::test::messageThread;
using tvr::test::ProcessorHost;
using tvr::test::binaryXmlOf;
using tvr::test::nested;
using tvr::test::repeat;
using Role = InstrumentRack::PluginRole;

namespace
{

// Saving runs on the message thread, as a host would do it; the call hands the finished block back
// to the test thread, so the caller owns a plain copy that outlives the processor it came from.
juce::MemoryBlock save (ProcessorHost& host)
{
    return messageThread().call ([&]
    {
        juce::MemoryBlock block;
        host->getStateInformation (block);
        return block;
    });
}

// Returns once setStateInformation has returned. Parameters and curves can be checked right away,
// but hosted plug-ins arrive later through the message thread, so a test that looks at the rack
// must first go through waitForOccupants, waitForGoodProject or drain.
void restore (ProcessorHost& host, const juce::MemoryBlock& block)
{
    messageThread().call ([&] { host->setStateInformation (block.getData(), (int) block.getSize()); });
}

juce::ValueTree treeOf (const juce::MemoryBlock& block)
{
    // getXmlFromBinary gives null for a block that lacks the framework's header. That becomes an
    // invalid tree here, which no hasType check accepts, so a bad save shows up as a failed
    // assertion rather than a null dereference.
    const auto xml = juce::AudioProcessor::getXmlFromBinary (block.getData(), (int) block.getSize());
    return xml != nullptr ? juce::ValueTree::fromXml (*xml) : juce::ValueTree {};
}

// The tree goes through XML text, so every property reaches the processor as a string: an int
// index of 2 arrives as "2", just as in a project loaded from disk. The tree must be valid, since
// createXml returns null for an invalid one and the result is dereferenced.
juce::MemoryBlock encode (const juce::ValueTree& tree)
{
    juce::MemoryBlock block;
    juce::AudioProcessor::copyXmlToBinary (*tree.createXml(), block);
    return block;
}

// Lets every posted restore call, plug-in creation and completion that is already queued run.
void drain()
{
    // One empty call only waits for what was queued ahead of it. A restore that posts a creation,
    // which in turn posts a completion, needs a further round for each step, hence several rounds
    // and not one.
    for (int i = 0; i < 4; ++i)
        messageThread().call ([] {});
}

// The instance is dereferenced unchecked, so callers first make sure that the place is filled. The
// pointer belongs to the rack: it must not be kept across a restore that may put another plug-in
// in the same place.
juce::MemoryBlock stateOf (juce::AudioPluginInstance* instance)
{
    return messageThread().call ([instance]
    {
        juce::MemoryBlock block;
        instance->getStateInformation (block);
        return block;
    });
}

// A fixture plug-in's state with its parameter 0 at the given normalised value (or its default
// state, for a negative value). The change reaches the plug-in through one processed block.
juce::MemoryBlock fixtureState (const juce::String& name, float level = -1.0f)
{
    // Builds a throwaway instance outside any rack, so the block it returns is an independent
    // reference for what a plug-in restored by the processor should report. Creation, rendering
    // and destruction all happen inside this one message thread call.
    return messageThread().call ([&]
    {
        juce::VST3PluginFormat format;
        juce::String error;
        auto instance = format.createInstanceFromDescription (tvr::test::fixture (name), 44100.0, 64, error);
        EXPECT_NE (instance, nullptr) << error;

        juce::MemoryBlock block;
        // The ASSERT macros return void and cannot be used in a lambda that returns a block. A
        // failed creation is therefore reported by the EXPECT and yields an empty block, which
        // then also fails the caller's comparison.
        if (instance == nullptr)
            return block;

        instance->enableAllBuses();
        instance->prepareToPlay (44100.0, 64);
        // Zero is a valid normalised level, so only negative values mean "leave the default". The
        // change has to come before the processed block, because that block is what carries it
        // into the plug-in's state.
        if (level >= 0.0f)
            instance->getParameters()[0]->setValueNotifyingHost (level);
        // The buffer needs a channel for every output that enableAllBuses has switched on; two is
        // the minimum, for plug-ins with fewer outputs.
        juce::AudioBuffer<float> buffer (juce::jmax (2, instance->getTotalNumOutputChannels()), 64);
        juce::MidiBuffer midi;
        instance->processBlock (buffer, midi);
        instance->releaseResources();

        instance->getStateInformation (block);
        return block;
    });
}

// The same XML text form that a saved project keeps in its "description" property. It is a whole
// XML document, so it gets escaped when it is written as an attribute of the outer one.
juce::String descriptionText (const juce::String& name)
{
    return tvr::test::fixture (name).createXml()->toString();
}

// An "INSTRUMENT", "INSERT" or "HOSTED" node with a description text and a state text.
juce::ValueTree place (const juce::Identifier& type, const juce::String& description, const juce::String& state)
{
    // Takes both texts exactly as given and checks neither, which lets tests build places with
    // broken descriptions or impossible state counts.
    juce::ValueTree node (type);
    node.setProperty ("description", description, nullptr);
    node.setProperty ("state", state, nullptr);
    return node;
}

// The type of the third argument selects the overload and with it the meaning of the second: with
// a MemoryBlock it is a fixture's name, with a String it is the description text itself. The
// base-64 form starts with the byte count and a dot, followed by the encoded bytes.
juce::ValueTree place (const juce::Identifier& type, const juce::String& fixtureName, const juce::MemoryBlock& state)
{
    return place (type, descriptionText (fixtureName), state.toBase64Encoding());
}

// An empty optional leaves the "index" property out altogether, which is a different case from an
// index of 0 or one outside the rack.
juce::ValueTree slotNode (std::optional<int> index, std::initializer_list<juce::ValueTree> places)
{
    juce::ValueTree node ("SLOT");
    if (index.has_value())
        node.setProperty ("index", *index, nullptr);
    // A ValueTree is a handle to a shared node, and a node can have only one parent. Places and
    // slots are therefore built anew for each tree and not reused between two of them.
    for (const auto& p : places)
        node.appendChild (p, nullptr);
    return node;
}

// Children keep the order they are listed in. That matters to the reader, which takes the first
// child of a kind when there are several, and to tests that put a good entry last. Another root
// type can be given to imitate a foreign root.
juce::ValueTree stateWith (std::initializer_list<juce::ValueTree> children, const juce::Identifier& rootType = "PARAMS")
{
    juce::ValueTree root (rootType);
    for (const auto& c : children)
        root.appendChild (c, nullptr);
    return root;
}

juce::ValueTree rackOf (std::initializer_list<juce::ValueTree> slots)
{
    juce::ValueTree rack ("RACK");
    for (const auto& s : slots)
        rack.appendChild (s, nullptr);
    return rack;
}

// Which plug-in each of the 32 places holds, "-" for none.
std::vector<std::string> occupants (ProcessorHost& host)
{
    // Two entries per slot, the instrument first: slot n is at 2n and its insert at 2n + 1, so the
    // insert of slot 3 is entry 7. The names are copied out on the message thread, where plug-ins
    // are installed, so the list is one consistent view of the rack.
    return messageThread().call ([&]
    {
        std::vector<std::string> names;
        for (const auto& slot : host->rack.slots)
        {
            names.push_back (slot.instrument != nullptr ? slot.instrument->getName().toStdString() : "-");
            names.push_back (slot.insert != nullptr ? slot.insert->getName().toStdString() : "-");
        }
        return names;
    });
}

std::vector<std::string> emptyRackWith (std::initializer_list<std::tuple<int, Role, const char*>> entries)
{
    // Builds the same layout as occupants, so the two lists compare directly. The instrument of
    // slot 9 goes to 9 * 2 = 18, the insert of slot 3 to 3 * 2 + 1 = 7; places that are not named
    // stay "-".
    std::vector<std::string> names (32, "-");
    for (const auto& [slot, role, name] : entries)
        names[(size_t) (slot * 2 + (role == Role::insert ? 1 : 0))] = name;
    return names;
}

bool waitForOccupants (ProcessorHost& host, const std::vector<std::string>& expected)
{
    // The whole list must match at one moment, so an unexpected plug-in in any place makes the
    // wait run out. The drain afterwards lets queued work finish before the caller reads states.
    // The result tells only that the match was seen, and callers that go on to dereference a place
    // must assert it.
    const bool arrived = messageThread().waitUntil ([&] { return occupants (host) == expected; });
    drain();
    return arrived;
}

// Points are separated by commas and each is three numbers joined by colons. toString writes them
// back with five decimals, so "0:0.2:0" reads back as "0.00000:0.20000:0.00000"; expected texts
// have to be given in that longer form.
void setCurve (tvr::BreakpointCurve& curve, const juce::String& text)
{
    curve.fromString (text);
}

// The tree with every plug-in description's info update time, which a hosted VST3 instance sets
// to the current time whenever it fills a description in, cleared.
juce::ValueTree withoutUpdateTimes (const juce::ValueTree& tree)
{
    // Works on a deep copy, as assigning the tree would share its nodes and change the caller's.
    // The lambda is held in a std::function so that it can call itself for the children.
    auto copy = tree.createCopy();
    std::function<void (juce::ValueTree)> clear = [&] (juce::ValueTree node)
    {
        if (node.hasProperty ("description"))
        {
            juce::PluginDescription d;
            // A description that does not parse is left as it stands, so a damaged text still
            // counts as a difference in the comparison.
            if (auto xml = juce::parseXML (node.getProperty ("description").toString()); xml != nullptr && d.loadFromXml (*xml))
            {
                d.lastInfoUpdateTime = {};
                // Both sides of a comparison pass through this same parse and rewrite, so after it
                // only real differences between descriptions remain.
                node.setProperty ("description", d.createXml()->toString(), nullptr);
            }
        }
        for (auto child : node)
            clear (child);
    };
    clear (copy);
    return copy;
}

// Every parameter's normalised value, in host order.
std::vector<float> parameterValues (ProcessorHost& host)
{
    std::vector<float> values;
    for (auto* p : host->getParameters())
        values.push_back (p->getValue());
    return values;
}

} // namespace

// Pins the layout of a save: 91 PARAM nodes at 0 to 90, CURVES at 91 and RACK at 92, 93 children
// in all. Other tests here find the nodes by these positions, so a new parameter means changing
// the 91 wherever it appears.
TEST (ProjectState, SavingAnEmptyRackWritesSixteenEmptySlotsAfterParametersAndCurves)
{
    ProcessorHost host;
    const auto tree = treeOf (save (host));
    ASSERT_TRUE (tree.hasType ("PARAMS"));
    ASSERT_EQ (tree.getNumChildren(), 91 + 2);

    for (int i = 0; i < 91; ++i)
        EXPECT_TRUE (tree.getChild (i).hasType ("PARAM")) << i;

    const auto curves = tree.getChild (91);
    ASSERT_TRUE (curves.hasType ("CURVES"));
    EXPECT_EQ (curves.getNumProperties(), 8);
    // Each lane of a new processor holds the same default of three points: 0.3 at position 0, a
    // peak of 1 at 0.35 and 0.55 at position 1, all with a third number of 0.
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ (curves.getProperty ("lane" + juce::String (k)).toString(),
                   "0.00000:0.30000:0.00000,0.35000:1.00000:0.00000,1.00000:0.55000:0.00000");

    const auto rack = tree.getChild (92);
    ASSERT_TRUE (rack.hasType ("RACK"));
    EXPECT_EQ (rack.getNumProperties(), 0);
    ASSERT_EQ (rack.getNumChildren(), 16);
    for (int i = 0; i < 16; ++i)
    {
        const auto slot = rack.getChild (i);
        EXPECT_TRUE (slot.hasType ("SLOT"));
        EXPECT_EQ (slot.getNumProperties(), 1);
        // Read back from XML the index is text, hence the cast. Empty slots are written too, each
        // with its index and nothing inside.
        EXPECT_EQ ((int) slot.getProperty ("index"), i);
        EXPECT_EQ (slot.getNumChildren(), 0);
    }

    // The index is an int before it becomes XML text.
    const auto direct = messageThread().call ([&]
    {
        // Calls the rack's own saveState on an empty tree, because after a trip through XML the
        // type of the property can no longer be seen. The rack adds a single child, and the last
        // of its sixteen slots is the one looked at.
        juce::ValueTree tree ("PARAMS");
        host->rack.saveState (tree);
        return tree;
    });
    ASSERT_EQ (direct.getNumChildren(), 1);
    EXPECT_TRUE (direct.getChild (0).getChild (15).getProperty ("index").isInt());
}

// Moves every part of the state away from its default first, since a restore that did nothing
// would otherwise pass. Parameters and curves are compared straight after the restore, plug-ins
// once they have arrived, and a second save is compared with the first to show that nothing drifts
// from one save to the next.
TEST (ProjectState, ARoundTripGivesBackParametersCurvesAndEveryHostedPluginWithItsState)
{
    ProcessorHost original;
    original.prepare (48000.0, 256);

    // Every parameter away from its default, at a value of its own range.
    auto& parameters = original->getParameters();
    for (int i = 0; i < parameters.size(); ++i)
    {
        auto* p = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
        // Converting to plain units and back snaps the value to a step of the parameter's range.
        // Without this, a value between two steps would be saved in its snapped form and the exact
        // comparison at the end would fail.
        auto snapped = [p] (float v) { return p->convertTo0to1 (p->convertFrom0to1 (v)); };
        // The index spreads the values and fmod wraps them into 0 to 1: a default of 0.5 at index
        // 20 gives 0.5 + 0.37 + 0.26 = 1.13, so 0.13.
        auto value = snapped (std::fmod (p->getDefaultValue() + 0.37f + 0.013f * (float) i, 1.0f));
        // Coarse ranges can snap straight back to the default: with two steps and a default of 0,
        // a value of 0.37 becomes 0. The mirrored value, 1 - 0 = 1, is then taken, and the
        // assertion below catches any parameter for which that does not help either.
        if (value == p->getDefaultValue())
            value = snapped (1.0f - p->getDefaultValue());
        ASSERT_NE (value, p->getDefaultValue()) << p->paramID;
        p->setValueNotifyingHost (value);
    }

    // More decimals than the text form keeps, and different ones for each lane. For lane 3 the
    // middle point is at 0.434449, which is saved as 0.43445. The later comparison of toString
    // texts therefore asks that the rounded text survive a reload, not that the original digits
    // do.
    for (int k = 0; k < 8; ++k)
        setCurve (original->laneCurves[(size_t) k],
                  "0:0.123456:0.5,0.4" + juce::String (k) + "4449:0.987654:-0.333333,1:0." + juce::String (k) + "55555:0");

    // Covers each way a slot can be filled: slot 0 has both places taken, slot 3 only its insert
    // and slot 9 only its instrument. The slots between them stay empty and must come back empty.
    auto* synth = original.load (0, Role::instrument, tvr::test::fixture (tvr::test::synthName));
    auto* gain = original.load (0, Role::insert, tvr::test::fixture ("Fixture Gain"));
    auto* verb = original.load (3, Role::insert, tvr::test::zamVerb());
    auto* mono = original.load (9, Role::instrument, tvr::test::fixture ("Fixture Mono Synth"));
    ASSERT_TRUE (synth != nullptr && gain != nullptr && verb != nullptr && mono != nullptr);

    // Change the fixtures' first parameters; one rendered block carries the change into them.
    messageThread().call ([&]
    {
        synth->getParameters()[0]->setValueNotifyingHost (0.8125f);
        gain->getParameters()[0]->setValueNotifyingHost (0.25f);
    });
    original.process (256);
    // Guards the state comparisons at the end: if the changed level had not reached the plug-ins,
    // a restore that dropped their states would still compare equal to the defaults.
    ASSERT_NE (stateOf (synth), fixtureState (tvr::test::synthName));
    ASSERT_NE (stateOf (gain), fixtureState ("Fixture Gain"));

    const auto saved = save (original);
    const auto savedTree = treeOf (saved);

    // The insert-only slot holds just its insert; descriptions are in the framework's default
    // XML text form, states in its base-64 form.
    const auto rack = savedTree.getChildWithName ("RACK");
    ASSERT_EQ (rack.getChild (3).getNumChildren(), 1);
    EXPECT_TRUE (rack.getChild (3).getChild (0).hasType ("INSERT"));
    const auto synthNode = rack.getChild (0).getChildWithName ("INSTRUMENT");
    const auto description = synthNode.getProperty ("description").toString();
    juce::PluginDescription read;
    ASSERT_TRUE (read.loadFromXml (*juce::parseXML (description)));
    // Parsing the description and writing it again must give the very same text, which shows that
    // no other formatting or extra attribute has gone into it.
    EXPECT_EQ (description, read.createXml()->toString());
    EXPECT_TRUE (description.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<PLUGIN"));
    EXPECT_TRUE (read.isDuplicateOf (tvr::test::fixture (tvr::test::synthName)));
    EXPECT_EQ (synthNode.getProperty ("state").toString(), stateOf (synth).toBase64Encoding());

    ProcessorHost restored;
    restore (restored, saved);

    EXPECT_EQ (parameterValues (restored), parameterValues (original));
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ (restored->laneCurves[(size_t) k].toString(), original->laneCurves[(size_t) k].toString());

    ASSERT_TRUE (waitForOccupants (restored, emptyRackWith ({ { 0, Role::instrument, "Fixture Synth" },
                                                              { 0, Role::insert, "Fixture Gain" },
                                                              { 3, Role::insert, "ZamVerb" },
                                                              { 9, Role::instrument, "Fixture Mono Synth" } })));
    // The original processor is still alive here, so its instances can be asked for their states
    // now and compared with the restored ones, byte for byte.
    EXPECT_EQ (stateOf (restored.place (0, Role::instrument)), stateOf (synth));
    EXPECT_EQ (stateOf (restored.place (0, Role::insert)), stateOf (gain));
    EXPECT_EQ (stateOf (restored.place (3, Role::insert)), stateOf (verb));
    EXPECT_EQ (stateOf (restored.place (9, Role::instrument)), stateOf (mono));

    // Saved again, the new processor writes the same state (but for the time at which each
    // description was filled in).
    EXPECT_TRUE (withoutUpdateTimes (treeOf (save (restored))).isEquivalentTo (withoutUpdateTimes (savedTree)));
}

TEST (ProjectState, TheRackIsReadInPreferenceToTheOlderHostedForm)
{
    const auto slotState = fixtureState (tvr::test::synthName, 0.75f);

    ProcessorHost host;
    restore (host, encode (stateWith ({ rackOf ({ slotNode (2, { place ("INSTRUMENT", tvr::test::synthName, slotState) }) }),
                                        place ("HOSTED", "Fixture Mono Synth", fixtureState ("Fixture Mono Synth")) })));

    ASSERT_TRUE (waitForOccupants (host, emptyRackWith ({ { 2, Role::instrument, "Fixture Synth" } })));
    EXPECT_EQ (stateOf (host.place (2, Role::instrument)), slotState);
}

TEST (ProjectState, TheOlderHostedFormFillsSlotZeroAndLeavesTheOtherPlaces)
{
    const auto hostedState = fixtureState (tvr::test::synthName, 0.6f);

    ProcessorHost host;
    // Loaded before the restore, into a slot that the older form says nothing about.
    auto* kept = host.load (10, Role::instrument, tvr::test::fixture ("Fixture Mono Synth"));

    restore (host, encode (stateWith ({ place ("HOSTED", tvr::test::synthName, hostedState) })));

    ASSERT_TRUE (waitForOccupants (host, emptyRackWith ({ { 0, Role::instrument, "Fixture Synth" },
                                                          { 10, Role::instrument, "Fixture Mono Synth" } })));
    EXPECT_EQ (stateOf (host.place (0, Role::instrument)), hostedState);
    // Comparing pointers shows that the very same instance is still in place; a plug-in that had
    // been removed and loaded again under the same name would fail here.
    EXPECT_EQ (host.place (10, Role::instrument), kept);
}

TEST (ProjectState, SlotNodesWithoutAnIndexFillSlotZeroAndOnesOutsideTheRackAreIgnored)
{
    const auto slotState = fixtureState (tvr::test::synthName, 0.3f);
    const auto mono = fixtureState ("Fixture Mono Synth");

    // The index is a valid one, so only the node's type can be the reason why slot 1 stays empty.
    juce::ValueTree notASlot ("SOMETHING");
    notASlot.setProperty ("index", 1, nullptr);
    notASlot.appendChild (place ("INSTRUMENT", "Fixture Mono Synth", mono), nullptr);

    ProcessorHost host;
    // The indices 16 and -1 lie just outside the valid 0 to 15, one on each side. The ignored
    // nodes carry the mono synth and the valid one the synth, so a node that ended up in slot 0 by
    // clamping or by a missing check would show by name.
    restore (host, encode (stateWith ({ rackOf ({ slotNode ({}, { place ("INSTRUMENT", tvr::test::synthName, slotState) }),
                                                  slotNode (16, { place ("INSTRUMENT", "Fixture Mono Synth", mono) }),
                                                  slotNode (-1, { place ("INSTRUMENT", "Fixture Mono Synth", mono) }),
                                                  notASlot,
                                                  // Last, so that whatever the others started has arrived with it.
                                                  slotNode (5, { place ("INSERT", "Fixture Gain", fixtureState ("Fixture Gain")) }) }) })));

    ASSERT_TRUE (waitForOccupants (host, emptyRackWith ({ { 0, Role::instrument, "Fixture Synth" },
                                                          { 5, Role::insert, "Fixture Gain" } })));
    EXPECT_EQ (stateOf (host.place (0, Role::instrument)), slotState);
}

TEST (ProjectState, TwoSlotNodesWithOneIndexBothLoadAndTheLaterArrivalStays)
{
    // Declared ahead of the host and so destroyed after it: if an assertion leaves the test early,
    // with the listener still registered, the rack is gone before the counter is. The plain int is
    // enough because it is written, and read through call, on the message thread.
    struct Counter : juce::ChangeListener
    {
        void changeListenerCallback (juce::ChangeBroadcaster*) override { ++changes; }
        int changes = 0;
    } counter;

    ProcessorHost host;
    messageThread().call ([&] { host->rack.addChangeListener (&counter); });

    restore (host, encode (stateWith ({ rackOf ({ slotNode (4, { place ("INSTRUMENT", tvr::test::synthName, fixtureState (tvr::test::synthName)) }),
                                                  slotNode (4, { place ("INSTRUMENT", "Fixture Mono Synth", fixtureState ("Fixture Mono Synth")) }) }) })));

    ASSERT_TRUE (waitForOccupants (host, emptyRackWith ({ { 4, Role::instrument, "Fixture Mono Synth" } })));
    // The final occupant alone would not tell whether the first node had been skipped. Two change
    // messages show that both plug-ins were installed, one after the other.
    EXPECT_EQ (messageThread().call ([&] { return counter.changes; }), 2);
    messageThread().call ([&] { host->rack.removeChangeListener (&counter); });
}

TEST (ProjectState, PlacesWithNoUsableStateLoadWithTheirDefaultState)
{
    const auto defaultState = fixtureState (tvr::test::synthName);
    const auto description = descriptionText (tvr::test::synthName);

    // Nothing, an empty block, and counts the framework's decoder must never be handed.
    const char* const states[] = { "", "0.", "-5.", "99999999999.", "4294967296.", "2147483647.", "12", "." };

    ProcessorHost host;
    juce::ValueTree rack ("RACK");
    // State text i goes into slot i, so each odd form is tested on its own place and a failure
    // names the text that caused it.
    for (int i = 0; i < (int) std::size (states); ++i)
        rack.appendChild (slotNode (i, { place ("INSTRUMENT", description, states[i]) }), nullptr);
    restore (host, encode (stateWith ({ rack })));

    std::vector<std::string> expected (32, "-");
    // Instruments sit at the even entries, so the eight texts fill entries 0, 2 and so on up to
    // 14, while the insert entries between them stay "-".
    for (size_t i = 0; i < std::size (states); ++i)
        expected[i * 2] = "Fixture Synth";
    ASSERT_TRUE (waitForOccupants (host, expected));

    for (int i = 0; i < (int) std::size (states); ++i)
        EXPECT_EQ (stateOf (host.place (i, Role::instrument)), defaultState) << states[i];
}

// Three ways to have no description: text that is no XML, XML whose element is not a plug-in's,
// and no property at all. The good slot at the end gives the wait something to arrive; without it
// the empty rack would match at once, before a wrong load could show up.
TEST (ProjectState, PlacesWithoutAUsableDescriptionLoadNothing)
{
    ProcessorHost host;
    const auto state = fixtureState (tvr::test::synthName).toBase64Encoding();
    juce::ValueTree noDescription ("INSTRUMENT");
    noDescription.setProperty ("state", state, nullptr);

    restore (host, encode (stateWith ({ rackOf ({ slotNode (1, { place ("INSTRUMENT", "not XML at all <", state) }),
                                                  slotNode (2, { place ("INSTRUMENT", "<OTHER name=\"Fixture Synth\"/>", state) }),
                                                  slotNode (3, { noDescription }),
                                                  slotNode (4, { place ("INSTRUMENT", tvr::test::synthName, fixtureState (tvr::test::synthName)) }) }) })));

    EXPECT_TRUE (waitForOccupants (host, emptyRackWith ({ { 4, Role::instrument, "Fixture Synth" } })));
}

TEST (ProjectState, ACurvesNodeReplacesOnlyTheLanesItCanRead)
{
    ProcessorHost host;
    // Lane k starts at 0.(k + 1), from 0.1 for lane 0 to 0.8 for lane 7. No two lanes share a
    // text, so one written to the wrong lane is noticed.
    for (int k = 0; k < 8; ++k)
        setCurve (host->laneCurves[(size_t) k], "0:0." + juce::String (k + 1) + ":0,1:0.5:0");
    const auto before = [&]
    {
        std::vector<juce::String> texts;
        for (const auto& c : host->laneCurves)
            texts.push_back (c.toString());
        return texts;
    }();

    juce::ValueTree curves ("CURVES");
    curves.setProperty ("lane3", "0:0.1:0,1:0.9:0.5", nullptr);
    curves.setProperty ("lane5", "1:2", nullptr); // fewer than two points: kept
    restore (host, encode (stateWith ({ curves })));

    // Lane 3 takes the new text in its five-decimal form. Lane 5, whose text is refused, must
    // match its earlier curve just like the lanes that the node does not mention.
    for (int k = 0; k < 8; ++k)
        EXPECT_EQ (host->laneCurves[(size_t) k].toString(),
                   k == 3 ? juce::String ("0.00000:0.10000:0.00000,1.00000:0.90000:0.50000") : before[(size_t) k])
            << k;
}

// Tells apart three cases for a parameter: named with a value, it takes the value; named without
// one, it returns to its default; not named, it keeps what it had. The parameters are moved off
// their defaults first so that "kept" and "default" give different numbers.
TEST (ProjectState, AnyRootIsReadItsParametersRestoredAndSavedBackUnderParams)
{
    ProcessorHost host;
    host.set ("threshold", 800.0f);
    host.set ("phrase_gap", 300.0f);
    host.set ("lane6_on", 1.0f);

    juce::ValueTree window ("PARAM");
    window.setProperty ("id", "window", nullptr);
    window.setProperty ("value", 2.0, nullptr);
    juce::ValueTree gapWithoutValue ("PARAM");
    gapWithoutValue.setProperty ("id", "phrase_gap", nullptr);
    juce::ValueTree curves ("CURVES");
    curves.setProperty ("lane0", "0:1:0,1:0:0", nullptr);

    restore (host, encode (stateWith ({ window, curves, gapWithoutValue }, "SOMETHING")));

    EXPECT_EQ (host->laneCurves[0].toString(), "0.00000:1.00000:0.00000,1.00000:0.00000:0.00000");
    EXPECT_FLOAT_EQ (host->windowParam->load(), 2.0f);
    EXPECT_FLOAT_EQ (host->phraseGapParam->load(), 100.0f) << "a PARAM without a value gives the default";
    EXPECT_FLOAT_EQ (host->thresholdParam->load(), 800.0f) << "not named: kept";
    EXPECT_FLOAT_EQ (host->laneParams[6].on->load(), 1.0f) << "not named: kept";
    // Neither set here nor named in the block, so it still has its default of 91.
    EXPECT_FLOAT_EQ (host->laneParams[6].cc->load(), 91.0f);

    // Looks at the live parameter tree itself and not at a save: its type is PARAMS although the
    // root that was read had another name, and the CURVES node of the block has not been carried
    // into it.
    const auto state = messageThread().call ([&] { return host->parameters.copyState(); });
    EXPECT_TRUE (state.hasType ("PARAMS"));
    EXPECT_FALSE (state.getChildWithName ("CURVES").isValid());
    EXPECT_EQ ((float) state.getChildWithProperty ("id", "threshold").getProperty ("value"), 800.0f);
}

TEST (ProjectState, AParameterValueThatIsNotANumberGivesTheDefault)
{
    // Two parameters start away from their defaults, so that for them returning to the default is
    // a visible change and not just an untouched value.
    ProcessorHost host;
    host.set ("window", 2.0f);
    host.set ("lane3_glide", 200.0f);

    // Every parameter named, each with a value that reads as NaN.
    juce::ValueTree state ("PARAMS");
    for (auto* p : host->getParameters())
    {
        juce::ValueTree param ("PARAM");
        param.setProperty ("id", dynamic_cast<juce::RangedAudioParameter&> (*p).paramID, nullptr);
        param.setProperty ("value", "nan", nullptr);
        state.appendChild (param, nullptr);
    }
    restore (host, encode (state));

    for (auto* p : host->getParameters())
    {
        const auto& ranged = dynamic_cast<juce::RangedAudioParameter&> (*p);
        // Both forms are checked: the normalised value that the host sees and the raw value that
        // the audio thread reads.
        EXPECT_EQ (p->getValue(), p->getDefaultValue()) << ranged.paramID;
        EXPECT_FALSE (std::isnan (host->parameters.getRawParameterValue (ranged.paramID)->load())) << ranged.paramID;
    }
    EXPECT_FLOAT_EQ (host->windowParam->load(), 5.0f);
}

namespace
{

// A processor with some state of its own, to see that foreign blocks leave it alone.
struct ConfiguredHost
{
    // Differs from a new processor in two parameters and in lane 2. A refused block must neither
    // bring in its own values nor reset these, and comparing a save from before with one from
    // after catches both.
    ConfiguredHost()
    {
        host.set ("window", 3.0f);
        host.set ("lane4_on", 1.0f);
        setCurve (host->laneCurves[2], "0:0.2:0,0.5:0.7:0.3,1:0.1:0");
    }

    ProcessorHost host;
};

// A saved block of another processor, with a plug-in and its state in the rack.
juce::MemoryBlock foreignBlock()
{
    // The other processor is gone when this returns; the block stands on its own. Its threshold,
    // lane 0 and plug-in all differ from what ConfiguredHost has, so any part that leaks into it
    // changes the next save.
    ProcessorHost other;
    other.set ("threshold", 1234.0f);
    setCurve (other->laneCurves[0], "0:0.9:0,1:0.9:0");
    other.load (0, Role::instrument, tvr::test::fixture (tvr::test::synthName));
    return save (other);
}

} // namespace

TEST (ProjectState, RandomAndTruncatedBlocksChangeNothing)
{
    ConfiguredHost configured;
    auto& host = configured.host;
    const auto before = save (host);

    // A fixed seed gives the same blocks on every run, so a failure can be repeated.
    std::mt19937 random (20240611);
    auto check = [&] (const juce::MemoryBlock& block, const std::string& what)
    {
        restore (host, block);
        // The saves can be compared byte by byte because the rack is empty: no plug-in
        // description, and so no update time, is written. An ASSERT in a lambda ends only the
        // lambda, so the remaining blocks are still tried.
        ASSERT_EQ (save (host), before) << what;
    };

    // The sizes 7, 8 and 9 lie around the eight bytes of header, four of magic number and four of
    // length, that come before the text.
    for (const int size : { 0, 1, 7, 8, 9, 64, 1000, 20000 })
    {
        juce::MemoryBlock block ((size_t) size);
        for (size_t i = 0; i < block.getSize(); ++i)
            block[i] = (char) random();
        check (block, "random " + std::to_string (size));
    }

    // The binary XML header with a length that runs past the block.
    juce::MemoryBlock header (12, true);
    // Stored little-endian, these bytes are the 0x21324356 that starts a binary XML block. The
    // length that follows is 0x7f7f7f7f, over two thousand million, while only four bytes come
    // after the header.
    header[0] = 0x56; header[1] = 0x43; header[2] = 0x32; header[3] = 0x21;
    header[4] = 0x7f; header[5] = 0x7f; header[6] = 0x7f; header[7] = 0x7f;
    check (header, "header");

    // Cut anywhere before the closing tag, the XML is incomplete.
    const auto foreign = foreignBlock();
    const auto text = juce::String::fromUTF8 (static_cast<const char*> (foreign.getData()) + 8, (int) foreign.getSize() - 8);
    // The offset of the closing tag in the whole block, header included. It is found by counting
    // characters, which equals the byte offset as long as the text is plain ASCII.
    const auto lastTag = 8 + text.lastIndexOf ("</PARAMS>");
    // The longest cut ends after "</PARAM", so the closing tag is never whole. The step is 1 while
    // the length is below 64 or within 64 bytes of the tag, and 97 in between, which keeps the
    // number of restores down.
    for (int length = 0; length < lastTag + 8; length += (length < 64 || length > lastTag - 64) ? 1 : 97)
        check (juce::MemoryBlock (foreign.getData(), (size_t) length), "cut at " + std::to_string (length));

    // A load that was wrongly started would finish only later, so the rack is looked at after the
    // queue has had time to run.
    drain();
    EXPECT_EQ (occupants (host), emptyRackWith ({}));
}

TEST (ProjectState, ABlockWithMalformedTextChangesNothing)
{
    ConfiguredHost configured;
    auto& host = configured.host;
    const auto before = save (host);

    // A saved block of another processor, with bytes inside its text that are no UTF-8: a lead
    // byte without its continuation, a stray continuation byte, and a zero byte.
    const auto foreign = foreignBlock();
    const auto* bytes = static_cast<const char*> (foreign.getData());
    // The offset of the first character of lane 0's value: 8 for the header that the search skips,
    // plus 7 for the length of lane0=" itself.
    const auto at = std::string (bytes + 8, foreign.getSize() - 8).find ("lane0=\"") + 8 + 7;

    for (const char bad : { (char) 0xF4, (char) 0x9F, (char) 0x00 })
    {
        // Each pass damages a fresh copy in one place and leaves the length as it was, so the bad
        // byte is the only thing wrong with the block.
        auto damaged = foreign;
        damaged[at] = bad;
        restore (host, damaged);
        ASSERT_EQ (save (host), before) << (int) (unsigned char) bad;
    }

    drain();
    EXPECT_EQ (occupants (host), emptyRackWith ({}));
}

TEST (ProjectState, MutatedSavedBlocksNeverCrashTheRestore)
{
    ProcessorHost host;
    const auto original = foreignBlock();
    const auto xmlText = juce::AudioProcessor::getXmlFromBinary (original.getData(), (int) original.getSize())->toString();
    std::mt19937 random (7);

    // Each mutated block is restored and the state saved again: neither may crash.
    auto apply = [&] (const juce::MemoryBlock& block)
    {
        // Restoring and saving share one message thread call, so every block is followed at once
        // by a save of whatever it left behind, while plug-ins that it asked for may still be on
        // their way.
        messageThread().call ([&]
        {
            host->setStateInformation (block.getData(), (int) block.getSize());
            juce::MemoryBlock saved;
            host->getStateInformation (saved);
        });
    };
    // The framework's binary XML form written by hand: the framework's own writer cannot write
    // every element that its parser makes of damaged text.
    auto applyXml = [&] (const juce::String& xml)
    {
        juce::MemoryBlock block;
        juce::MemoryOutputStream out (block, false);
        // The layout of a binary XML block: magic number, length of the text in UTF-8 bytes, the
        // text, and a closing zero byte that the length does not count. The header is right for
        // any text, so the damage is sure to reach the parser.
        out.writeInt (0x21324356);
        out.writeInt ((int) xml.getNumBytesAsUTF8());
        out << xml;
        out.writeByte (0);
        // The stream grows its block ahead of need, and flush trims it to what was written.
        // Without it the block used below, while the stream still exists, could carry spare bytes
        // at its end.
        out.flush();
        apply (block);
    };

    for (int i = 0; i < 1500; ++i)
    {
        auto copy = original;
        // One to three changes per block. The mask runs from 1 to 255 and is never 0, so each XOR
        // really alters the byte it hits; the header is within reach as well.
        for (int flips = 1 + (int) (random() % 3); flips > 0; --flips)
            copy[random() % copy.getSize()] ^= (char) (1 + random() % 255);
        apply (copy);
    }

    for (int i = 0; i < 500; ++i)
        apply (juce::MemoryBlock (original.getData(), random() % original.getSize()));

    // Characters of the XML text changed, so that much of it still parses.
    for (int i = 0; i < 800; ++i)
    {
        auto text = xmlText;
        const int at = (int) (random() % (unsigned) text.length());
        // The new character is one of the 95 printable ASCII ones, codes 32 to 126, so the text
        // stays valid UTF-8 and fails, if at all, in its XML or its values.
        text = text.replaceSection (at, 1, juce::String::charToString ((juce::juce_wchar) (32 + random() % 95)));
        applyXml (text);
    }

    // The state's byte count replaced by counts that would make a decoder allocate absurd sizes.
    const int stateStart = xmlText.indexOf ("state=\"") + 7;
    const int dot = xmlText.indexOfChar (stateStart, '.');
    ASSERT_GT (stateStart, 7);
    ASSERT_GT (dot, stateStart);
    // Only the digits before the dot are swapped, so the encoded bytes stay as they were while the
    // count claims negative, huge, empty or oddly written sizes.
    for (const char* count : { "-5", "99999999999", "2147483647", "2147483648", "4294967295", "-2147483648",
                               "18446744073709551615", "", "0", "1", "100000", "-0", "+5", " 5", "5e3", "0x10" })
        applyXml (xmlText.replaceSection (stateStart, dot - stateStart, count));

    drain();

    // Still a working processor: a good block restores as ever.
    restore (host, original);
    drain();
    EXPECT_EQ (host.place (0, Role::instrument)->getName(), "Fixture Synth");
    EXPECT_EQ (stateOf (host.place (0, Role::instrument)), fixtureState (tvr::test::synthName));
    EXPECT_FLOAT_EQ (host->thresholdParam->load(), 1234.0f);
    host.process (64);
}

namespace
{

// Writes the tree on one line, with no whitespace between the tags, so that exact pieces such as
// the opening root tag can be found and replaced in the text.
std::string xmlTextOf (const juce::ValueTree& tree)
{
    return tree.createXml()->toString (juce::XmlElement::TextFormat().singleLine()).toStdString();
}

// Changes the first match only. A piece that is not found fails the test and leaves the text
// alone; otherwise a hostile case could turn unnoticed into the plain good project.
std::string replaced (std::string text, const std::string& what, const std::string& with)
{
    const auto at = text.find (what);
    EXPECT_NE (at, std::string::npos) << what;
    return at == std::string::npos ? text : text.replace (at, what.size(), with);
}

// A hosted VST3 state as the framework's hosting reads it, around the given inner text.
juce::String hostedStateText (const std::string& inner)
{
    // The state property is base-64 around a second binary XML block, so this text has to pass the
    // outer reader before the inner damage can matter.
    return binaryXmlOf ("<VST3PluginState>" + inner + "</VST3PluginState>").toBase64Encoding();
}

// A good project state: the threshold at 1234, lanes 0 and 1 shaped, the synth in slot 0 and the
// mono synth in slot 1, each with a saved state of its own. Slot 0's state text and slot 1's
// description text can be replaced.
struct GoodProject
{
    // Neither level is a default, so a plug-in that loads without its saved state can be told from
    // one that has it. Both states are made once per object and used for building the tree as well
    // as for checking the result.
    juce::MemoryBlock synthState = fixtureState (tvr::test::synthName, 0.75f);
    juce::MemoryBlock monoState = fixtureState ("Fixture Mono Synth", 0.4f);

    // Written in the five-decimal form that toString gives, so that the same constant can be
    // compared with a live curve and searched for in the saved text.
    static constexpr const char* lane0 = "0.00000:0.90000:0.00000,1.00000:0.90000:0.00000";
    static constexpr const char* lane1 = "0.00000:0.10000:0.00000,1.00000:0.20000:0.00000";

    // An argument left out means the good value. The nodes are made anew on every call, so a
    // caller may alter the tree it gets without affecting the next one.
    juce::ValueTree tree (std::optional<juce::String> slot0State = {}, std::optional<juce::String> slot1Description = {}) const
    {
        juce::ValueTree threshold ("PARAM");
        threshold.setProperty ("id", "threshold", nullptr);
        threshold.setProperty ("value", 1234.0, nullptr);
        juce::ValueTree curves ("CURVES");
        curves.setProperty ("lane0", lane0, nullptr);
        curves.setProperty ("lane1", lane1, nullptr);
        return stateWith ({ threshold, curves,
                            rackOf ({ slotNode (0, { place ("INSTRUMENT", descriptionText (tvr::test::synthName),
                                                            slot0State.value_or (synthState.toBase64Encoding())) }),
                                      slotNode (1, { place ("INSTRUMENT", slot1Description.value_or (descriptionText ("Fixture Mono Synth")),
                                                            monoState.toBase64Encoding()) }) }) });
    }

    std::string text (std::optional<juce::String> slot0State = {}, std::optional<juce::String> slot1Description = {}) const
    {
        return xmlTextOf (tree (slot0State, slot1Description));
    }
};

// What a hostile block may leave restored: all of it but the parts named here.
struct Restored
{
    // The table of cases fills these by position: { true } refuses the whole block, { false, true
    // } only resets slot 0's state, { false, false, true } empties slot 1, and { false, false,
    // false, true } keeps the old lane 0.
    bool nothing = false;          // the whole block refused: nothing changes
    bool slot0DefaultState = false; // slot 0's plug-in loads, its state is not applied
    bool slot1Empty = false;        // slot 1's description is refused
    bool lane0Kept = false;         // lane 0's text is refused
};

// Whether the good project has arrived in full: its parameter and curves, and both plug-ins with
// their states (loads that an earlier restore started may still be on their way).
bool waitForGoodProject (ProcessorHost& host, const GoodProject& good)
{
    // Names alone would not do: after a case that left slot 0 with its default state, "Fixture
    // Synth" is already there before the good restore has delivered its own. The wait therefore
    // also asks for the exact states.
    const bool arrived = messageThread().waitUntil ([&]
    {
        auto* synth = host.place (0, Role::instrument);
        auto* mono = host.place (1, Role::instrument);
        return synth != nullptr && mono != nullptr && synth->getName() == "Fixture Synth"
               && mono->getName() == "Fixture Mono Synth" && stateOf (synth) == good.synthState
               && stateOf (mono) == good.monoState;
    });
    drain();
    return arrived && host->thresholdParam->load() == 1234.0f && host->laneCurves[0].toString() == GoodProject::lane0
           && host->laneCurves[1].toString() == GoodProject::lane1;
}

} // namespace

// Blocks that would crash, stall or exhaust the host in the framework's readers: each is restored
// as far as it is sound, and the processor goes on working.
TEST (ProjectState, HostileBlocksRestoreTheirSoundPartsAndLeaveTheProcessorWorking)
{
    const GoodProject good;
    const auto goodText = good.text();
    // A placeholder for slot 1's description. Replacing it in the finished text puts the nested
    // tags there unescaped, which writing them through the tree would not allow.
    const auto deepDescriptionMarker = juce::String ("DEEP-DESCRIPTION");

    std::string unknownAttributes40k, unknownAttributes200k;
    for (int i = 0; i < 200000; ++i)
        (i < 40000 ? unknownAttributes40k : unknownAttributes200k) += " u" + std::to_string (i) + "=\"1\"";
    // The loop gives u0 to u39999 to the first string and u40000 to u199999 to the second; joined,
    // they make 200,000 attributes with no name used twice.
    unknownAttributes200k = unknownAttributes40k + unknownAttributes200k;

    std::string millionPoints;
    // Each point takes 24 characters, so the lane's text is 24 million characters long. Every
    // point is well formed; only their number is the matter.
    for (int i = 0; i < 1000000; ++i)
        millionPoints += "0.50000:0.50000:0.00000,";

    // Each row gives a label, a block and what may be missing afterwards. Damage inside slot 0's
    // hosted state costs only that state, while trouble in the outer XML costs the whole block.
    // The two description rows show the difference: escaped by the writer, the nesting refuses the
    // whole block; spliced in raw, it only leaves slot 1 empty.
    const std::tuple<std::string, juce::MemoryBlock, Restored> cases[] = {
        // Nested hosted states.
        { "inner count -1", encode (good.tree (hostedStateText ("<IComponent>-1.</IComponent>"))), { false, true } },
        { "inner count 2000000000", encode (good.tree (hostedStateText ("<IComponent>2000000000.</IComponent>"))), { false, true } },
        { "inner text ends in a lead byte",
          encode (good.tree (binaryXmlOf ("<VST3PluginState>x\xf4").toBase64Encoding())), { false, true } },
        { "inner 40,000 levels", encode (good.tree (hostedStateText (nested (40000)))), { false, true } },
        // Deep nesting.
        { "40,000 levels in the root", binaryXmlOf (replaced (goodText, "<PARAMS>", "<PARAMS>" + nested (40000))), { true } },
        { "20,000 levels in the root", binaryXmlOf (replaced (goodText, "<PARAMS>", "<PARAMS>" + nested (20000))), { true } },
        { "40,000 levels in a slot", binaryXmlOf (replaced (goodText, "<SLOT index=\"0\">", "<SLOT index=\"0\">" + nested (40000))), { true } },
        { "40,000 levels in a description, escaped",
          encode (good.tree ({}, juce::String (nested (40000)))), { true } },
        { "40,000 levels in a description, raw",
          binaryXmlOf (replaced (good.text ({}, deepDescriptionMarker), deepDescriptionMarker.toStdString(), nested (40000))),
          { false, false, true } },
        // Quadratic inputs.
        { "400,000 entities in an attribute",
          binaryXmlOf (replaced (goodText, "<PARAMS>", "<PARAMS junk=\"" + repeat ("&amp;", 400000) + "\">")), { true } },
        { "40,000 unknown root attributes", binaryXmlOf (replaced (goodText, "<PARAMS>", "<PARAMS" + unknownAttributes40k + ">")), { true } },
        { "200,000 unknown root attributes", binaryXmlOf (replaced (goodText, "<PARAMS>", "<PARAMS" + unknownAttributes200k + ">")), { true } },
        // A curve too long for the audio budget.
        { "1,000,000 curve points", binaryXmlOf (replaced (goodText, GoodProject::lane0, millionPoints)), { false, false, false, true } },
    };

    for (const auto& [what, block, restored] : cases)
    {
        SCOPED_TRACE (what);

        // A new processor for every case, so what "before" means does not depend on the cases that
        // came earlier.
        ConfiguredHost configured;
        auto& host = configured.host;
        host.prepare (48000.0, 256);
        const auto before = save (host);
        const auto curvesBefore = host->laneCurves[0].toString();

        restore (host, block);

        if (restored.nothing)
        {
            drain();
            EXPECT_EQ (save (host), before);
            EXPECT_EQ (occupants (host), emptyRackWith ({}));
        }
        else
        {
            EXPECT_FLOAT_EQ (host->thresholdParam->load(), 1234.0f);
            EXPECT_EQ (host->laneCurves[0].toString(), restored.lane0Kept ? curvesBefore : juce::String (GoodProject::lane0));
            EXPECT_EQ (host->laneCurves[1].toString(), GoodProject::lane1);

            auto expected = emptyRackWith ({ { 0, Role::instrument, "Fixture Synth" }, { 1, Role::instrument, "Fixture Mono Synth" } });
            // Entry 2 is the instrument of slot 1, as 1 * 2 + 0 = 2.
            if (restored.slot1Empty)
                expected[2] = "-";
            ASSERT_TRUE (waitForOccupants (host, expected));
            EXPECT_EQ (stateOf (host.place (0, Role::instrument)),
                       restored.slot0DefaultState ? fixtureState (tvr::test::synthName) : good.synthState);
            if (! restored.slot1Empty)
            {
                EXPECT_EQ (stateOf (host.place (1, Role::instrument)), good.monoState);
            }
        }

        // Still working: a block renders, and a good block restores in full.
        host.process (256);
        // The good project goes onto the processor that has just dealt with the hostile block,
        // which also shows that nothing left over from it, in the rack or in the curves, gets in
        // the way of a later restore.
        restore (host, encode (good.tree()));
        EXPECT_TRUE (waitForGoodProject (host, good));
    }
}

TEST (ProjectState, OfEachKindOfChildTheFirstIsReadAndOnlyWhatThePluginKnowsIsSavedAgain)
{
    const GoodProject good;
    auto tree = good.tree();
    tree.setProperty ("unknown", "x", nullptr);
    // Three thousand unknown attributes are still read, where the hostile cases show 40,000
    // refused. They are sound but unknown, and must not come back in the next save.
    for (int i = 0; i < 3000; ++i)
        tree.setProperty ("u" + juce::String (i), i, nullptr);

    juce::ValueTree secondCurves ("CURVES");
    secondCurves.setProperty ("lane0", "0:0.1:0,1:0.1:0", nullptr);
    juce::ValueTree secondThreshold ("PARAM");
    secondThreshold.setProperty ("id", "threshold", nullptr);
    secondThreshold.setProperty ("value", 999.0, nullptr);
    juce::ValueTree unknownParam ("PARAM");
    unknownParam.setProperty ("id", "no_such_parameter", nullptr);
    unknownParam.setProperty ("value", 1.0, nullptr);
    // All the rivals are appended, so they come after the good nodes of the same kind. Each has a
    // value of its own: 0.1 for lane 0, 999 for the threshold, slot 2 for the second rack.
    // Whichever is read by mistake can be recognised in the checks below.
    tree.appendChild (secondCurves, nullptr);
    tree.appendChild (rackOf ({ slotNode (2, { place ("INSTRUMENT", "Fixture Mono Synth", good.monoState) }) }), nullptr);
    tree.appendChild (secondThreshold, nullptr);
    tree.appendChild (unknownParam, nullptr);
    tree.appendChild (juce::ValueTree ("SOMETHING_ELSE"), nullptr);
    tree.appendChild (place ("HOSTED", "Fixture Mono Synth", good.monoState), nullptr);

    ProcessorHost host;
    restore (host, encode (tree));

    ASSERT_TRUE (waitForOccupants (host, emptyRackWith ({ { 0, Role::instrument, "Fixture Synth" },
                                                          { 1, Role::instrument, "Fixture Mono Synth" } })));
    EXPECT_FLOAT_EQ (host->thresholdParam->load(), 1234.0f);
    EXPECT_EQ (host->laneCurves[0].toString(), GoodProject::lane0);

    // Saved again: the live parameters, curves and rack alone, under "PARAMS".
    const auto saved = treeOf (save (host));
    EXPECT_TRUE (saved.hasType ("PARAMS"));
    EXPECT_EQ (saved.getNumProperties(), 0);
    ASSERT_EQ (saved.getNumChildren(), 91 + 2);
    for (int i = 0; i < 91; ++i)
    {
        EXPECT_TRUE (saved.getChild (i).hasType ("PARAM"));
        // Just the id and the value, so a parameter node gains nothing from the block that was
        // read.
        EXPECT_EQ (saved.getChild (i).getNumProperties(), 2);
    }
    EXPECT_EQ (saved.getChild (91).getProperty ("lane0").toString(), GoodProject::lane0);
    const auto rack = saved.getChild (92);
    ASSERT_TRUE (rack.hasType ("RACK"));
    EXPECT_EQ (rack.getChild (0).getNumChildren(), 1);
    EXPECT_EQ (rack.getChild (2).getNumChildren(), 0);
    EXPECT_TRUE (saved.getChildWithProperty ("id", "no_such_parameter").isValid() == false);

    // And that save restores as it was saved.
    ProcessorHost again;
    // Saves the host again now that its plug-ins have arrived, and expects the new processor to
    // match the live one, whatever that holds, instead of a list written out here.
    restore (again, save (host));
    ASSERT_TRUE (waitForOccupants (again, occupants (host)));
    EXPECT_EQ (again->laneCurves[0].toString(), GoodProject::lane0);
    EXPECT_EQ (parameterValues (again), parameterValues (host));
}

// A bounded, seeded fuzz run: blocks of a small corpus (a saved project, its older form, a hosted
// plug-in's state, hostile shapes) mutated byte by byte and by splices of the constructs that the
// readers have tripped on, each restored and saved again at the project level, and the hosted
// states handed on as the rack hands them. Run again under the sanitizers.
TEST (ProjectState, ASeededFuzzRunOverAStateCorpusNeverBreaksTheRestore)
{
    const GoodProject good;
    const auto goodText = good.text();
    const std::vector<std::string> corpus = {
        goodText,
        xmlTextOf (stateWith ({ place ("HOSTED", tvr::test::synthName, good.synthState) })),
        replaced (goodText, "<PARAMS>", "<PARAMS>" + nested (14)),
        "<PARAMS><CURVES lane0=\"0:1:0,0.5:0.5:1,1:0:-1\"/><PARAM id=\"window\" value=\"nan\"/></PARAMS>",
    };
    // The text behind the eight header bytes, read as a C string up to the block's closing zero.
    // This relies on the fixture's state being a binary XML block itself.
    const std::string synthInner = static_cast<const char*> (good.synthState.getData()) + 8;
    const std::vector<std::string> innerCorpus = { synthInner, "<VST3PluginState><IComponent>4.AAAAAA</IComponent></VST3PluginState>" };
    const std::vector<std::string> tokens = { "<a>", "</a>", "<a/>", "&amp;", "&#", "&x;", "\xf4", "\x9f", "-1.", "2000000000.",
                                              "<!--", "-->", "<![CDATA[", "<!DOCTYPE a [<!ENTITY e \"<a>\">]>", "\"", "'",
                                              "<RACK>", "<CURVES lane0=\"", "<IComponent>", "=", ":", "," };

    std::mt19937 random (18);
    // Applies one to four random edits to a copy of the text. The edits build on each other, so an
    // inserted token may be cut, doubled or altered by a later step.
    auto mutate = [&] (std::string text)
    {
        for (int steps = 1 + (int) (random() % 4); steps > 0; --steps)
        {
            // An earlier step can have emptied the text, and a remainder by zero must not be
            // taken, so the position is then 0. The inserting, erasing and resizing cases accept
            // that position in an empty string.
            const auto at = text.empty() ? 0 : random() % text.size();
            switch (random() % 5)
            {
                // The mask is 1 to 255, so the byte always changes. The other cases insert a
                // token, erase up to 63 bytes, double up to 255 bytes in place, or cut the text
                // off; std::string shortens the counts that run past the end.
                case 0: if (! text.empty()) text[at] = (char) (text[at] ^ (1 + random() % 255)); break;
                case 1: text.insert (at, tokens[random() % tokens.size()]); break;
                case 2: text.erase (at, random() % 64); break;
                case 3: text.insert (at, text.substr (at, random() % 256)); break;
                default: text.resize (at); break;
            }
        }
        return text;
    };

    ProcessorHost host;
    host.prepare (48000.0, 256);
    for (int i = 0; i < 2000; ++i)
    {
        // The text is mutated first and wrapped afterwards, so the random changes fall on the XML
        // and not on the binary header, which the other mutation test already covers.
        const auto block = binaryXmlOf (mutate (corpus[random() % corpus.size()]));
        messageThread().call ([&]
        {
            host->setStateInformation (block.getData(), (int) block.getSize());
            juce::MemoryBlock saved;
            host->getStateInformation (saved);
        });
    }
    // Loads that the fuzzed projects started get to finish before a known synth goes into slot 5.
    drain();

    // The hosted states, as the rack hands them to a loaded plug-in.
    auto* synth = host.load (5, Role::instrument, tvr::test::fixture (tvr::test::synthName));
    ASSERT_NE (synth, nullptr);
    for (int i = 0; i < 1000; ++i)
    {
        const auto block = binaryXmlOf (mutate (innerCorpus[random() % innerCorpus.size()]));
        messageThread().call ([&]
        {
            // A block that the check refuses is never handed to the plug-in. The loop uses a raw
            // pointer to an instance that the rack owns, and no restore is started while it runs.
            if (StateBlockCheck::isSafeHostedState (block.getData(), block.getSize()))
                synth->setStateInformation (block.getData(), (int) block.getSize());
        });
    }

    // Still a working processor: a good block restores in full.
    host.process (256);
    // After all the damaged input, the check is for the complete good project and not just for the
    // absence of a crash: threshold, both lanes, and both plug-ins with their exact states.
    restore (host, encode (good.tree()));
    EXPECT_TRUE (waitForGoodProject (host, good));
}
