// The "Instrument" page with a real processor and the fixture plug-ins: the status line, the slot
// strips' captions, meters and buttons, the views, the reaction to rack changes and the layout.
// Pages are built, driven and destroyed on the message thread; each check that reads smoothed
// meters runs inside one call, so that the page's own 250 ms timer cannot tick in between.

#include "ComponentSnapshot.h"
#include "InstrumentPanel.h"
#include "InstrumentPanelPluginPicker.h"
#include "InstrumentPanelPluginWindow.h"
#include "InstrumentPanelSlotStrip.h"
#include "Palette.h"
#include "PluginParameterEditor.h"
#include "PluginFixtures.h"
#include "ProcessorHost.h"

#include <gtest/gtest.h>

#include <map>

using tvr::test::messageThread;
using tvr::test::ProcessorHost;
using Role = InstrumentRack::PluginRole;

namespace
{

constexpr double rate = 48000.0;
constexpr int blockSize = 512; // a budget of 10.666... ms

const juce::String dot = juce::String::fromUTF8 ("\xc2\xb7");

// A prepared processor and its instrument page.
class Page
{
public:
    explicit Page (int width = 960, int height = 610)
    {
        host.prepare (rate, blockSize);
        messageThread().call ([&]
        {
            panel = std::make_unique<InstrumentPanel> (*host);
            panel->setSize (width, height);
        });
    }

    ~Page()
    {
        messageThread().call ([&] { panel.reset(); });
    }

    InstrumentRack& rack() { return host->rack; }
    InstrumentPanel::SlotStrip& strip (int slot) { return *panel->strips[(size_t) slot]; }

    // Made and installed at once, without the rack's asynchronous load and its retry for inserts
    // without buses.
    void install (int slot, Role role, const juce::String& className)
    {
        const auto description = tvr::test::fixture (className);
        messageThread().call ([&]
        {
            juce::String error;
            auto instance = rack().formatManager.createPluginInstance (description, rate, blockSize, error);
            ASSERT_NE (instance, nullptr) << error;
            rack().setInstance (slot, role, std::move (instance));
        });
    }

    ProcessorHost host;
    std::unique_ptr<InstrumentPanel> panel;
};

juce::String workerCount (InstrumentRack& rack)
{
    return juce::String ((int) rack.pool->workers.size());
}

juce::Colour normalColour (const juce::Component& holder)
{
    return holder.findColour (juce::Label::textColourId).withAlpha ((juce::uint8) 0xbf);
}

// The page as its tab shows it: on the page background.
juce::Image paintOnPage (juce::Component& page)
{
    juce::Image image (juce::Image::ARGB, page.getWidth(), page.getHeight(), true, juce::SoftwareImageType());
    juce::Graphics g (image);
    g.fillAll (Palette::pageBackground);
    page.paintEntireComponent (g, true);
    return image;
}

} // namespace

TEST (InstrumentPanel, LoadNumbersKeepOneDecimalBelowTenAndRoundHalvesToEvenAbove)
{
    const std::pair<float, const char*> cases[] = {
        { 0.0f, "0.0" }, { 3.2f, "3.2" }, { 9.94f, "9.9" }, { 9.95f, "10" },
        { 10.5f, "10" }, { 10.666f, "11" }, { 11.5f, "12" }, { 123.4f, "123" },
    };
    for (const auto& [ms, text] : cases)
        EXPECT_EQ (InstrumentPanel::formatLoad (ms), text) << ms;

    EXPECT_FLOAT_EQ (InstrumentPanel::smoothLoad (12.0f, 0.0f), 7.2f);
    EXPECT_FLOAT_EQ (InstrumentPanel::smoothLoad (2.0f, 9.0f), 9.0f) << "a rise shows at once";
}

