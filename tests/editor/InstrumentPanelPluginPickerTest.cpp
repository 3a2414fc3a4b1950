// The "Instrument" page's plug-in picker with a real processor and a real known-plug-in list: the
// fixture bundle's classes, Debian's ZamVerb and a few renamed copies (one named exactly as the
// product). Filtering, sorting and selection, the ways of choosing, the caption, the messages, and
// loads whose page is gone before they complete. Everything on the page runs on the message thread.

#include "ComponentSnapshot.h"
#include "InstrumentPanel.h"
#include "InstrumentPanelPluginPicker.h"
#include "InstrumentPanelSlotStrip.h"
#include "Palette.h"
#include "PluginFixtures.h"
#include "ProcessorHost.h"

#include <gtest/gtest.h>

using tvr::test::messageThread;
using tvr::test::ProcessorHost;
using Role = InstrumentRack::PluginRole;

namespace
{

constexpr double rate = 48000.0;
constexpr int blockSize = 512;

juce::PluginDescription renamed (juce::PluginDescription description, const juce::String& name)
{
    description.name = name;
    description.uniqueId ^= name.hashCode();
    description.deprecatedUid ^= name.hashCode();
    return description;
}

// A prepared processor whose rack knows the test plug-ins, and its instrument page.
class Page
{
public:
    Page()
    {
        auto known = tvr::test::allFixtures();
        known.add (tvr::test::zamVerb());
        const auto gain = tvr::test::fixture ("Fixture Gain");
        known.add (renamed (gain, "TavroLune"));         // the product: never listed
        known.add (renamed (gain, "TavroLune Strings")); // only contains its name: listed
        known.add (renamed (gain, "fixture Alpha"));     // sorted first however cased

        host.prepare (rate, blockSize);
        messageThread().call ([&]
        {
            for (const auto& d : known)
                rack().knownPlugins.addType (d);
            panel = std::make_unique<InstrumentPanel> (*host);
            panel->setSize (958, 608);
        });
    }

    ~Page()
    {
        messageThread().call ([&] { panel.reset(); });
    }

    InstrumentRack& rack() { return host->rack; }
    InstrumentPanel::PluginPicker& picker() { return *panel->picker; }
    InstrumentPanel::SlotStrip& strip (int slot) { return *panel->strips[(size_t) slot]; }

    // From the test thread. The text field hands on text changes and Return as posted messages:
    // each helper returns once they have been handled.
    void type (const juce::String& filter)
    {
        messageThread().call ([&] { picker().filterEditor.setText (filter, juce::sendNotification); });
        messageThread().call ([] {});
    }

    void pressReturnInFilter()
    {
        messageThread().call ([&] { picker().filterEditor.keyPressed (juce::KeyPress (juce::KeyPress::returnKey)); });
        messageThread().call ([] {});
    }

    void browse (int slot, Role role)
    {
        messageThread().call ([&]
        {
            auto& s = strip (slot);
            (role == Role::instrument ? s.instrumentButton : s.insertButton).onClick();
        });
    }

    juce::String message()
    {
        return messageThread().call ([&] { return panel->browseMessage.getText(); });
    }

    std::vector<juce::String> rows()
    {
        std::vector<juce::String> names;
        for (const auto& d : picker().filtered)
            names.push_back (d.name);
        return names;
    }

    juce::String instrumentName (int slot, Role role)
    {
        auto* instance = host.place (slot, role);
        return instance != nullptr ? instance->getName() : juce::String();
    }

    ProcessorHost host;
    std::unique_ptr<InstrumentPanel> panel;
};

// "fx fixture": the effects of the fixture bundle, whose maker is "TvrFixtures".
const std::vector<juce::String> fixtureEffects { "fixture Alpha", "Fixture Gain", "Fixture Merge", "Fixture No Bus",
                                                 "Fixture Side Chain", "Fixture Split", "Fixture Wide",
                                                 "TavroLune Strings" };

// The page's message line at the moment the rack installs an instance (the rack tells its
// listeners synchronously, before the load's completion), when the load itself gives the message
// thread no time to show it.
struct MessageAtInstall : juce::ChangeListener
{
    MessageAtInstall (InstrumentPanel& p, InstrumentRack& r) : panel (p), rack (r) { rack.addChangeListener (this); }
    ~MessageAtInstall() override { rack.removeChangeListener (this); }
    void changeListenerCallback (juce::ChangeBroadcaster*) override { seen.add (panel.browseMessage.getText()); }

