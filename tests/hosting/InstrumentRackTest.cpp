/*
 * Drives a plug-in rack through installs, loads, saves and restores, using fake instances that log
 * what is done to them and VST3 modules that are loaded for real. The fixture makes and destroys
 * the rack on the message thread, while the test bodies run on another thread and reach the rack
 * mostly through blocking calls. Loads finish after the call that starts them, so a test waits for
 * the report, or for the place to fill, before it checks the result. All tests share one settings
 * file, deleted before the fixture makes its rack. Two tests run a second thread against the
 * message thread to show that neither waits for the other for ever.
 */
#include "FakeInstance.h"
#include "InstrumentRack.h"
#include "MessageThread.h"
#include "PluginFixtures.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <iostream>
#include <thread>

using tvr::test::CallLog;
using tvr::test::FakeInstance;
using tvr::test::messageThread;
using Role = InstrumentRack::PluginRole;
using Strings = std::vector<std::string>;

namespace
{

// The path lies in the home directory of whoever runs the tests, and SetUp deletes the file, so
// two runs at once under one account would disturb each other.
juce::File settingsFile()
{
    return juce::File ("~/TavroLune/TavroLune.settings");
}

// Records the rack's synchronous change messages into the same log as the instances.
struct LoggingListener : juce::ChangeListener
{
    explicit LoggingListener (CallLog& l) : log (l) {}
    void changeListenerCallback (juce::ChangeBroadcaster*) override { log.add ("listener"); }
    CallLog& log;
};

// What a load reports, seen from the test thread.
struct LoadReport
{
    // Set after text is written, so a thread that has seen arrived as true may read text. Reading
    // text earlier would be a data race.
    std::atomic<bool> arrived { false };
    juce::String text;

    // The returned function keeps a pointer to this report, so the report must outlive the load or
    // the rack that would call it.
    std::function<void (const juce::String&)> callback()
    {
        return [this] (const juce::String& t)
        {
            text = t;
            arrived = true;
        };
    }
};

class InstrumentRackTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Must come before the rack is made, because a new rack reads its plug-in list from this
        // file. A file left by an earlier test would fill the list.
        settingsFile().deleteFile();
        rack = makeRack();
    }

    void TearDown() override
    {
        // Done here and not left to the member destructors: log is declared after rack and so
        // would be destroyed first, while the fakes still in the rack write to it as they are
        // released and deleted.
        messageThread().call ([this] { rack.reset(); });
    }

    static std::unique_ptr<InstrumentRack> makeRack()
    {
        return messageThread().call ([] { return std::make_unique<InstrumentRack>(); });
    }

    void install (int slot, Role role, std::unique_ptr<juce::AudioPluginInstance> instance)
    {
        // Capturing by reference, and moving from a parameter, is sound because call returns after
        // the function has run.
        messageThread().call ([&] { rack->setInstance (slot, role, std::move (instance)); });
    }

    void load (int slot, Role role, const juce::PluginDescription& d, LoadReport* report)
    {
        // The last argument is the attempt number. Starting at 1 leaves room for the second
        // attempt that an insert without buses gets. A null report passes an empty callback.
        messageThread().call ([&] { rack->loadPluginAttempt (slot, role, d, report ? report->callback() : nullptr, 1); });
    }

    // Reads the place on the message thread, where finished loads are installed, so it can't see
    // one half done. The rack keeps ownership, so the pointer is good until the place is replaced
    // or the rack goes.
    juce::AudioPluginInstance* placeOf (int slot, Role role)
    {
        return messageThread().call ([&]
        {
            auto& s = rack->slots[(size_t) slot];
            return role == Role::instrument ? s.instrument.get() : s.insert.get();
        });
    }

    std::unique_ptr<InstrumentRack> rack;
    CallLog log;
};

} // namespace