TEST (InstrumentPanel, StatusLineShowsBudgetWorkersAndWorkgroup)
{
    Page page;
    const auto n = workerCount (page.rack());
    const juce::String peak = "Peak 3.2 / 11 ms per block (30%) " + dot + " ";
    const juce::String noDevice = n + " workers " + dot + " no audio workgroup (host device not found)";

    struct Case
    {
        const char* what;
        float budget;
        bool parallel;
        std::uint32_t deviceId;
        int joined; // -1: all workers
        juce::String expected;
    };
    const Case cases[] = {
        { "multi-core, no device", 0.0f, true, 0, -1, peak + noDevice },
        { "serial", 0.0f, false, 0, -1, peak + "serial rendering on the audio thread" },
        { "not prepared", -1.0f, true, 0, -1, noDevice },
        { "device, all joined", 0.0f, true, 7, -1, peak + n + " workers " + dot + " Test Device workgroup" },
        { "device, one missing", 0.0f, true, 7, -2,
          peak + n + " workers " + dot + " Test Device workgroup (" + juce::String (n.getIntValue() - 1) + "/" + n
              + " workers joined)" },
    };

    for (const auto& c : cases)
    {
        messageThread().call ([&]
        {
            auto& rack = page.rack();
            auto& tracker = *rack.tracker;
            const float budget = rack.budgetMs.load();
            const auto joinedBefore = rack.pool->workersJoined.load();
            const int workers = n.getIntValue();

            if (c.budget < 0.0f)
                rack.budgetMs = 0.0f;
            rack.parallelRendering = c.parallel;
            tracker.deviceId = c.deviceId;
            tracker.deviceName = "Test Device";
            rack.pool->workersJoined = c.joined == -1 ? workers : workers - 1;

            page.panel->shownRackMs = 0.0f;
            rack.peakRackMs = 3.2f;
            page.panel->updateRenderStatus();
            EXPECT_EQ (page.panel->statusLabel.getText(), c.expected) << c.what;
            EXPECT_EQ (rack.peakRackMs.load(), 0.0f) << "taken by exchange";

            // The process-wide tracker and pool go back as they were.
            tracker.deviceId = 0;
            tracker.deviceName = {};
            rack.pool->workersJoined = joinedBefore;
            rack.parallelRendering = true;
            rack.budgetMs = budget;
        });
    }
}

TEST (InstrumentPanel, StatusLineSmoothsAndTurnsOrangePastHalfTheBudgetAndRedPastIt)
{
    Page page;
    messageThread().call ([&]
    {
        auto& panel = *page.panel;
        auto& rack = page.rack();
        auto tick = [&] (float peak)
        {
            rack.peakRackMs = peak;
            panel.updateRenderStatus();
            return std::make_pair (panel.statusLabel.getText().upToFirstOccurrenceOf (" ms", false, false),
                                   panel.statusLabel.findColour (juce::Label::textColourId));
        };

        EXPECT_EQ (tick (12.0f), std::make_pair (juce::String ("Peak 12 / 11"), Palette::loadOver));
        EXPECT_EQ (tick (0.0f), std::make_pair (juce::String ("Peak 7.2 / 11"), Palette::loadHigh));
        EXPECT_EQ (tick (0.0f), std::make_pair (juce::String ("Peak 4.3 / 11"), normalColour (panel)));
        EXPECT_EQ (tick (5.3f), std::make_pair (juce::String ("Peak 5.3 / 11"), normalColour (panel)));
        EXPECT_EQ (tick (5.4f), std::make_pair (juce::String ("Peak 5.4 / 11"), Palette::loadHigh));

        // Before the host prepares, no budget: no "Peak" part and never a warning colour.
        rack.budgetMs = 0.0f;
        tick (500.0f);
        EXPECT_TRUE (panel.statusLabel.getText().startsWith (workerCount (rack) + " workers"));
        EXPECT_EQ (panel.statusLabel.findColour (juce::Label::textColourId), normalColour (panel));
    });
}