    InstrumentPanel& panel;
    InstrumentRack& rack;
    juce::StringArray seen;
};

} // namespace

TEST (PluginPicker, FilterKeepsRowsWithEveryWordSortedByNameWithTheFirstSelected)
{
    Page page;
    struct Case
    {
        const char* filter;
        std::vector<juce::String> rows;
    };
    const Case cases[] = {
        { "", { "fixture Alpha", "Fixture Busy Synth", "Fixture Gain", "Fixture Merge", "Fixture Mono Synth",
                "Fixture No Bus", "Fixture Side Chain", "Fixture Split", "Fixture Synth", "Fixture Wide",
                "TavroLune Strings", "ZamVerb" } },
        { "tavrolune", { "TavroLune Strings" } },
        { "SYNTH mono", { "Fixture Mono Synth" } },    // both words in the name, in any case
        { "fx fixture", fixtureEffects },               // one word in the category, one in the maker
        { "vst3  zam", { "ZamVerb" } },                 // the format and the name; a doubled blank
        { "synth\tTvrFixtures\n", { "Fixture Busy Synth", "Fixture Mono Synth", "Fixture Synth" } }, // the maker
        { "\"mono synth\"", { "Fixture Mono Synth" } }, // a quoted run is one word...
        { "\"synth mono\"", {} },                       // ...so its order counts
        { "synth reverb", {} },
    };

    page.browse (0, Role::instrument);
    for (const auto& c : cases)
    {
        page.type (c.filter);
        messageThread().call ([&]
        {
            auto& list = page.picker().list;
            EXPECT_EQ (page.rows(), c.rows) << "filter " << c.filter;
            EXPECT_EQ (list.getSelectedRow (0), c.rows.empty() ? -1 : 0) << "filter " << c.filter;
            EXPECT_EQ (list.getNumSelectedRows(), c.rows.empty() ? 0 : 1) << "filter " << c.filter;
        });
    }
}

TEST (PluginPicker, CaptionNamesThePlaceAndTheFilterStaysFromOneBrowsingToTheNext)
{
    Page page;
    EXPECT_EQ (messageThread().call ([&] { return page.picker().getNumRows(); }), 0) << "no rows before browsing";

    page.browse (0, Role::instrument);
    messageThread().call ([&]
    {
        auto& panel = *page.panel;
        EXPECT_EQ (panel.browseTitle.getText(), "Choose an instrument for slot 1");
        EXPECT_EQ (page.picker().getNumRows(), 12);
        EXPECT_EQ (page.picker().filterEditor.getBounds(), juce::Rectangle<int> (0, 0, 934, 28));
        EXPECT_EQ (page.picker().list.getBounds(), juce::Rectangle<int> (0, 34, 934, 478));
    });

    page.type ("fx fixture");
    messageThread().call ([&]
    {
        page.picker().list.selectRow (3);
        page.panel->browseMessage.setText ("Loading Fixture Gain...", juce::dontSendNotification);
        page.panel->cancelButton.onClick();
    });

    // The insert of the last slot: the same list, the old filter, the first row selected again.
    page.browse (15, Role::insert);
    messageThread().call ([&]
    {
        auto& panel = *page.panel;
        EXPECT_EQ (panel.browseTitle.getText(), "Choose an insert FX for slot 16");
        EXPECT_EQ (panel.targetSlot, 15);
        EXPECT_EQ (panel.targetRole, Role::insert);
        EXPECT_EQ (page.picker().filterEditor.getText(), "fx fixture");
        EXPECT_EQ (page.rows(), fixtureEffects);
        EXPECT_EQ (page.picker().list.getSelectedRow (0), 0);
        EXPECT_EQ (panel.browseMessage.getText(), "") << "each browsing starts with an empty message";
        EXPECT_TRUE (panel.loadButton.isVisible());
    });
}

