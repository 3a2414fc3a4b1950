#pragma once

#include "DialogCentring.h"
#include "InstrumentRack.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

class TavroLuneProcessor;

// The "Instrument" page: one strip per rack slot in a scrolled holder, the master volume, the
// multi-core switch, "Manage plugins..." and a status line with the rack's render load, the
// render workers and their audio workgroup. Besides this rack view the page has two browsing
// views sharing its area: the plug-in picker and the plug-in list.
//
// Everything runs on the message thread. The page never locks the rack: only the message thread
// replaces the slots' instances, and the peak times are taken by atomic exchange.
//
// The members are public so that tests read the page the way a person does: texts, colours,
// visibility and bounds.
class InstrumentPanel : public juce::Component, private juce::ChangeListener, private juce::Timer
{
public:
    class SlotStrip;
    class PluginPicker;
    class PluginWindow;

    explicit InstrumentPanel (TavroLuneProcessor& p);
    ~InstrumentPanel() override;

    void resized() override;

    // Shows the children of the current view and refreshes every strip.
    void refresh();

    // Takes the rack's peak time and rebuilds the status line and its colour.
    void updateRenderStatus();

    // Every 250 ms; nothing while browsing, so the peaks wait in the rack. Public so that tests
    // can tick the page without waiting for the timer.
    void timerCallback() override;

    // Opens the editor window of the slot's instrument (role instrument) or insert, or brings its
    // open window to the front. Nothing for an empty place.
    void openEditorWindow (int slot, InstrumentRack::PluginRole role);

    // Enters the picker view for a slot's instrument or insert place, with the last filter.
    void startBrowsing (int slot, InstrumentRack::PluginRole role);

    // Starts loading a plug-in into the place being browsed for; the message line follows it,
    // and a successful load returns to the rack view. A completion arriving after the page has
    // gone does nothing.
    void loadDescription (const juce::PluginDescription& description);

    // The plug-in list's "Options..." menu: its own items, each run so that the dialogs it opens
    // (the scan's folder chooser and progress) are centred on this page.
    juce::PopupMenu pluginListOptionsMenu();

    // Shared by the strips' meters and the status line.
    // Below 9.95 with one decimal, from there on a whole number (halves to the even neighbour).
    static juce::String formatLoad (float ms);
    // Rises at once, falls by 40 % of the gap per tick.
    static float smoothLoad (float shown, float latest) noexcept;
    // Red past the budget, orange past half of it, else the holder's label colour at 75 %.
    static juce::Colour loadColour (float ms, float budget, const juce::Component& holder);

    TavroLuneProcessor& processor;
    juce::Viewport viewport;
    juce::Component stripHolder;
    std::vector<std::unique_ptr<SlotStrip>> strips;
    juce::Label masterLabel;
    juce::Slider masterSlider;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> masterAttachment;
    juce::ToggleButton multicoreToggle { "Multi-core" };
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> multicoreAttachment;
    juce::TextButton manageButton { "Manage plugins..." };
    juce::Label statusLabel;
    float shownRackMs = 0.0f;
    std::unique_ptr<PluginPicker> picker;
    // Held while this page's scan runs (declared before the list, so it goes after the list has
    // stopped its scan): the crash list then belongs to the scan.
    std::unique_ptr<SettingsFile::ScanMark> scanMark;
    std::unique_ptr<juce::PluginListComponent> pluginList; // built with the page, lives as long
    bool pluginListHasCrashList = false; // false: built while another instance's scan owned it
    DialogCentring pluginListDialogs { *this };             // centres the dialogs the list opens
    juce::Label browseTitle;
    juce::TextButton loadButton { "Load selected" };
    juce::TextButton cancelButton { "Cancel" };
    juce::Label browseMessage;
    juce::String shownSettingsProblem; // what the message line last said of the settings file
    bool browsing = false;
    bool managing = false;
    int targetSlot = 0;
    InstrumentRack::PluginRole targetRole = InstrumentRack::PluginRole::instrument;
    std::vector<std::unique_ptr<PluginWindow>> windows;

private:
    // The rack's change message, sent synchronously after every installation or removal and
    // before a replaced instance is deleted: no window may outlive the instance it shows. Also the
    // known-plug-in list's, sent asynchronously after each change of the list (a scan on its
    // background thread among them), which clears a message line that says no plug-ins are known.
    void changeListenerCallback (juce::ChangeBroadcaster*) override;

    // Destroys every plug-in window, last first.
    void closeAllWindows();

    // Builds the plug-in list component, taking the crash list first when no scan owns it.
    void buildPluginList();

    // The list's scan item: marks the scan, then starts it, or says why not in the message line.
    void startScan (juce::AudioPluginFormat& format);

    // In the plug-in list view, the settings file's problem goes into the message line.
    void showSettingsProblem();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InstrumentPanel)
};
