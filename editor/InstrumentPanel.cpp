#include "InstrumentPanel.h"

#include "EmbeddedWindowState.h"
#include "InstrumentPanelPluginPicker.h"
#include "InstrumentPanelPluginWindow.h"
#include "InstrumentPanelSlotStrip.h"
#include "Palette.h"
#include "TavroLuneProcessor.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace
{

constexpr int stripPitch = 58; // a 52 px strip and 6 px below it
constexpr int stripHeight = 52;

const char* const noPluginsKnown = "No plugins known yet: Cancel, then \"Manage plugins...\" and a scan via Options.";

bool anyPluginKnown (const juce::KnownPluginList& list)
{
    const auto known = list.getTypes();
    return std::any_of (known.begin(), known.end(), [] (const auto& type) { return type.name != "TavroLune"; });
}

// To the nearest whole number, halves to the even neighbour.
int roundHalfEven (float value)
{
    return (int) std::nearbyint (value);
}

} // namespace

juce::String InstrumentPanel::formatLoad (float ms)
{
    if (ms < 9.95f)
        return juce::String (ms, 1);
    return juce::String (roundHalfEven (ms));
}

float InstrumentPanel::smoothLoad (float shown, float latest) noexcept
{
    if (shown > latest)
        return shown + (latest - shown) * 0.4f;
    return latest;
}

juce::Colour InstrumentPanel::loadColour (float ms, float budget, const juce::Component& holder)
{
    if (budget > 0.0f && ms > budget)
        return Palette::loadOver;
    if (budget > 0.0f && ms > budget * 0.5f)
        return Palette::loadHigh;
    // Looked up on the holder, not on the label, so that an earlier warning colour does not stick.
    return holder.findColour (juce::Label::textColourId).withAlpha ((juce::uint8) 0xbf);
}

InstrumentPanel::InstrumentPanel (TavroLuneProcessor& p) : processor (p)
{
    auto& rack = processor.rack;

    for (int slot = 0; slot < InstrumentRack::numSlots; ++slot)
    {
        auto strip = std::make_unique<SlotStrip> (*this, slot);
        strip->refresh();
        stripHolder.addAndMakeVisible (*strip);
        strips.push_back (std::move (strip));
    }

    viewport.setViewedComponent (&stripHolder, false);
    viewport.setScrollBarsShown (true, false);
    addAndMakeVisible (viewport);

    updateRenderStatus();

    masterLabel.setText ("Master", juce::dontSendNotification);
    masterLabel.setFont (juce::Font (14.0f, juce::Font::bold));
    addAndMakeVisible (masterLabel);

    masterSlider.setSliderStyle (juce::Slider::LinearHorizontal);
    masterSlider.setTextBoxStyle (juce::Slider::TextBoxRight, false, 62, 20);
    masterSlider.setTextValueSuffix (" dB");
    addAndMakeVisible (masterSlider);
    masterAttachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (
        processor.parameters, "master_vol", masterSlider);

    multicoreToggle.setTooltip ("Render the occupied slots in parallel on several CPU cores. Turn off only if a "
                                "hosted plugin misbehaves.");
    multicoreAttachment = std::make_unique<juce::AudioProcessorValueTreeState::ButtonAttachment> (
        processor.parameters, "multicore", multicoreToggle);
    addAndMakeVisible (multicoreToggle);

    statusLabel.setFont (juce::Font (11.0f, juce::Font::plain));
    statusLabel.setJustificationType (juce::Justification::centredLeft);
    statusLabel.setMinimumHorizontalScale (0.8f);
    statusLabel.setTooltip ("Peak wall-clock time spent rendering the rack per audio block, against the block's "
                            "real-time budget; then how the work is spread: worker threads, and (macOS) the audio "
                            "device whose workgroup the workers joined so the system schedules them with the audio "
                            "thread.");
    addAndMakeVisible (statusLabel);

    manageButton.onClick = [this]
    {
        browseTitle.setText (juce::String::fromUTF8 ("Plugin list \xe2\x80\x94 scan via Options, Cancel to go back"),
                             juce::dontSendNotification);
        loadButton.setVisible (false);
        browsing = true;
        managing = true;
        shownSettingsProblem = {}; // a standing problem is said again in this view
        resized();
        refresh();
    };
    addAndMakeVisible (manageButton);

    picker = std::make_unique<PluginPicker> (rack.knownPlugins);
    picker->onChoose = [this] (const juce::PluginDescription& description) { loadDescription (description); };
    addChildComponent (*picker);

    buildPluginList();

    browseTitle.setFont (juce::Font (14.0f, juce::Font::bold));
    addChildComponent (browseTitle);

    loadButton.onClick = [this]
    {
        const int row = picker->list.getSelectedRow (0);
        if (juce::isPositiveAndBelow (row, picker->filtered.size()))
            loadDescription (picker->filtered[row]);
        else
            browseMessage.setText ("Select a plugin in the list first, then click Load.", juce::dontSendNotification);
    };
    cancelButton.onClick = [this]
    {
        browsing = false;
        resized();
        refresh();
    };
    addChildComponent (loadButton);
    addChildComponent (cancelButton);

    browseMessage.setFont (juce::Font (12.0f, juce::Font::plain));
    browseMessage.setColour (juce::Label::textColourId, Palette::dimText60);
    addChildComponent (browseMessage);

    rack.addChangeListener (this);
    rack.knownPlugins.addChangeListener (this);
    refresh();
    startTimer (250);
}

