#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class TavroLuneProcessor;

// The "Instrument" page: the rack of slots, render load and worker status, plug-in management.
class InstrumentPanel : public juce::Component
{
public:
    explicit InstrumentPanel (TavroLuneProcessor& p);
    ~InstrumentPanel() override;

private:
    TavroLuneProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InstrumentPanel)
};