TEST_F (InstrumentRackTest, LoadingIntoAnUnpreparedRackWaitsForTheNextPrepare)
{
    install (0, Role::instrument, std::make_unique<FakeInstance> ("A", 0, 2, &log));
    EXPECT_EQ (log.take(), Strings {});

    messageThread().call ([&] { rack->prepare (48000.0, 256, true); });
    // The offline flag must be set before the prepare call, so that the instance already knows its
    // mode when it is prepared. The trailing word in the second entry shows that it did.
    EXPECT_EQ (log.take(), (Strings { "A offline", "A prepare 48000 256 offline" }));
    EXPECT_EQ (rack->slots[0].instBuffer.getNumSamples(), 256);
}

TEST_F (InstrumentRackTest, ReplacingReleasesTellsListenersThenDeletes)
{
    LoggingListener listener (log);
    messageThread().call ([&] { rack->addChangeListener (&listener); rack->prepare (44100.0, 128, false); });

    install (2, Role::insert, std::make_unique<FakeInstance> ("A", 2, 2, &log));
    // Throws away what the first install logged, so that the next take holds the replacement
    // alone.
    log.take();

    install (2, Role::insert, std::make_unique<FakeInstance> ("B", 2, 2, &log));
    // The old instance is released before the new one is prepared, but it is deleted last, after
    // the listeners were told. A listener that still refers to the old instance can therefore let
    // go of it in its callback.
    EXPECT_EQ (log.take(), (Strings { "A release", "B realtime", "B prepare 44100 128", "listener", "A delete" }));

    // Unloading an empty place still tells the listeners and deletes nothing.
    install (9, Role::instrument, nullptr);
    EXPECT_EQ (log.take(), Strings { "listener" });

    // The listener is a local and the rack lives on until TearDown, so it has to be removed before
    // the test ends.
    messageThread().call ([&] { rack->removeChangeListener (&listener); });
}

TEST_F (InstrumentRackTest, DestructionReleasesInSlotOrderThenDeletesFromTheTop)
{
    messageThread().call ([&] { rack->prepare (44100.0, 64, false); });
    install (0, Role::instrument, std::make_unique<FakeInstance> ("i0", 0, 2, &log));
    install (0, Role::insert, std::make_unique<FakeInstance> ("x0", 2, 2, &log));
    install (3, Role::instrument, std::make_unique<FakeInstance> ("i3", 0, 2, &log));
    install (3, Role::insert, std::make_unique<FakeInstance> ("x3", 2, 2, &log));
    log.take();

    messageThread().call ([&] { rack.reset(); });
    // Two passes: first all releases, going up the slots with the instrument before the insert,
    // then the deletes in exactly the opposite order. No instance is deleted while another still
    // waits for its release.
    EXPECT_EQ (log.take(), (Strings { "i0 release", "x0 release", "i3 release", "x3 release",
                                      "x3 delete", "i3 delete", "x0 delete", "i0 delete" }));
}

TEST_F (InstrumentRackTest, BuffersAreSizedFromThePreparedChannelCounts)
{
    struct Case
    {
        Role role;
        int inputs, outputs, expectedChannels;
    };
    // The expected count is the largest of inputs, outputs and a floor, which is 2 for an
    // instrument and 16 for an insert. So 0 in and 1 out gives 2, 3 in and 2 out gives 3, and an
    // insert with 18 in and 2 out gives 18. Going from 6 to 3 also shows that the count drops
    // again after a wider instance.
    const Case cases[] = {
        { Role::instrument, 0, 1, 2 },
        { Role::instrument, 0, 6, 6 },
        { Role::instrument, 3, 2, 3 }, // an effect with a side-chain input in the instrument place
        { Role::instrument, 4, 2, 4 },
        { Role::insert, 2, 2, 16 },
        { Role::insert, 2, 24, 24 },
        { Role::insert, 18, 2, 18 },
    };

    messageThread().call ([&] { rack->prepare (48000.0, 100, false); });

    for (const auto& c : cases)
    {
        // Each case replaces the previous instance in slot 1 of a rack that is already prepared,
        // so the install itself must size the buffer; no further prepare follows.
        install (1, c.role, std::make_unique<FakeInstance> ("p", c.inputs, c.outputs));
        const auto& buffer = c.role == Role::instrument ? rack->slots[1].instBuffer : rack->slots[1].fxBuffer;
        EXPECT_EQ (buffer.getNumChannels(), c.expectedChannels) << c.inputs << "/" << c.outputs;
        EXPECT_EQ (buffer.getNumSamples(), 100);
    }
}