TEST (InstrumentPanel, StripMeterSmoothsBothTimesAndColoursTheirSum)
{
    Page page;
    page.install (0, Role::instrument, tvr::test::synthName);

    messageThread().call ([&]
    {
        auto& strip = page.strip (0);
        auto& peaks = page.rack().slotPeaks[0];
        auto tick = [&] (float instrument, float insert)
        {
            peaks.peakInstrumentMs = instrument;
            peaks.peakInsertMs = insert;
            strip.updateLoad();
            EXPECT_EQ (peaks.peakInstrumentMs.load(), 0.0f);
            EXPECT_EQ (peaks.peakInsertMs.load(), 0.0f);
            return strip.loadLabel.getText();
        };

        EXPECT_EQ (tick (12.0f, 0.0f), "12 ms");
        EXPECT_EQ (strip.loadLabel.findColour (juce::Label::textColourId), Palette::loadOver);
        EXPECT_EQ (tick (0.0f, 0.0f), "7.2 ms");
        EXPECT_EQ (strip.loadLabel.findColour (juce::Label::textColourId), Palette::loadHigh);
        EXPECT_EQ (tick (0.0f, 0.0f), "4.3 ms");
        EXPECT_EQ (strip.loadLabel.findColour (juce::Label::textColourId), normalColour (strip))
            << "the warning colour does not stick";
        EXPECT_EQ (tick (20.0f, 0.0f), "20 ms") << "a rise shows at once";
    });

    page.install (0, Role::insert, "Fixture Gain");

    messageThread().call ([&]
    {
        auto& strip = page.strip (0);
        auto& peaks = page.rack().slotPeaks[0];
        strip.shownInstrumentMs = 0.0f;
        strip.shownInsertMs = 0.0f;

        // The insert's time joins the sum: 4 + 2 is past half of 10.67 ms.
        peaks.peakInstrumentMs = 4.0f;
        peaks.peakInsertMs = 2.0f;
        strip.updateLoad();
        EXPECT_EQ (strip.loadLabel.getText(), "4.0 ms\nfx 2.0");
        EXPECT_EQ (strip.loadLabel.findColour (juce::Label::textColourId), Palette::loadHigh);
    });
}

TEST (InstrumentPanel, StripShowsPlacesAndItsOpacityFromTheRack)
{
    Page page;
    page.install (1, Role::insert, "Fixture Gain");

    messageThread().call ([&]
    {
        // A fresh page: every place empty.
        auto& empty = page.strip (15);
        EXPECT_EQ (empty.numberLabel.getText(), "16");
        EXPECT_EQ (empty.instrumentButton.getButtonText(), "Load instrument...");
        EXPECT_EQ (empty.insertButton.getButtonText(), "Load insert FX...");
        EXPECT_FALSE (empty.unloadInstrumentButton.isEnabled());
        EXPECT_FALSE (empty.unloadInsertButton.isEnabled());
        EXPECT_NEAR (empty.getAlpha(), 0.7f, 0.5f / 255) << "kept in 8 bits";

        // Only an insert: its place is live, the instrument's is not, and the meter stays empty.
        auto& insertOnly = page.strip (1);
        page.rack().slotPeaks[1].peakInsertMs = 3.0f;
        page.panel->timerCallback();
        EXPECT_EQ (insertOnly.instrumentButton.getButtonText(), "Load instrument...");
        EXPECT_EQ (insertOnly.insertButton.getButtonText(), "Fixture Gain");
        EXPECT_FALSE (insertOnly.unloadInstrumentButton.isEnabled());
        EXPECT_FALSE (insertOnly.editInstrumentButton.isEnabled());
        EXPECT_TRUE (insertOnly.unloadInsertButton.isEnabled());
        EXPECT_TRUE (insertOnly.editInsertButton.isEnabled());
        EXPECT_EQ (insertOnly.loadLabel.getText(), "");
        EXPECT_EQ (page.rack().slotPeaks[1].peakInsertMs.load(), 0.0f) << "taken also for an empty slot";
        EXPECT_NEAR (insertOnly.getAlpha(), 0.7f, 0.5f / 255);
    });

    page.install (1, Role::instrument, tvr::test::synthName);
    messageThread().call ([&]
    {
        auto& strip = page.strip (1);
        EXPECT_EQ (strip.instrumentButton.getButtonText(), tvr::test::synthName);
        EXPECT_TRUE (strip.unloadInstrumentButton.isEnabled());
        EXPECT_TRUE (strip.editInstrumentButton.isEnabled());
        EXPECT_FLOAT_EQ (strip.getAlpha(), 1.0f);
    });
}

TEST (InstrumentPanel, AnInsertTheRackSkipsIsCaptionedBypassed)
{
    Page page;
    struct Case
    {
        const char* className;
        int bufferChannels; // 0: as the rack prepared it
        const char* caption;
    };
    const Case cases[] = {
        { "Fixture Gain", 0, "Fixture Gain" },                    // stereo in and out
        { "Fixture Merge", 0, "Fixture Merge" },                  // stereo in, mono out
        { "Fixture Wide", 0, "Fixture Wide" },                    // 24 outputs: the rack made room for them
        { tvr::test::noBusName, 0, "Fixture No Bus (bypassed)" }, // no channels at all
        { "Fixture Gain", 1, "Fixture Gain (bypassed)" },         // more channels than the buffer has
    };

    for (const auto& c : cases)
    {
        page.install (4, Role::insert, c.className);
        const auto caption = messageThread().call ([&]
        {
            auto& strip = page.strip (4);
            if (c.bufferChannels > 0)
            {
                page.rack().slots[4].fxBuffer.setSize (c.bufferChannels, blockSize);
                strip.refresh();
            }
            return strip.insertButton.getButtonText();
        });
        EXPECT_EQ (caption, c.caption);
    }
}