InstrumentPanel::~InstrumentPanel()
{
    processor.rack.knownPlugins.removeChangeListener (this);
    processor.rack.removeChangeListener (this);
    closeAllWindows();
}

void InstrumentPanel::closeAllWindows()
{
    while (! windows.empty())
        windows.pop_back();
}

void InstrumentPanel::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    // A change of the known plug-ins (a scan's result, a removal) touches no instance: only the
    // message line may have to follow it.
    if (source == &processor.rack.knownPlugins)
    {
        if (browseMessage.getText() == noPluginsKnown && anyPluginKnown (processor.rack.knownPlugins))
            browseMessage.setText ({}, juce::dontSendNotification);
        return;
    }

    closeAllWindows();
    refresh();
}

void InstrumentPanel::timerCallback()
{
    // A host may hide the editor's window and destroy the editor only later: the plug-in windows
    // go when the host hides it, as they would with the editor. They stay while the host is
    // minimised or left for another workspace, to be there when it comes back.
    if (! windows.empty() && embeddedWindowState (*this) == EmbeddedWindowState::hiddenByHost)
        closeAllWindows();

    // The scan is over once the list has let its scanner go, which wrote the crash list last.
    if (scanMark != nullptr && ! pluginList->isScanning())
        scanMark.reset();

    showSettingsProblem();

    if (browsing)
        return;

    for (auto& strip : strips)
    {
        strip->refresh();
        strip->updateLoad();
    }
    updateRenderStatus();
}

void InstrumentPanel::startBrowsing (int slot, InstrumentRack::PluginRole role)
{
    targetSlot = slot;
    targetRole = role;
    browsing = true;
    managing = false;

    browseTitle.setText ("Choose " + juce::String (role == InstrumentRack::PluginRole::insert ? "an insert FX" : "an instrument")
                             + " for slot " + juce::String (slot + 1),
                         juce::dontSendNotification);
    loadButton.setVisible (true);
    browseMessage.setText ({}, juce::dontSendNotification);

    // The filter text stays from the last browsing; the list it gives may have changed since.
    picker->updateFilter();

    // Before any scan the list is empty with nothing to say why: the line says how to fill it.
    if (! anyPluginKnown (processor.rack.knownPlugins))
        browseMessage.setText (noPluginsKnown, juce::dontSendNotification);
    resized();
    refresh();
    picker->filterEditor.grabKeyboardFocus();
}

void InstrumentPanel::loadDescription (const juce::PluginDescription& description)
{
    if (description.name == "TavroLune")
    {
        browseMessage.setText ("TavroLune cannot host itself.", juce::dontSendNotification);
        return;
    }

    browseMessage.setText ("Loading " + description.name + "...", juce::dontSendNotification);

    // The rack calls back on the message thread once the instance is installed or has failed,
    // for an insert without buses after a retry: the page may be gone by then, the processor not
    // (the rack calls back only while it exists, and the processor holds it).
    juce::Component::SafePointer<InstrumentPanel> page (this);
    auto& owner = processor;
    processor.rack.loadPluginAttempt (targetSlot, targetRole, description, [page, &owner] (const juce::String& text)
    {
        if (text.isEmpty())
            owner.markStateChanged();

        if (page == nullptr)
            return;

        page->browseMessage.setText (text, juce::dontSendNotification);
        if (text.isEmpty())
        {
            page->browsing = false;
            page->resized();
            page->refresh();
        }
    }, 1);
}

