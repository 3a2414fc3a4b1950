// The "Instrument" page's plug-in list while it scans, with the real scanner program beside this
// executable (as the plug-in bundle holds it) and a plug-in that hangs when it is examined. The
// page's scan dialog is a real window, so these run on a private display.

#include "InstrumentPanel.h"
#include "TavroLuneProcessor.h"
#include "hosting/ScanTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>

namespace juce
{
// JUCE's own dispatch step; this build permits no modal loops, so tests pump messages with it.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{

// Processes whose command line names the file: the scanner children examining it.
int scannersOf (const juce::File& scanned)
{
    int count = 0;
    for (const auto& entry : juce::RangedDirectoryIterator (juce::File ("/proc"), false, "*", juce::File::findDirectories))
    {
        // Read to its end: /proc reports no size.
        juce::FileInputStream in (entry.getFile().getChildFile ("cmdline"));
        juce::MemoryBlock block;
        if (! in.openedOk() || in.readIntoMemoryBlock (block) == 0)
            continue;
        // The arguments, each ended by a NUL.
        juce::StringArray arguments;
        for (auto* c = static_cast<const char*> (block.getData()), *end = c + block.getSize(); c < end; c += std::strlen (c) + 1)
            arguments.add (juce::String::fromUTF8 (c));
        if (arguments.size() == 3 && arguments[0].endsWith ("/TavroLuneScanner") && arguments[1] == scanned.getFullPathName())
            ++count;
    }
    return count;
}

// Delivers messages on this thread, the message thread, until the condition holds or the time is up.
bool pumpUntil (std::function<bool()> condition, double timeoutMs)
{
    const auto end = juce::Time::getMillisecondCounterHiRes() + timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounterHiRes() > end)
            return false;
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (5);
    }
    return true;
}

} // namespace

// A HOME of its own: a scan leaves a crash list next to the settings file while it runs, which a
// page opened by a test beside this one would apply.
class PluginListScan : public ::testing::Test
{
protected:
    PluginListScan() : previousHome (juce::SystemStats::getEnvironmentVariable ("HOME", {}))
    {
        setenv ("HOME", home.get().getFullPathName().toRawUTF8(), 1);
    }

    ~PluginListScan() override { setenv ("HOME", previousHome.toRawUTF8(), 1); }

    tvr::test::TempFolder home { "tvr-scan-home" };
    juce::String previousHome;
};

TEST_F (PluginListScan, ClosingThePageWhileAScanHangsReturnsAtOnceAndKillsTheScanner)
{
    ASSERT_TRUE (tvr::test::scannerBesideThisExecutable().existsAsFile());
    tvr::test::ScanFolder folder;
    const auto hanging = folder.hanging();


    TavroLuneProcessor processor;
    auto page = std::make_unique<InstrumentPanel> (processor);
    page->setSize (960, 610);
    page->manageButton.onClick();

    auto* format = processor.rack.formatManager.getFormat (0);
    ASSERT_NE (format, nullptr);
    page->pluginList->scanFor (*format, { hanging.getFullPathName() });
    ASSERT_TRUE (page->pluginList->isScanning());
    ASSERT_TRUE (pumpUntil ([&] { return scannersOf (hanging) == 1; }, 30000.0)) << "no scanner child started";
    pumpUntil ([] { return false; }, 300.0); // well inside the child's wait

    // The page goes with the editor, as when the host closes the plug-in's window: the scanning
    // job is asked to stop and the page waits for it, which must not mean the scan's time limit.
    const auto start = juce::Time::getMillisecondCounterHiRes();
    page.reset();
    const auto closedAfterMs = juce::Time::getMillisecondCounterHiRes() - start;

    EXPECT_LT (closedAfterMs, 3000.0) << "closing the page waited for the hanging scan";
    EXPECT_EQ (scannersOf (hanging), 0) << "the scanner child outlived the scan";
}