// Return in the filter field loads the highlighted row, else the first; with no rows it does
// nothing, and "Load selected" asks for a selection. An effect goes into an instrument place and an
// instrument into an insert place alike.
TEST (PluginPicker, ReturnLoadsTheHighlightedOrFirstRowAndNoRowLoadsNothing)
{
    Page page;
    auto seen = messageThread().call ([&] { return std::make_unique<MessageAtInstall> (*page.panel, page.rack()); });
    page.browse (2, Role::insert);
    page.type ("nothing like this");
    page.pressReturnInFilter();
    EXPECT_EQ (page.message(), "") << "Return with no rows";
    messageThread().call ([&] { page.panel->loadButton.onClick(); });
    EXPECT_EQ (page.message(), "Select a plugin in the list first, then click Load.");

    page.type ("fixture synth");
    messageThread().call ([&] { page.picker().list.selectRow (1); });
    page.pressReturnInFilter();
    EXPECT_TRUE (messageThread().waitUntil ([&] { return ! page.panel->browsing; }));
    messageThread().call ([&]
    {
        EXPECT_EQ (seen->seen, juce::StringArray ("Loading Fixture Mono Synth..."));
        EXPECT_EQ (page.instrumentName (2, Role::insert), "Fixture Mono Synth");
        EXPECT_TRUE (page.strip (2).insertButton.getButtonText().startsWith ("Fixture Mono Synth"))
            << "the rack view shows the new plug-in at once";
        EXPECT_EQ (page.panel->browseMessage.getText(), "");
        EXPECT_TRUE (page.panel->viewport.isVisible());
        EXPECT_FALSE (page.picker().isVisible());
    });

    // No row highlighted: the first; an effect into an instrument place.
    page.browse (3, Role::instrument);
    page.type ("gain");
    messageThread().call ([&] { page.picker().list.deselectAllRows(); });
    page.pressReturnInFilter();
    EXPECT_TRUE (messageThread().waitUntil ([&] { return page.instrumentName (3, Role::instrument) == "Fixture Gain"; }));

    // "Load selected" with a row selected.
    page.browse (4, Role::instrument);
    page.type ("fixture synth");
    messageThread().call ([&]
    {
        page.picker().list.selectRow (2);
        page.panel->loadButton.onClick();
    });
    EXPECT_TRUE (messageThread().waitUntil ([&] { return page.instrumentName (4, Role::instrument) == "Fixture Synth"; }));
    messageThread().call ([&]
    {
        EXPECT_EQ (seen->seen[2], "Loading Fixture Synth...");
        seen.reset();
    });
}

TEST (PluginPicker, DoubleClickAndReturnInTheListLoadTheirRow)
{
    Page page;
    page.browse (0, Role::instrument);
    page.type ("fixture synth");
    messageThread().call ([&]
    {
        // A double-click on the third row, as the list hands it on from the row's component.
        auto* row = page.picker().list.getComponentAt (20, 24 * 2 + 10);
        ASSERT_NE (row, nullptr);
        const auto now = juce::Time::getCurrentTime();
        const juce::MouseEvent click (juce::Desktop::getInstance().getMainMouseSource(), { 20.0f, 10.0f },
                                      juce::ModifierKeys::leftButtonModifier, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, row, row,
                                      now, { 20.0f, 10.0f }, now, 2, false);
        row->mouseDoubleClick (click);
    });
    EXPECT_TRUE (messageThread().waitUntil ([&] { return page.instrumentName (0, Role::instrument) == "Fixture Synth"; }));

    page.browse (0, Role::insert);
    page.type ("zamverb");
    messageThread().call ([&]
    {
        page.picker().list.keyPressed (juce::KeyPress (juce::KeyPress::returnKey));
    });
    EXPECT_TRUE (messageThread().waitUntil ([&] { return page.instrumentName (0, Role::insert) == "ZamVerb"; }));
}