TEST_F (InstrumentRackTest, PrepareSetsBudgetAndTellsTheTracker)
{
    messageThread().call ([&] { rack->prepare (48000.0, 512, false); });
    // The budget is the playing time of one block in milliseconds: 512 * 1000 / 48000 is about
    // 10.67.
    EXPECT_FLOAT_EQ (rack->budgetMs.load(), (float) (512 * 1000.0 / 48000.0));
    EXPECT_EQ (rack->tracker->sampleRate.load(), 48000.0);
    EXPECT_EQ (rack->tracker->blockSize.load(), 512);

    messageThread().call ([&] { rack->release(); });
    EXPECT_FALSE (rack->prepared);
}

TEST_F (InstrumentRackTest, OfflineFlagReachesEveryInstanceUnlessTheLockIsBusy)
{
    install (0, Role::instrument, std::make_unique<FakeInstance> ("i", 0, 2, &log));
    install (0, Role::insert, std::make_unique<FakeInstance> ("x", 2, 2, &log));
    log.take();

    // Called straight from the test thread, and on a rack that was never prepared: the flag still
    // reaches both instances.
    EXPECT_TRUE (rack->setNonRealtime (true));
    EXPECT_EQ (log.take(), (Strings { "i offline", "x offline" }));

    // Taken on the message thread so that the call below, made on the test thread, meets a lock
    // held by someone else. The exit has to run on the same thread as the enter.
    messageThread().call ([&] { rack->lock.enter(); });
    // With the lock busy the call gives up and returns false. The rack's own flag stays as it was
    // and no instance is told, so rack and instances still agree.
    EXPECT_FALSE (rack->setNonRealtime (false));
    EXPECT_TRUE (rack->nonRealtime);
    messageThread().call ([&] { rack->lock.exit(); });
    EXPECT_EQ (log.take(), Strings {});
}

TEST_F (InstrumentRackTest, RacksShareOnePoolAndTracker)
{
    auto second = makeRack();
    // Dereferencing first compares the shared objects themselves; the two holders always have
    // different addresses.
    EXPECT_EQ (&*rack->pool, &*second->pool);
    EXPECT_EQ (&*rack->tracker, &*second->tracker);

    auto* pool = &*second->pool;
    messageThread().call ([&] { rack.reset(); });
    // The second rack's hold keeps the pool alive, at the same address, after the first rack has
    // gone.
    EXPECT_EQ (&*second->pool, pool);
    EXPECT_FALSE (second->pool->workers.empty());
    messageThread().call ([&] { second.reset(); });

    // The last rack took both with it: new holders are the only ones.
    messageThread().call ([]
    {
        // A SharedResourcePointer creates the object if nobody holds one and otherwise joins the
        // existing one. Had a destroyed rack left its holds behind, the counts would be 2 here and
        // 3 below.
        juce::SharedResourcePointer<HostWorkgroupTracker> tracker;
        EXPECT_EQ (tracker.getReferenceCount(), 1);
        juce::SharedResourcePointer<RenderPool> freshPool;
        EXPECT_EQ (freshPool.getReferenceCount(), 2); // this one and the new tracker's
    });
}