TEST (InstrumentPanel, BrowsingViewsHideTheRackAndTakeNoPeaks)
{
    Page page;
    page.install (0, Role::instrument, tvr::test::synthName);

    messageThread().call ([&]
    {
        auto& panel = *page.panel;
        auto& rack = page.rack();
        std::vector<juce::Component*> rackView { &panel.viewport, &panel.masterLabel, &panel.masterSlider,
                                                 &panel.multicoreToggle, &panel.statusLabel, &panel.manageButton };
        auto visible = [] (const std::vector<juce::Component*>& list)
        {
            std::vector<bool> shown;
            for (auto* c : list)
                shown.push_back (c->isVisible());
            return shown;
        };
        const std::vector<bool> all (rackView.size(), true), none (rackView.size(), false);

        EXPECT_EQ (visible (rackView), all);
        EXPECT_FALSE (panel.picker->isVisible());
        EXPECT_FALSE (panel.pluginList->isVisible());
        EXPECT_FALSE (panel.browseTitle.isVisible());
        EXPECT_FALSE (panel.loadButton.isVisible());

        // The picker view, entered through a strip's insert place.
        page.strip (6).insertButton.onClick();
        EXPECT_TRUE (panel.browsing);
        EXPECT_FALSE (panel.managing);
        EXPECT_EQ (panel.targetSlot, 6);
        EXPECT_EQ (panel.targetRole, Role::insert);
        EXPECT_EQ (visible (rackView), none);
        EXPECT_EQ (visible ({ panel.picker.get(), &panel.browseTitle, &panel.loadButton, &panel.cancelButton,
                              &panel.browseMessage }),
                   std::vector<bool> (5, true));
        EXPECT_EQ (panel.picker->getBounds(), juce::Rectangle<int> (12, 44, 936, 514));
        EXPECT_EQ (panel.cancelButton.getBounds(), juce::Rectangle<int> (170, 566, 100, 32));
        // Nothing scanned yet: the message line says how to fill the list.
        ASSERT_EQ (rack.knownPlugins.getNumTypes(), 0);
        EXPECT_EQ (panel.browseMessage.getText(),
                   "No plugins known yet: Cancel, then \"Manage plugins...\" and a scan via Options.");

        // Ticks while browsing leave the peaks in the rack and the texts as they are.
        const auto status = panel.statusLabel.getText();
        rack.slotPeaks[0].peakInstrumentMs = 2.5f;
        rack.peakRackMs = 3.0f;
        panel.timerCallback();
        EXPECT_EQ (rack.slotPeaks[0].peakInstrumentMs.load(), 2.5f);
        EXPECT_EQ (rack.peakRackMs.load(), 3.0f);
        EXPECT_EQ (panel.statusLabel.getText(), status);

        // The plug-in list view: the list in the picker's place, no picker and no "Load selected".
        panel.manageButton.onClick();
        EXPECT_TRUE (panel.managing);
        EXPECT_TRUE (panel.pluginList->isVisible());
        EXPECT_EQ (panel.pluginList->getBounds(), juce::Rectangle<int> (12, 44, 936, 514));
        EXPECT_FALSE (panel.picker->isVisible());
        EXPECT_FALSE (panel.loadButton.isVisible());
        EXPECT_EQ (panel.browseTitle.getText(),
                   juce::String::fromUTF8 ("Plugin list \xe2\x80\x94 scan via Options, Cancel to go back"));
        EXPECT_EQ (panel.cancelButton.getBounds(), juce::Rectangle<int> (20, 566, 100, 32));
        panel.timerCallback();
        EXPECT_EQ (rack.peakRackMs.load(), 3.0f);

        // "Cancel": back to the rack view, whose first tick shows what accumulated meanwhile.
        panel.cancelButton.onClick();
        EXPECT_FALSE (panel.browsing);
        EXPECT_EQ (visible (rackView), all);
        EXPECT_FALSE (panel.pluginList->isVisible());
        EXPECT_FALSE (panel.browseTitle.isVisible());
        EXPECT_FALSE (panel.loadButton.isVisible());
        panel.timerCallback();
        EXPECT_EQ (page.strip (0).loadLabel.getText(), "2.5 ms");
        EXPECT_TRUE (panel.statusLabel.getText().startsWith ("Peak 3.0 / 11 "));
    });
}

