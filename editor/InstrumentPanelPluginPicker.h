#pragma once

#include "InstrumentPanel.h"

// The picker view of the "Instrument" page: the known plug-ins, one of which is loaded into the
// place the page is browsing for. For now only the view itself, holding the rack's list.
class InstrumentPanel::PluginPicker : public juce::Component
{
public:
    explicit PluginPicker (juce::KnownPluginList& list);
    ~PluginPicker() override;

    juce::KnownPluginList& knownPlugins;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginPicker)
};