TEST_F (InstrumentRackTest, FirstStartWritesNothingUntilTheListChanges)
{
    EXPECT_EQ (rack->knownPlugins.getNumTypes(), 0);
    // Gives a delayed write the time to happen; checking at once would pass even if one were
    // pending.
    messageThread().runFor (std::chrono::milliseconds (100));
    EXPECT_FALSE (settingsFile().exists());

    juce::PluginDescription d;
    d.name = "Something";
    d.pluginFormatName = "VST3";
    d.fileOrIdentifier = "/somewhere/Something.vst3";
    messageThread().call ([&] { rack->knownPlugins.addType (d); });

    // The file appears some time after the list changes, so it has to be waited for.
    ASSERT_TRUE (messageThread().waitUntil ([] { return settingsFile().exists(); }));
    // A separate PropertiesFile reads from disk, so the checks see what was really written and not
    // what the rack holds in memory.
    juce::PropertiesFile written (settingsFile(), {});
    auto xml = written.getXmlValue ("pluginList");
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->hasTagName ("KNOWNPLUGINS"));
    EXPECT_EQ (xml->getNumChildElements(), 1);
}

TEST_F (InstrumentRackTest, TheListComesBackFromTheSettingsFileWithoutBeingWrittenBack)
{
    juce::PluginDescription d;
    d.name = "Kept";
    d.pluginFormatName = "VST3";
    d.fileOrIdentifier = "/somewhere/Kept.vst3";
    messageThread().call ([&] { rack->knownPlugins.addType (d); });
    ASSERT_TRUE (messageThread().waitUntil ([] { return settingsFile().exists(); }));
    messageThread().call ([&] { rack.reset(); });

    const auto before = settingsFile().loadFileAsString();
    // Backdating the file exposes a rewrite even when its contents would be identical, since any
    // write brings the time up to now. Months count from 0 in juce::Time, so this is 1 January.
    settingsFile().setLastModificationTime (juce::Time (2020, 0, 1, 0, 0));

    rack = makeRack();
    EXPECT_EQ (rack->knownPlugins.getNumTypes(), 1);
    // Loading the list must not count as a change to it. A rack that took it for one would write
    // the file within this time.
    messageThread().runFor (std::chrono::milliseconds (200));
    EXPECT_EQ (settingsFile().getLastModificationTime(), juce::Time (2020, 0, 1, 0, 0));
    EXPECT_EQ (settingsFile().loadFileAsString(), before);
}

TEST_F (InstrumentRackTest, WritingTheListKeepsWhatAnotherInstanceWroteSince)
{
    // Another instance's copy of the file saves a key of its own after this rack opened it.
    {
        // The rack opened the file in SetUp, before this key existed. If it saved its own older
        // view of the file as a whole, the key would be lost.
        juce::PropertiesFile other (settingsFile(), {});
        other.setValue ("userCurvePresets", "from another instance");
        ASSERT_TRUE (other.saveIfNeeded());
    }

    juce::PluginDescription d;
    d.name = "Later";
    d.pluginFormatName = "VST3";
    d.fileOrIdentifier = "/somewhere/Later.vst3";
    messageThread().call ([&] { rack->knownPlugins.addType (d); });

    // Waiting for the file to exist would not do here, because the block above has already created
    // it. The name of the added plug-in marks the rack's own write.
    ASSERT_TRUE (messageThread().waitUntil ([] { return settingsFile().loadFileAsString().contains ("Later"); }));
    juce::PropertiesFile written (settingsFile(), {});
    EXPECT_EQ (written.getValue ("userCurvePresets"), "from another instance");
}

TEST_F (InstrumentRackTest, APluginListThatIsNotAKnownPluginsElementLeavesTheListEmpty)
{
    // The old rack goes first, so that the file written below is what the next rack finds when it
    // is made.
    messageThread().call ([&] { rack.reset(); });
    {
        juce::PropertiesFile file (settingsFile(), {});
        // The XML is well formed and has a child that looks like an entry, so the wrong name of
        // the outer element is the reason to reject it.
        juce::XmlElement other ("SOMETHINGELSE");
        other.createNewChildElement ("PLUGIN")->setAttribute ("name", "X");
        file.setValue ("pluginList", &other);
        ASSERT_TRUE (file.save());
    }

    rack = makeRack();
    EXPECT_EQ (rack->knownPlugins.getNumTypes(), 0);
}