TEST (InstrumentPanel, EveryRackChangeClosesEveryPluginWindowAndRefreshes)
{
    Page page;
    page.install (0, Role::instrument, tvr::test::synthName);
    page.install (1, Role::insert, "Fixture Gain");

    using WindowPointer = juce::Component::SafePointer<InstrumentPanel::PluginWindow>;
    auto openWindows = [&]
    {
        return messageThread().call ([&]
        {
            std::vector<WindowPointer> open;
            for (auto [slot, role] : { std::pair (0, Role::instrument), std::pair (1, Role::insert) })
            {
                auto& s = page.rack().slots[(size_t) slot];
                auto* instance = role == Role::instrument ? s.instrument.get() : s.insert.get();
                auto window = std::make_unique<InstrumentPanel::PluginWindow> (instance->getName(), instance);
                open.emplace_back (window.get());
                page.panel->windows.push_back (std::move (window));
            }
            return open;
        });
    };
    auto allClosed = [&] (const std::vector<WindowPointer>& open)
    {
        return messageThread().call ([&]
        {
            bool closed = page.panel->windows.empty();
            for (auto& w : open)
                closed = closed && w == nullptr;
            return closed;
        });
    };

    // Loading into another slot.
    auto open = openWindows();
    page.install (9, Role::instrument, tvr::test::synthName);
    EXPECT_TRUE (allClosed (open));
    EXPECT_EQ (messageThread().call ([&] { return page.strip (9).instrumentButton.getButtonText(); }),
               tvr::test::synthName)
        << "refreshed by the change, not by the timer";

    // Unloading through a strip's "x", clicked as a button.
    open = openWindows();
    messageThread().call ([&] { page.strip (9).unloadInstrumentButton.triggerClick(); });
    EXPECT_TRUE (messageThread().waitUntil ([&] { return page.rack().slots[9].instrument == nullptr; }));
    EXPECT_TRUE (allClosed (open));
    messageThread().call ([&]
    {
        EXPECT_EQ (page.strip (9).instrumentButton.getButtonText(), "Load instrument...");
        EXPECT_FALSE (page.strip (9).unloadInstrumentButton.isEnabled());
    });

    // The insert's "x" empties only the insert.
    messageThread().call ([&] { page.strip (1).unloadInsertButton.triggerClick(); });
    EXPECT_TRUE (messageThread().waitUntil ([&] { return page.rack().slots[1].insert == nullptr; }));
    EXPECT_NE (page.host.place (0, Role::instrument), nullptr);
}

// A processor with only parameters, for the generic parameter editor.
struct ParameterOnlyProcessor final : juce::AudioProcessor
{
    explicit ParameterOnlyProcessor (int count)
    {
        for (int i = 0; i < count; ++i)
            addParameter (new juce::AudioParameterFloat (juce::ParameterID ("p" + juce::String (i), 1), "Parameter " + juce::String (i),
                                                         0.0f, 1.0f, 0.5f));
    }
    const juce::String getName() const override { return "Parameters"; }
    void prepareToPlay (double, int) override {}
    void releaseResources() override {}
    void processBlock (juce::AudioBuffer<float>&, juce::MidiBuffer&) override {}
    double getTailLengthSeconds() const override { return 0.0; }
    bool acceptsMidi() const override { return false; }
    bool producesMidi() const override { return false; }
    juce::AudioProcessorEditor* createEditor() override { return nullptr; }
    bool hasEditor() const override { return false; }
    int getNumPrograms() override { return 1; }
    int getCurrentProgram() override { return 0; }
    void setCurrentProgram (int) override {}
    const juce::String getProgramName (int) override { return {}; }
    void changeProgramName (int, const juce::String&) override {}
    void getStateInformation (juce::MemoryBlock&) override {}
    void setStateInformation (const void*, int) override {}
};