// Before any scan the picker's message line says how to fill the list, and the plug-in list view
// keeps that line. Once a scan has found plug-ins it no longer says that none are known.
TEST_F (PluginListScan, MessageLineStopsSayingNoPluginsAreKnownOnceAScanFindsSome)
{
    ASSERT_TRUE (tvr::test::scannerBesideThisExecutable().existsAsFile());
    tvr::test::ScanFolder folder;
    const auto fixtures = folder.fixtures();

    TavroLuneProcessor processor;
    auto page = std::make_unique<InstrumentPanel> (processor);
    page->setSize (960, 610);
    ASSERT_EQ (processor.rack.knownPlugins.getNumTypes(), 0);

    page->startBrowsing (0, InstrumentRack::PluginRole::instrument);
    const auto noneKnown = page->browseMessage.getText();
    ASSERT_TRUE (noneKnown.startsWith ("No plugins known yet")) << noneKnown;
    page->cancelButton.onClick();
    page->manageButton.onClick();
    EXPECT_EQ (page->browseMessage.getText(), noneKnown) << "kept on entering the list view";

    auto* format = processor.rack.formatManager.getFormat (0);
    ASSERT_NE (format, nullptr);
    page->pluginList->scanFor (*format, { fixtures.getFullPathName() });
    ASSERT_TRUE (pumpUntil ([&] { return ! page->pluginList->isScanning(); }, 60000.0));
    ASSERT_GT (processor.rack.knownPlugins.getNumTypes(), 0);

    // The list tells of its change by a message of its own.
    pumpUntil ([&] { return page->browseMessage.getText().isEmpty(); }, 2000.0);
    EXPECT_EQ (page->browseMessage.getText(), "");
}

// The list opens its scan dialogs with no owner: each comes up centred on the page, wherever the
// page is, not on the screen or on another window. The chooser and the progress are centred as
// they show; the warning about a folder too wide to scan opens from the chooser's own callback.
TEST_F (PluginListScan, ScanDialogsOpenCentredOnThePage)
{
    tvr::test::ScanFolder folder;
    folder.hanging(); // holds the progress on the screen while it is looked at

    TavroLuneProcessor processor;
    auto page = std::make_unique<InstrumentPanel> (processor);
    page->setBounds (40, 60, 960, 610); // far from the centre of the 1920 x 1200 screen
    page->addToDesktop (0);
    page->setVisible (true);
    page->manageButton.onClick();

    auto* format = processor.rack.formatManager.getFormat (0);
    ASSERT_NE (format, nullptr);

    const auto dialogNamed = [] (const juce::String& title)
    {
        auto* dialog = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent());
        return dialog != nullptr && dialog->getName() == title && dialog->isVisible() ? dialog : nullptr;
    };
    const auto centred = [&] (juce::AlertWindow* dialog)
    {
        return dialog != nullptr
               && dialog->getScreenBounds().getCentre().getDistanceFrom (page->getScreenBounds().getCentre()) <= 2;
    };
    const auto chooseScanFrom = [&] (const juce::File& searched)
    {
        juce::PluginListComponent::setLastSearchPath (*processor.rack.settings, *format,
                                                      juce::FileSearchPath (searched.getFullPathName()));
        auto menu = page->pluginListOptionsMenu();
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            if (it.getItem().text.startsWith ("Scan for new or updated"))
                it.getItem().action();
        return dialogNamed ("Select folders to scan...");
    };

    // The home folder is one the list warns about before scanning.
    auto* chooser = chooseScanFrom (home.get());
    ASSERT_NE (chooser, nullptr);
    EXPECT_TRUE (centred (chooser)) << chooser->getScreenBounds().toString();
    chooser->exitModalState (1);
    ASSERT_TRUE (pumpUntil ([&] { return centred (dialogNamed ("Plugin Scanning")); }, 5000.0))
        << "the warning was not centred on the page";
    dialogNamed ("Plugin Scanning")->exitModalState (0);
    ASSERT_TRUE (pumpUntil ([&] { return ! page->pluginList->isScanning(); }, 5000.0));

    chooser = chooseScanFrom (folder.get());
    ASSERT_NE (chooser, nullptr);
    EXPECT_TRUE (centred (chooser)) << chooser->getScreenBounds().toString();
    chooser->exitModalState (1);
    ASSERT_TRUE (pumpUntil ([&] { return dialogNamed ("Scanning for plug-ins...") != nullptr; }, 5000.0));
    EXPECT_TRUE (centred (dialogNamed ("Scanning for plug-ins...")));
}