TEST_F (InstrumentRackTest, TheScansFolderWalkEndsOnLinkLoopsAndListsEachBundleOnce)
{
    // Links back up the tree (a -> ., b -> ., deeper/up -> ..) beside bundles at two levels.
    tvr::test::TempFolder folder;
    for (const auto* bundle : { "Top.vst3", "sub/deeper/Inner.vst3" })
        ASSERT_TRUE (folder.child (bundle).createDirectory());
    // Both links lead to the folder itself, so a walk that follows them blindly finds two more
    // copies of the tree at each level: 2, 4, 8 and so on. Two links make it explode where one
    // would merely repeat.
    for (const auto* link : { "a", "b" })
        ASSERT_TRUE (folder.get().createSymbolicLink (folder.child (link), true));
    ASSERT_TRUE (folder.child ("sub").createSymbolicLink (folder.child ("sub/deeper/up"), true));

    auto* format = rack->formatManager.getFormat (0);
    // Shared with the thread below, which may outlive this test; a promise on the stack would be
    // gone by the time a late walk sets it.
    auto found = std::make_shared<std::promise<juce::StringArray>>();
    auto result = found->get_future();
    // Detached: a walk that never ends must not keep the test from reporting.
    std::thread ([format, found, path = folder.get().getFullPathName()]
    {
        found->set_value (format->searchPathsForPlugins (juce::FileSearchPath (path), true, true));
    }).detach();

    ASSERT_EQ (result.wait_for (std::chrono::seconds (20)), std::future_status::ready) << "the walk does not end";
    auto files = result.get();
    // The order of a walk isn't fixed, so the result is sorted. Passing false keeps case
    // significant, which puts the capital T of Top.vst3 before the s of sub; ignoring case would
    // swap the two.
    files.sort (false);
    EXPECT_EQ (files, (juce::StringArray { folder.child ("Top.vst3").getFullPathName(),
                                           folder.child ("sub/deeper/Inner.vst3").getFullPathName() }));
}

//==============================================================================
// Loading real VST3 modules.

TEST_F (InstrumentRackTest, LoadsAnInstrumentAndReports)
{
    // Prepared before the load, so that the instance must take over the rack's 48000 when it is
    // installed.
    messageThread().call ([&] { rack->prepare (48000.0, 256, false); });

    LoadReport report;
    load (0, Role::instrument, tvr::test::fixture (tvr::test::synthName), &report);
    ASSERT_TRUE (messageThread().waitUntil ([&] { return report.arrived.load(); }));
    EXPECT_EQ (report.text, "");

    auto* instance = placeOf (0, Role::instrument);
    ASSERT_NE (instance, nullptr);
    EXPECT_EQ (instance->getTotalNumOutputChannels(), 2);
    EXPECT_EQ (instance->getSampleRate(), 48000.0);
}

TEST_F (InstrumentRackTest, ALoadWithoutCompletionStillInstalls)
{
    load (4, Role::instrument, tvr::test::fixture (tvr::test::synthName), nullptr);
    // Without a callback nothing reports the end of the load, so the place itself is polled.
    EXPECT_TRUE (messageThread().waitUntil ([&] { return placeOf (4, Role::instrument) != nullptr; }));
}

TEST_F (InstrumentRackTest, ABuslessInsertIsLoadedAgainAfterADelay)
{
    std::atomic<bool> early { false };
    LoadReport report;

    messageThread().call ([&]
    {
        rack->loadPluginAttempt (0, Role::insert, tvr::test::fixture (tvr::test::noBusName),
                                 [&] (const juce::String& t) { report.text = t; report.arrived = true; }, 1);
        // Looks at the report one second after the start. The first attempt finds no buses and
        // must stay silent until the second, so nothing may have arrived yet.
        juce::Timer::callAfterDelay (1000, [&] { early = ! report.arrived.load(); });
    });

    ASSERT_TRUE (messageThread().waitUntil ([&] { return report.arrived.load(); }));
    EXPECT_TRUE (early.load()) << "the first attempt must not report";
    EXPECT_EQ (report.text, "");

    auto* insert = placeOf (0, Role::insert);
    ASSERT_NE (insert, nullptr); // the second attempt is installed even without buses
    EXPECT_EQ (insert->getBusCount (true) + insert->getBusCount (false), 0);
}