TEST (InstrumentPanel, GenericEditorShowsEveryRowUpToTheWorkArea)
{
    messageThread().call ([]
    {
        ParameterOnlyProcessor many (30), few (1);
        PluginParameterEditor manyRows (many), oneRow (few);
        ASSERT_EQ (manyRows.getHeight(), 400) << "capped at first, as the framework's editor is";

        // All rows when the screen has room for them, and no more than the work area less a title
        // bar when it has not; a single row keeps the framework's least height.
        InstrumentPanel::PluginWindow::fitGenericEditor (manyRows, { 0, 0, 1920, 3000 });
        const auto all = manyRows.getHeight();
        EXPECT_GT (all, 400);
        InstrumentPanel::PluginWindow::fitGenericEditor (manyRows, { 0, 0, 1920, 600 });
        EXPECT_EQ (manyRows.getHeight(), 600 - 48);
        InstrumentPanel::PluginWindow::fitGenericEditor (oneRow, { 0, 0, 1920, 1200 });
        EXPECT_EQ (oneRow.getHeight(), 125);
        InstrumentPanel::PluginWindow::fitGenericEditor (manyRows, { 0, 0, 1920, 2000 });
        EXPECT_EQ (manyRows.getHeight(), all);
    });
}

template <typename Type>
Type* firstChildOfType (juce::Component& parent)
{
    if (auto* found = dynamic_cast<Type*> (&parent))
        return found;
    for (auto* child : parent.getChildren())
        if (auto* found = firstChildOfType<Type> (*child))
            return found;
    return nullptr;
}

// A parameter row of a generic editor, built from its item in the editor's tree as the tree builds
// it when the row scrolls into view, and laid out at the row's size.
struct EditorRow
{
    juce::String name;
    std::unique_ptr<juce::Component> component;
};

std::vector<EditorRow> parameterRows (juce::Component& editor)
{
    std::vector<EditorRow> rows;
    auto* tree = firstChildOfType<juce::TreeView> (editor);
    if (tree == nullptr)
        return rows;

    for (int i = 0; i < tree->getNumRowsInTree(); ++i)
    {
        auto* item = tree->getItemOnRow (i);
        if (item->mightContainSubItems())
            continue; // a group's heading
        auto component = item->createItemComponent();
        component->setSize (editor.getWidth(), item->getItemHeight());
        auto* name = firstChildOfType<juce::Label> (*component);
        rows.push_back ({ name != nullptr ? name->getText() : juce::String(), std::move (component) });
    }
    return rows;
}

// Begun and ended gestures and value changes of one parameter.
struct ParameterWatch final : juce::AudioProcessorParameter::Listener
{
    explicit ParameterWatch (juce::AudioProcessorParameter& p) : parameter (p) { parameter.addListener (this); }
    ~ParameterWatch() override { parameter.removeListener (this); }

    void parameterValueChanged (int, float) override { ++changes; }
    void parameterGestureChanged (int, bool starting) override { ++(starting ? begun : ended); }

    juce::AudioProcessorParameter& parameter;
    std::atomic<int> changes { 0 }, begun { 0 }, ended { 0 };
};

// A press at the slider's left end, a drag to its right end and the release, as the mouse sends them.
void dragAcross (juce::Slider& slider)
{
    const auto now = juce::Time::getCurrentTime();
    auto event = [&] (float x, juce::ModifierKeys mods)
    {
        const juce::Point<float> start (4.0f, (float) slider.getHeight() / 2);
        return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), { x, start.y }, mods,
                                 juce::MouseInputSource::defaultPressure, 0.0f, 0.0f, 0.0f, 0.0f, &slider, &slider, now,
                                 start, now, 1, x != start.x);
    };
    const auto left = juce::ModifierKeys::leftButtonModifier;
    slider.mouseDown (event (4.0f, left));
    slider.mouseDrag (event ((float) slider.getWidth() / 2, left));
    slider.mouseDrag (event ((float) slider.getWidth() - 4.0f, left));
    slider.mouseUp (event ((float) slider.getWidth() - 4.0f, {}));
}