void InstrumentPanel::refresh()
{
    viewport.setVisible (! browsing);

    for (auto& strip : strips)
        strip->refresh();

    for (auto* c : std::initializer_list<juce::Component*> { &masterLabel, &masterSlider, &multicoreToggle,
                                                             &statusLabel, &manageButton })
        c->setVisible (! browsing);

    if (pluginList != nullptr)
        pluginList->setVisible (browsing && managing);
    picker->setVisible (browsing && ! managing);

    browseTitle.setVisible (browsing);
    cancelButton.setVisible (browsing);
    browseMessage.setVisible (browsing);

    if (! browsing)
        loadButton.setVisible (false);
}

juce::PopupMenu InstrumentPanel::pluginListOptionsMenu()
{
    // The list's own scan items, by their text; each starts a scan through startScan instead.
    std::map<juce::String, juce::AudioPluginFormat*> scanItems;
    for (auto* format : processor.rack.formatManager.getFormats())
        if (format->canScanForPlugins())
            scanItems["Scan for new or updated " + format->getName() + " plug-ins"] = format;

    auto menu = pluginList->createOptionsMenu();
    for (juce::PopupMenu::MenuItemIterator it (menu, true); it.next();)
    {
        auto& item = it.getItem();
        if (item.action == nullptr)
            continue;
        if (const auto scan = scanItems.find (item.text); scan != scanItems.end())
            item.action = [this, format = scan->second] { startScan (*format); };
        else
            item.action = [this, action = std::move (item.action)] { pluginListDialogs.run (action); };
    }
    return menu;
}

void InstrumentPanel::buildPluginList()
{
    auto& rack = processor.rack;

    // The list reads the crash list as it is built, blacklists what it names and deletes it; a
    // running scan (of any instance) owns it meanwhile, so it is taken only under the scan mark:
    // this page's own, or one held just for this.
    juce::String whyNot;
    auto mark = scanMark != nullptr ? nullptr : rack.settings->markScan (whyNot);
    bool withCrashList = false;
    if (scanMark != nullptr || mark != nullptr)
    {
        // Read here rather than by the component, which would read any file there whole, FIFOs
        // and devices too, and only in the encodings it writes.
        const auto crashed = rack.settings->takeCrashList (scanMark != nullptr ? *scanMark : *mark);
        for (const auto& file : crashed.files)
            rack.knownPlugins.addToBlacklist (file);
        withCrashList = crashed.gone;
    }

    // Without the crash list the component's scans keep no record of the file being scanned;
    // startScan builds it again with the list before a scan of its own.
    pluginList.reset();
    pluginList = std::make_unique<juce::PluginListComponent> (rack.formatManager, rack.knownPlugins,
                                                              withCrashList ? rack.settings->crashListFile() : juce::File(),
                                                              rack.settings.get(), true);
    pluginListHasCrashList = withCrashList;
    addChildComponent (*pluginList);

    // The list's own button shows the same menu through pluginListOptionsMenu. It is the list's
    // only button.
    for (auto* child : pluginList->getChildren())
        if (auto* options = dynamic_cast<juce::TextButton*> (child))
            options->onClick = [this, options]
            {
                pluginListOptionsMenu().showMenuAsync (juce::PopupMenu::Options()
                                                           .withDeletionCheck (*pluginList)
                                                           .withTargetComponent (options));
            };
}

void InstrumentPanel::startScan (juce::AudioPluginFormat& format)
{
    if (pluginList->isScanning())
        return;

    // Marked before the list first reads the crash list, so that no other instance takes it or
    // starts a scan of its own, which would read this one's record as a crash.
    juce::String whyNot;
    scanMark.reset(); // a scan of this page that has ended since the last tick
    scanMark = processor.rack.settings->markScan (whyNot);
    if (scanMark == nullptr)
    {
        browseMessage.setText (whyNot, juce::dontSendNotification);
        return;
    }

    if (! pluginListHasCrashList)
    {
        buildPluginList();
        resized();
        refresh();
    }

    pluginListDialogs.run ([this, &format] { pluginList->scanFor (format); });
    if (! pluginList->isScanning()) // the folder chooser was not even shown
        scanMark.reset();
}