TEST_F (InstrumentRackTest, ABuslessInstrumentIsInstalledAtOnce)
{
    std::atomic<bool> reportedBeforeDelay { false };
    LoadReport report;

    messageThread().call ([&]
    {
        rack->loadPluginAttempt (0, Role::instrument, tvr::test::fixture (tvr::test::noBusName), report.callback(), 1);
        // The insert in the test above is still unreported after 1000 ms because it is tried
        // again. An instrument without buses is accepted at the first attempt, so its report must
        // be there by now.
        juce::Timer::callAfterDelay (1400, [&] { reportedBeforeDelay = report.arrived.load(); });
    });

    // Runs past the 1400 ms of the timer, so that its lambda has finished with the locals it
    // refers to before they go.
    messageThread().runFor (std::chrono::milliseconds (1600));
    EXPECT_TRUE (reportedBeforeDelay.load());
    EXPECT_NE (placeOf (0, Role::instrument), nullptr);
}

TEST_F (InstrumentRackTest, FailedLoadsReportAndKeepThePlace)
{
    install (1, Role::instrument, std::make_unique<FakeInstance> ("kept", 0, 2));

    // No format in the rack handles this name, so the load fails before any module is looked for,
    // with a fixed text that can be compared.
    juce::PluginDescription foreign;
    foreign.pluginFormatName = "AudioUnit";
    foreign.fileOrIdentifier = "something";
    LoadReport noFormat;
    load (1, Role::instrument, foreign, &noFormat);
    ASSERT_TRUE (messageThread().waitUntil ([&] { return noFormat.arrived.load(); }));
    EXPECT_EQ (noFormat.text, "No compatible plug-in format exists for this plug-in");

    auto missing = tvr::test::fixture (tvr::test::synthName);
    // The format is right and the file is absent, so this failure comes from the loading itself.
    // Its wording isn't the rack's, hence the check for any text at all.
    missing.fileOrIdentifier = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("Missing.vst3").getFullPathName();
    LoadReport failed;
    load (1, Role::instrument, missing, &failed);
    ASSERT_TRUE (messageThread().waitUntil ([&] { return failed.arrived.load(); }));
    EXPECT_NE (failed.text, "");

    // Neither failure may empty the place: the old instance leaves only when a new one is ready to
    // be installed.
    EXPECT_EQ (placeOf (1, Role::instrument)->getName(), "kept");
}

TEST_F (InstrumentRackTest, ARackDestroyedDuringALoadIgnoresTheOutcome)
{
    // Covers both moments at which a load can outlive its rack: while the module is being created,
    // and between the two attempts of an insert without buses.
    LoadReport direct, retried;

    messageThread().call ([&]
    {
        // Load and reset share one call, so the message thread can't handle the load's outcome in
        // between, and it arrives after the rack has gone.
        rack->loadPluginAttempt (0, Role::instrument, tvr::test::fixture (tvr::test::synthName), direct.callback(), 1);
        rack.reset();
    });
    messageThread().runFor (std::chrono::milliseconds (300));
    EXPECT_FALSE (direct.arrived.load());

    rack = makeRack();
    messageThread().call ([&]
    {
        rack->loadPluginAttempt (0, Role::insert, tvr::test::fixture (tvr::test::noBusName), retried.callback(), 1);
    });
    messageThread().runFor (std::chrono::milliseconds (500)); // the first attempt has come and gone
    messageThread().call ([&] { rack.reset(); });
    // Together with the 500 ms above this makes two seconds since the load began, so a second
    // attempt that ignored the rack's end would have had time to start and report.
    messageThread().runFor (std::chrono::milliseconds (1500));
    EXPECT_FALSE (retried.arrived.load());
}