// A plug-in that flags parameters hidden gets a generic editor without them, sized to the rows it
// shows; its read-only parameters are shown but do not move, not even one that is also flagged
// automatable, while an editable one takes a drag as one gesture. That holds for a plug-in that is
// its own edit controller and for one whose controller is a class of its own.
TEST (InstrumentPanel, GenericEditorShowsWhatThePluginLetsTheUserSeeAndEditsOnlyWhatItMayEdit)
{
    const std::pair<const char*, juce::PluginDescription> shapes[] = {
        { "its own controller", tvr::test::hiddenParametersSynth() },
        { "a separate controller", tvr::test::twoPartHiddenParametersSynth() },
    };

    for (const auto& [shape, description] : shapes)
    {
        SCOPED_TRACE (shape);
        juce::AudioPluginFormatManager formats;
        std::unique_ptr<juce::AudioPluginInstance> instance;
        std::unique_ptr<juce::AudioProcessorEditor> editor;
        messageThread().call ([&]
        {
            formats.addDefaultFormats();
            juce::String error;
            instance = formats.createPluginInstance (description, rate, blockSize, error);
            ASSERT_NE (instance, nullptr) << error;

            editor = InstrumentPanel::PluginWindow::createEditorFor (*instance, { 0, 0, 1920, 1200 });
            ASSERT_NE (editor, nullptr);
            auto rows = parameterRows (*editor);
            std::vector<juce::String> names;
            for (auto& row : rows)
                names.push_back (row.name);
            EXPECT_EQ (names, (std::vector<juce::String> { "Level", "Waveform", "Output Peak", "Voices Playing", "Sustain" }));
            EXPECT_EQ (editor->getHeight(), 5 * 40) << "the editor is as tall as the rows it shows";

            std::map<juce::String, juce::AudioProcessorParameter*> byName;
            for (auto* p : instance->getParameters())
                byName[p->getName (128)] = p;

            struct Case
            {
                const char* name;
                bool moves;
            };
            const Case cases[] = {
                { "Level", true }, { "Waveform", true }, { "Output Peak", false }, { "Voices Playing", false }, { "Sustain", false },
            };
            for (const auto& c : cases)
            {
                const auto row = std::find_if (rows.begin(), rows.end(), [&] (auto& r) { return r.name == c.name; });
                if (row == rows.end())
                {
                    ADD_FAILURE() << c.name << " is not shown";
                    continue;
                }

                auto& parameter = *byName[c.name];
                const auto before = parameter.getValue();
                ParameterWatch watch (parameter);
                if (auto* slider = firstChildOfType<juce::Slider> (*row->component))
                {
                    dragAcross (*slider);
                }
                else
                {
                    // A two-valued parameter: its second button turned on, as a click on it does.
                    juce::TextButton* second = nullptr;
                    for (auto* child : row->component->getChildren())
                        if (auto* button = dynamic_cast<juce::TextButton*> (child))
                            second = button;
                    ASSERT_NE (second, nullptr) << c.name;
                    second->setToggleState (true, juce::sendNotificationSync);
                }

                EXPECT_EQ (parameter.getValue() != before, c.moves) << c.name;
                EXPECT_EQ (watch.begun.load(), c.moves ? 1 : 0) << c.name;
                EXPECT_EQ (watch.ended.load(), c.moves ? 1 : 0) << c.name;
            }
        });

        // A picture for review, once the tree has laid out its rows.
        messageThread().runFor (std::chrono::milliseconds (300));
        messageThread().call ([&]
        {
            if (editor != nullptr && shape == shapes[0].first)
                tvr::test::writeSnapshot (tvr::test::paintComponent (*editor), "generic-editor-flagged-parameters");
            editor.reset();
            instance.reset();
        });
    }
}