// A plug-in file that is gone, and a class its file no longer has (a stale list entry, picked from
// the list): each leaves the framework's text, the picker open and the place empty.
TEST (PluginPicker, FailingLoadLeavesItsErrorAndThePickerOpenAndTheProductIsRefused)
{
    Page page;
    auto gone = tvr::test::fixture ("Fixture Gain");
    gone.name = "Fixture Gone";
    gone.fileOrIdentifier = "/nonexistent/Gone.vst3";

    page.browse (5, Role::instrument);
    messageThread().call ([&] { page.panel->loadDescription (gone); });
    EXPECT_TRUE (messageThread().waitUntil ([&] { return ! page.panel->browseMessage.getText().startsWith ("Loading"); }));
    EXPECT_EQ (page.message(), "No compatible plug-in format exists for this plug-in");

    page.type ("alpha");
    page.pressReturnInFilter();
    EXPECT_TRUE (messageThread().waitUntil ([&] { return ! page.panel->browseMessage.getText().startsWith ("Loading"); }));
    EXPECT_EQ (page.message(), "Unable to load VST-3 plug-in file");

    messageThread().call ([&]
    {
        auto& panel = *page.panel;
        EXPECT_TRUE (panel.browsing);
        EXPECT_TRUE (page.picker().isVisible());
        EXPECT_TRUE (panel.browseMessage.isVisible());
        EXPECT_EQ (page.instrumentName (5, Role::instrument), "");

        // The product by its exact name, as if it had been chosen.
        auto self = tvr::test::fixture ("Fixture Gain");
        self.name = "TavroLune";
        panel.loadDescription (self);
        EXPECT_EQ (panel.browseMessage.getText(), "TavroLune cannot host itself.");
    });
}

// The page (and with it the editor) goes while loads are in flight, one of them an insert that the
// rack loads once more later: nothing crashes, and the rack installs the instances all the same.
TEST (PluginPicker, LoadsWhosePageIsGoneStillInstallAndTouchNothing)
{
    Page page;
    page.browse (7, Role::instrument);
    page.type ("fixture synth");
    page.pressReturnInFilter();
    page.browse (7, Role::insert);
    page.type ("no bus");
    page.pressReturnInFilter();
    EXPECT_EQ (page.message(), "Loading Fixture No Bus...");
    messageThread().call ([&] { page.panel.reset(); });

    EXPECT_TRUE (messageThread().waitUntil ([&]
    {
        return page.instrumentName (7, Role::instrument) == "Fixture Busy Synth"
               && page.instrumentName (7, Role::insert) == "Fixture No Bus";
    }));

    messageThread().call ([&]
    {
        page.panel = std::make_unique<InstrumentPanel> (*page.host);
        EXPECT_EQ (page.strip (7).instrumentButton.getButtonText(), "Fixture Busy Synth");
    });
}

// A picture of the picker for review at the default and the minimum page size, with a filter and
// a selection.
TEST (PluginPicker, SnapshotsAtBothPageSizes)
{
    Page page;
    for (auto [width, height] : { std::pair (958, 608), std::pair (758, 472) })
    {
        messageThread().call ([&] { page.panel->setSize (width, height); });
        page.browse (0, Role::instrument);
        page.type ("fixture");
        messageThread().call ([&]
        {
            page.picker().list.selectRow (2);
            page.panel->browseMessage.setText ("Loading Fixture Gain...", juce::dontSendNotification);

            juce::Image image (juce::Image::ARGB, width, height, true, juce::SoftwareImageType());
            juce::Graphics g (image);
            g.fillAll (Palette::pageBackground);
            page.panel->paintEntireComponent (g, true);
            tvr::test::writeSnapshot (image, "plugin-picker-" + juce::String (width) + "x" + juce::String (height));
        });
    }
}