TEST_F (InstrumentRackTest, ARealThirdPartyEffectLoadsAsInsert)
{
    messageThread().call ([&] { rack->prepare (48000.0, 512, false); });

    LoadReport report;
    load (0, Role::insert, tvr::test::zamVerb(), &report);
    ASSERT_TRUE (messageThread().waitUntil ([&] { return report.arrived.load(); }));
    EXPECT_EQ (report.text, "");

    auto* insert = placeOf (0, Role::insert);
    ASSERT_NE (insert, nullptr);
    EXPECT_EQ (insert->getTotalNumInputChannels(), 2);
    EXPECT_EQ (insert->getTotalNumOutputChannels(), 2);
    // Two channels in and two out stay below the floor for inserts, so the buffer has 16.
    EXPECT_EQ (rack->slots[0].fxBuffer.getNumChannels(), 16);
}

//==============================================================================
// Saving.

// A host may ask for the state on a thread of its own (Ardour does) while the message thread is
// swapping a slot, and the hosted VST3 instances' getStateInformation waits for the message
// thread. A save that held the rack lock meanwhile left the swap waiting for that lock for ever.
TEST_F (InstrumentRackTest, SavingOnAHostThreadDuringASwapFinishesAndSeesTheSwap)
{
    LoadReport report;
    // Slot 0 needs a real VST3 instance, because a fake one would not wait for the message thread
    // when asked for its state.
    load (0, Role::instrument, tvr::test::fixture (tvr::test::synthName), &report);
    ASSERT_TRUE (messageThread().waitUntil ([&] { return report.arrived.load(); }));

    std::atomic<bool> swapping { false };
    // Posted and not called, since the test thread has to go on and start the save while the
    // message thread is busy in here.
    juce::MessageManager::callAsync ([&]
    {
        swapping = true;
        juce::Thread::sleep (200); // the save starts meanwhile
        rack->setInstance (1, Role::instrument, std::make_unique<FakeInstance> ("B", 0, 2));
    });
    // Holds the save back until the message thread is inside the lambda, so that the two are sure
    // to overlap.
    while (! swapping)
        juce::Thread::sleep (1);

    auto saved = std::async (std::launch::async, [&]
    {
        juce::ValueTree state ("PARAMS");
        rack->saveState (state);
        return state;
    });

    // A failed ASSERT would not do: it returns from the test, and the destructor of a future from
    // std::async blocks until its thread ends.
    if (saved.wait_for (std::chrono::seconds (20)) != std::future_status::ready)
    {
        std::cerr << "saveState and the slot swap are waiting for each other\n";
        std::abort(); // the threads can never be joined
    }

    const auto rackNode = saved.get().getChildWithName ("RACK");
    // Each slot gets a node, empty or not, so a child's position is its slot number.
    ASSERT_EQ (rackNode.getNumChildren(), InstrumentRack::numSlots);
    EXPECT_TRUE (rackNode.getChild (0).getChildWithName ("INSTRUMENT").isValid());
    // Slot 1 was filled while the save was under way, and the saved state must already hold it.
    EXPECT_TRUE (rackNode.getChild (1).getChildWithName ("INSTRUMENT").isValid());
}

//==============================================================================
// Preparing.

// Counts the rack's change messages, that is the installs, from any thread's point of view.
struct CountingListener : juce::ChangeListener
{
    void changeListenerCallback (juce::ChangeBroadcaster*) override { ++changes; }
    // Atomic because the message thread counts while the host thread reads.
    std::atomic<int> changes { 0 };
};