TEST (InstrumentPanel, RackViewLayout)
{
    Page page;
    messageThread().call ([&]
    {
        auto& panel = *page.panel;
        EXPECT_EQ (panel.statusLabel.getBounds(), juce::Rectangle<int> (82, 580, 866, 18));
        EXPECT_EQ (panel.masterLabel.getBounds(), juce::Rectangle<int> (12, 546, 70, 34));
        EXPECT_EQ (panel.manageButton.getBounds(), juce::Rectangle<int> (798, 549, 150, 28));
        EXPECT_EQ (panel.multicoreToggle.getBounds(), juce::Rectangle<int> (682, 546, 104, 34));
        EXPECT_EQ (panel.masterSlider.getBounds(), juce::Rectangle<int> (82, 546, 588, 34));
        EXPECT_EQ (panel.viewport.getBounds(), juce::Rectangle<int> (12, 12, 936, 526));

        // The holder leaves the scroll bar its own width.
        const int holderWidth = 936 - panel.viewport.getScrollBarThickness();
        EXPECT_TRUE (panel.viewport.getVerticalScrollBar().isVisible());
        EXPECT_FALSE (panel.viewport.getHorizontalScrollBar().isVisible());
        EXPECT_EQ (panel.stripHolder.getBounds(), juce::Rectangle<int> (0, 0, holderWidth, 928));
        EXPECT_EQ (page.strip (3).getBounds(), juce::Rectangle<int> (0, 174, holderWidth, 52));

        struct Case
        {
            int width;
            juce::Rectangle<int> instrument, unload, edit, insert, volume;
        };
        const Case cases[] = {
            { 900, { 86, 6, 200, 40 }, { 290, 6, 20, 40 }, { 314, 6, 40, 40 }, { 366, 6, 196, 40 }, { 642, 6, 256, 40 } },
            { 600, { 86, 6, 108, 40 }, { 198, 6, 20, 40 }, { 222, 6, 40, 40 }, { 274, 6, 92, 40 }, { 446, 6, 152, 40 } },
        };
        auto& strip = page.strip (0);
        for (const auto& c : cases)
        {
            strip.setSize (c.width, 52);
            EXPECT_EQ (strip.numberLabel.getBounds(), juce::Rectangle<int> (0, 4, 28, 44));
            EXPECT_EQ (strip.loadLabel.getBounds(), juce::Rectangle<int> (28, 4, 50, 44));
            EXPECT_EQ (strip.instrumentButton.getBounds(), c.instrument) << c.width;
            EXPECT_EQ (strip.unloadInstrumentButton.getBounds(), c.unload) << c.width;
            EXPECT_EQ (strip.editInstrumentButton.getBounds(), c.edit) << c.width;
            EXPECT_EQ (strip.insertButton.getBounds(), c.insert) << c.width;
            EXPECT_EQ (strip.volumeSlider.getBounds(), c.volume) << c.width;
        }
    });
}

// Pictures for review at the page's size in the default and in the minimum window (the tabbed
// component's content: the window less header and tab bar, inside a 1 px outline), each also
// scrolled to its end and in the picker view; at the minimum size the last strip must be
// reachable by scrolling.
TEST (InstrumentPanel, SnapshotsAtBothPageSizes)
{
    for (auto [width, height] : { std::pair (958, 608), std::pair (758, 472) })
    {
        Page page (width, height);
        page.install (0, Role::instrument, tvr::test::synthName);
        page.install (0, Role::insert, "Fixture Gain");
        page.install (1, Role::insert, "Fixture Gain");
        page.install (2, Role::instrument, tvr::test::synthName);
        page.install (2, Role::insert, "Fixture Wide");
        page.install (3, Role::instrument, tvr::test::synthName);

        messageThread().call ([&]
        {
            auto& rack = page.rack();
            const float peaks[][2] = { { 1.2f, 0.4f }, { 0.0f, 0.0f }, { 6.0f, 0.0f }, { 12.5f, 0.0f } };
            for (size_t i = 0; i < 4; ++i)
            {
                rack.slotPeaks[i].peakInstrumentMs = peaks[i][0];
                rack.slotPeaks[i].peakInsertMs = peaks[i][1];
            }
            rack.peakRackMs = 3.2f;
            page.panel->timerCallback();

            const auto size = juce::String (width) + "x" + juce::String (height);
            tvr::test::writeSnapshot (paintOnPage (*page.panel), "instrument-page-" + size);

            auto& viewport = page.panel->viewport;
            viewport.setViewPosition (0, page.panel->stripHolder.getHeight());
            const auto last = page.strip (15).getBounds();
            const auto seen = viewport.getViewArea();
            EXPECT_TRUE (seen.contains (last)) << size << ": last strip " << last.toString() << ", seen "
                                               << seen.toString();
            tvr::test::writeSnapshot (paintOnPage (*page.panel), "instrument-page-" + size + "-end");

            page.strip (6).insertButton.onClick();
            tvr::test::writeSnapshot (paintOnPage (*page.panel), "instrument-page-" + size + "-picker");
        });
    }
}
