// The "Instrument" page's plug-in list while it scans, with the real scanner program beside this
// executable (as the plug-in bundle holds it) and a plug-in that hangs when it is examined. The
// page's scan dialog is a real window, so these run on a private display.

#include "HumanizePanel.h"
#include "InstrumentPanel.h"
#include "TavroLuneProcessor.h"
#include "hosting/ScanTestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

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

// The dialogs on the desktop with this title that are showing, oldest first.
std::vector<juce::AlertWindow*> dialogsNamed (const juce::String& title)
{
    std::vector<juce::AlertWindow*> found;
    auto& desktop = juce::Desktop::getInstance();
    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* dialog = dynamic_cast<juce::AlertWindow*> (desktop.getComponent (i)))
            if (dialog->getName() == title && dialog->isVisible())
                found.push_back (dialog);
    return found;
}

bool centredOn (const juce::Component* dialog, const juce::Component& page)
{
    return dialog != nullptr
           && dialog->getScreenBounds().getCentre().getDistanceFrom (page.getScreenBounds().getCentre()) <= 2;
}

// Runs the list's scan from its "Options..." menu, as a click on it does, offering the folder.
void scanFromOptions (InstrumentPanel& page, TavroLuneProcessor& processor, const juce::File& searched)
{
    auto* format = processor.rack.formatManager.getFormat (0);
    ASSERT_NE (format, nullptr);
    juce::PluginListComponent::setLastSearchPath (*processor.rack.settings, *format,
                                                  juce::FileSearchPath (searched.getFullPathName()));
    auto menu = page.pluginListOptionsMenu();
    for (juce::PopupMenu::MenuItemIterator it (menu); it.next();)
        if (it.getItem().text.startsWith ("Scan for new or updated"))
            it.getItem().action();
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
        scanFromOptions (page, processor, folder.get());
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

// Two instances in one process, each page showing its plug-in list, far apart on the screen:
// each page centres only the dialogs its own list opens. Another instance's preset name dialogs
// stay where they opened, also while a scan's dialogs are open, and each scan's chooser, its
// warning and its closing report come up on the page whose list opened them.
TEST_F (PluginListScan, EachPageCentresOnlyTheDialogsItsOwnListOpens)
{
    tvr::test::ScanFolder folder;
    folder.crashing(); // its scan ends with the "Scan complete" report of a file that failed

    TavroLuneProcessor processorA, processorB;
    auto pageA = std::make_unique<InstrumentPanel> (processorA);
    auto pageB = std::make_unique<InstrumentPanel> (processorB);
    pageA->setBounds (0, 0, 960, 610);
    pageB->setBounds (960, 590, 960, 610);
    for (auto* page : { pageA.get(), pageB.get() })
    {
        page->addToDesktop (0);
        page->setVisible (true);
        page->manageButton.onClick();
    }

    // B's Notes page asks for a preset name: the box stays where the framework put it.
    HumanizePanel notesB (processorB);
    notesB.savePresetAs();
    ASSERT_EQ (dialogsNamed ("Save curve preset").size(), 1u);
    auto* nameDialog = dialogsNamed ("Save curve preset").front();
    const auto namePlace = nameDialog->getScreenBounds();
    ASSERT_FALSE (centredOn (nameDialog, *pageA));
    pumpUntil ([] { return false; }, 300.0);
    EXPECT_EQ (nameDialog->getScreenBounds(), namePlace) << "another instance's name dialog was moved";
    nameDialog->exitModalState (0);
    ASSERT_TRUE (pumpUntil ([] { return dialogsNamed ("Save curve preset").empty(); }, 5000.0));

    // B's list offers the home folder, which it warns about before scanning. Its chooser and its
    // warning come up on B while A's list is shown; a name dialog that A's Notes page opens
    // meanwhile stays where the framework put it.
    scanFromOptions (*pageB, processorB, home.get());
    ASSERT_EQ (dialogsNamed ("Select folders to scan...").size(), 1u);
    auto* chooserB = dialogsNamed ("Select folders to scan...").front();
    HumanizePanel notesA (processorA);
    notesA.savePresetAs();
    ASSERT_EQ (dialogsNamed ("Save curve preset").size(), 1u);
    auto* nameDialogA = dialogsNamed ("Save curve preset").front();
    const auto namePlaceA = nameDialogA->getScreenBounds();
    pumpUntil ([] { return false; }, 300.0);
    EXPECT_TRUE (centredOn (chooserB, *pageB)) << chooserB->getScreenBounds().toString();
    EXPECT_EQ (nameDialogA->getScreenBounds(), namePlaceA) << "another instance's name dialog was moved";
    nameDialogA->exitModalState (0);
    ASSERT_TRUE (pumpUntil ([] { return dialogsNamed ("Save curve preset").empty(); }, 5000.0));

    // The warning opens from the chooser's callback, on the chooser's page.
    chooserB->exitModalState (1);
    ASSERT_TRUE (pumpUntil ([] { return dialogsNamed ("Plugin Scanning").size() == 1; }, 5000.0));
    auto* warningB = dialogsNamed ("Plugin Scanning").front();
    pumpUntil ([] { return false; }, 300.0);
    EXPECT_TRUE (centredOn (warningB, *pageB)) << warningB->getScreenBounds().toString();
    warningB->exitModalState (0);
    ASSERT_TRUE (pumpUntil ([&] { return ! pageB->pluginList->isScanning(); }, 5000.0));
    pumpUntil ([] { return false; }, 300.0); // B's page lets its scan go on its next tick

    // A scans a folder whose plug-in fails: the report after the scan opens on A, not on B, whose
    // list is still shown.
    scanFromOptions (*pageA, processorA, folder.get());
    ASSERT_EQ (dialogsNamed ("Select folders to scan...").size(), 1u);
    dialogsNamed ("Select folders to scan...").front()->exitModalState (1);
    ASSERT_TRUE (pumpUntil ([] { return dialogsNamed ("Scan complete").size() == 1; }, 60000.0))
        << "the scan gave no report";
    pumpUntil ([] { return false; }, 300.0);
    auto* report = dialogsNamed ("Scan complete").front();
    EXPECT_TRUE (centredOn (report, *pageA)) << report->getScreenBounds().toString();
    report->exitModalState (0);
    pumpUntil ([] { return dialogsNamed ("Scan complete").empty(); }, 5000.0);
}