void InstrumentPanel::showSettingsProblem()
{
    // The message line of the plug-in list view says it when the list's changes cannot be saved;
    // it clears only what it said itself.
    const auto problem = processor.rack.settings->problemText();
    if (problem == shownSettingsProblem || ! (browsing && managing))
        return;
    if (problem.isNotEmpty() || browseMessage.getText() == shownSettingsProblem)
        browseMessage.setText (problem, juce::dontSendNotification);
    shownSettingsProblem = problem;
}

void InstrumentPanel::updateRenderStatus()
{
    auto& rack = processor.rack;

    shownRackMs = smoothLoad (shownRackMs, rack.peakRackMs.exchange (0.0f));
    const float budget = rack.budgetMs.load (std::memory_order_relaxed);
    const auto separator = juce::String::fromUTF8 (" \xc2\xb7 ");

    juce::String text;
    if (budget > 0.0f)
        text << "Peak " << formatLoad (shownRackMs) << " / " << formatLoad (budget) << " ms per block ("
             << roundHalfEven (shownRackMs * 100.0f / budget) << "%)" << separator;

    if (! rack.parallelRendering.load())
    {
        text << "serial rendering on the audio thread";
    }
    else
    {
        const int workers = (int) rack.pool->workers.size();
        text << workers << " workers" << separator;

        if (rack.tracker->deviceId != 0)
        {
            text << rack.tracker->deviceName << " workgroup";
            const int joined = rack.tracker->pool->workersJoined.load();
            if (joined < workers)
                text << " (" << joined << "/" << workers << " workers joined)";
        }
        else
        {
            text << "no audio workgroup (host device not found)";
        }
    }

    // The settings file's trouble, when it has any, follows: what went wrong, up to the colon, so
    // that it fits at the editor's least width (the list view's message line says what follows
    // from it). Saves of the plug-in list and of the presets wait meanwhile.
    if (const auto problem = rack.settings->problemText(); problem.isNotEmpty())
        text << separator << problem.upToFirstOccurrenceOf (":", false, false);

    statusLabel.setText (text, juce::dontSendNotification);
    statusLabel.setColour (juce::Label::textColourId, loadColour (shownRackMs, budget, *this));
}

void InstrumentPanel::resized()
{
    auto area = getLocalBounds().reduced (12);

    if (! browsing)
    {
        statusLabel.setBounds (area.removeFromBottom (18).withTrimmedLeft (juce::jmin (70, area.getWidth())));

        auto row = area.removeFromBottom (34);
        masterLabel.setBounds (row.removeFromLeft (70));
        manageButton.setBounds (row.removeFromRight (150).reduced (0, 3));
        row.removeFromRight (12);
        multicoreToggle.setBounds (row.removeFromRight (104));
        row.removeFromRight (12);
        masterSlider.setBounds (row);

        area.removeFromBottom (8);
        viewport.setBounds (area);

        // The height first: it decides whether the scroll bar takes its share of the width.
        const int holderHeight = stripPitch * (int) strips.size();
        stripHolder.setSize (stripHolder.getWidth(), holderHeight);
        stripHolder.setSize (viewport.getMaximumVisibleWidth(), holderHeight);
        for (size_t i = 0; i < strips.size(); ++i)
            strips[i]->setBounds (0, stripPitch * (int) i, stripHolder.getWidth(), stripHeight);
        return;
    }

    browseTitle.setBounds (area.removeFromTop (26));
    area.removeFromTop (6);

    auto row = area.removeFromBottom (32);
    if (loadButton.isVisible())
        loadButton.setBounds (row.removeFromLeft (150));
    row.removeFromLeft (8);
    cancelButton.setBounds (row.removeFromLeft (100));
    row.removeFromLeft (12);
    browseMessage.setBounds (row);

    area.removeFromBottom (8);
    picker->setBounds (area);
    if (pluginList != nullptr)
        pluginList->setBounds (area);
}
