#pragma once

#include "InstrumentPanel.h"

#include <functional>

// The picker view of the "Instrument" page: a filter field over the known plug-ins, instruments
// and effects alike, less the product itself, sorted by name. A row is chosen by a double-click,
// by Return in the list, or by Return in the filter field (the highlighted row, else the first).
// Message thread only.
class InstrumentPanel::PluginPicker : public juce::Component, private juce::ListBoxModel
{
public:
    explicit PluginPicker (juce::KnownPluginList& list);
    ~PluginPicker() override;

    void resized() override;

    // Rebuilds the rows from the known plug-ins and the filter text, and selects the first row.
    void updateFilter();

    // The list's model, public so that tests can drive the rows the way the list does.
    int getNumRows() override;
    void paintListBoxItem (int row, juce::Graphics& g, int width, int height, bool selected) override;
    void listBoxItemDoubleClicked (int row, const juce::MouseEvent&) override;
    void returnKeyPressed (int lastRowSelected) override;

    std::function<void (const juce::PluginDescription&)> onChoose;
    juce::KnownPluginList& knownPlugins;
    juce::TextEditor filterEditor;
    juce::ListBox list;
    juce::Array<juce::PluginDescription> filtered; // the rows, in row order

private:
    // onChoose with the row's description; nothing for a row outside the list.
    void choose (int row);

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginPicker)
};