// On Linux the host prepares the plug-in on a thread of its own while the message thread lands
// the loads of a restored project. The hosted VST3 instances' prepareToPlay waits for the message
// thread, and the message thread's install waits for the rack lock: a prepare that held the rack
// lock meanwhile left both waiting for ever.
TEST_F (InstrumentRackTest, PreparingOnAHostThreadWhileRestoredLoadsLandFinishes)
{
    // Each slot gets the same synth, described by the XML text of its PluginDescription, so there
    // are as many loads to land as slots.
    const auto description = tvr::test::fixture (tvr::test::synthName).createXml()->toString();
    juce::ValueTree state ("PARAMS");
    juce::ValueTree rackNode ("RACK");
    for (int i = 0; i < InstrumentRack::numSlots; ++i)
    {
        juce::ValueTree slotNode ("SLOT");
        slotNode.setProperty ("index", i, nullptr);
        juce::ValueTree instrument ("INSTRUMENT");
        instrument.setProperty ("description", description, nullptr);
        slotNode.appendChild (instrument, nullptr);
        rackNode.appendChild (slotNode, nullptr);
    }
    state.appendChild (rackNode, nullptr);

    CountingListener listener;
    // The listener is added before the restore, so that no install escapes the count on which the
    // host loop depends.
    messageThread().call ([&] { rack->addChangeListener (&listener); rack->prepare (44100.0, 256, false); });
    rack->restoreState (state); // on the host's thread, as a host restores

    auto host = std::async (std::launch::async, [&]
    {
        int rounds = 0;
        // Goes on until both conditions are met: all slots have landed and at least 20 rounds were
        // run. If a load never landed the loop would not end, and the time limit below would stop
        // the test.
        while (listener.changes.load() < InstrumentRack::numSlots || rounds < 20)
        {
            // As a host deactivates and activates the plug-in.
            rack->release();
            // Rate and block size change from round to round: 48000 with 128, 44100 with 192,
            // 48000 with 256, then 44100 with 128. An instance left with the settings of an
            // earlier round therefore shows up in the checks at the end.
            rack->prepare (rounds % 2 == 0 ? 48000.0 : 44100.0, 128 + 64 * (rounds % 3), false);
            ++rounds;
        }
    });

    if (host.wait_for (std::chrono::seconds (60)) != std::future_status::ready)
    {
        std::cerr << "prepare on the host thread and the restored loads are waiting for each other\n";
        std::abort(); // the threads can never be joined
    }

    messageThread().call ([&]
    {
        // Comes before the checks because a failed ASSERT leaves the lambda at once, and the
        // listener must not stay registered after the test.
        rack->removeChangeListener (&listener);
        for (const auto& slot : rack->slots)
        {
            ASSERT_NE (slot.instrument, nullptr);
            // Compared with the rack's present values and not with constants, because the number
            // of rounds, and so the last settings, depends on how fast the loads land.
            EXPECT_EQ (slot.instrument->getSampleRate(), rack->sampleRate);
            EXPECT_EQ (slot.instBuffer.getNumSamples(), rack->blockSize);
        }
    });
}

TEST_F (InstrumentRackTest, AScanOfAFolderWithTheProductAndNothingElseFindsNothingAndFailsNothing)
{
    // The product's own bundle in a scanned folder: a folder of the VST3 layout, never loaded.
    const auto folder = juce::File::createTempFile ("tvr-scan-folder");
    const auto binary = folder.getChildFile ("TavroLune.vst3/Contents/x86_64-linux/TavroLune.so");
    // Creates the parent folders too, and leaves the binary empty. An attempt to load it would
    // fail and put the bundle among the failed files.
    ASSERT_TRUE (binary.create());

    const auto failed = messageThread().call ([&]
    {
        auto* format = rack->formatManager.getFormat (0);
        juce::PluginDirectoryScanner scanner (rack->knownPlugins, *format, juce::FileSearchPath (folder.getFullPathName()),
                                              true, {}, true);
        juce::String name;
        // Each call handles one candidate and returns false when none is left; the name is not
        // needed here.
        while (scanner.scanNextFile (true, name)) {}
        return scanner.getFailedFiles();
    });

    EXPECT_EQ (failed, juce::StringArray {}) << "the skipped product reported as failed to load";
    EXPECT_EQ (messageThread().call ([&] { return rack->knownPlugins.getNumTypes(); }), 0);
    folder.deleteRecursively();
}