// A page's scan owns the crash list from before the list first reads it until after it last
// writes it. A page of another instance built meanwhile leaves the scan's record alone (it would
// blacklist the plug-in being scanned, and the merge would take that to every instance) and
// starts no scan of its own (which would read that record as a crash). Once the first scan is
// over, the second page's scan keeps its own record there.
TEST_F (PluginListScan, AScanOwnsTheCrashListUntilItIsOver)
{
    ASSERT_TRUE (tvr::test::scannerBesideThisExecutable().existsAsFile());
    tvr::test::ScanFolder folder;
    const auto hanging = folder.hanging();

    TavroLuneProcessor first, second;
    const auto crashList = first.rack.settings->crashListFile();
    const auto startScan = [&] (InstrumentPanel& page, TavroLuneProcessor& processor)
    {
        juce::PluginListComponent::setLastSearchPath (*processor.rack.settings, *processor.rack.formatManager.getFormat (0),
                                                      juce::FileSearchPath (folder.get().getFullPathName()));
        auto menu = page.pluginListOptionsMenu();
        for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
            if (it.getItem().text.startsWith ("Scan for new or updated"))
                it.getItem().action();
        // The folder chooser, when it came: "Scan".
        if (auto* chooser = dynamic_cast<juce::AlertWindow*> (juce::Component::getCurrentlyModalComponent()))
            chooser->exitModalState (1);
    };

    auto scanning = std::make_unique<InstrumentPanel> (first);
    scanning->setSize (960, 610);
    scanning->manageButton.onClick();
    startScan (*scanning, first);
    ASSERT_TRUE (pumpUntil ([&] { return scannersOf (hanging) == 1; }, 30000.0)) << "no scanner child started";
    ASSERT_TRUE (crashList.loadFileAsString().contains (hanging.getFullPathName())) << "the scan keeps no record";
    juce::MemoryBlock live;
    crashList.loadFileAsData (live);

    auto opened = std::make_unique<InstrumentPanel> (second);
    opened->setSize (960, 610);
    opened->manageButton.onClick();
    EXPECT_TRUE (second.rack.knownPlugins.getBlacklistedFiles().isEmpty());
    juce::MemoryBlock now;
    crashList.loadFileAsData (now);
    EXPECT_TRUE (now == live) << "the running scan's crash list was taken";

    startScan (*opened, second);
    EXPECT_FALSE (opened->pluginList->isScanning());
    EXPECT_TRUE (opened->browseMessage.getText().startsWith ("Another instance is scanning")) << opened->browseMessage.getText();

    scanning.reset(); // ends the first scan, its child killed
    ASSERT_TRUE (pumpUntil ([&] { return scannersOf (hanging) == 0; }, 10000.0));
    EXPECT_FALSE (crashList.loadFileAsString().contains (hanging.getFullPathName()));

    startScan (*opened, second);
    ASSERT_TRUE (opened->pluginList->isScanning());
    ASSERT_TRUE (pumpUntil ([&] { return scannersOf (hanging) == 1; }, 30000.0)) << "no scanner child started";
    EXPECT_TRUE (crashList.loadFileAsString().contains (hanging.getFullPathName())) << "the second scan keeps no record";
    EXPECT_TRUE (second.rack.knownPlugins.getBlacklistedFiles().isEmpty());
    opened.reset();
}
