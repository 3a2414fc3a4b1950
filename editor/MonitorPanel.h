#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class TavroLuneProcessor;

// The "Monitor" page: a scrolling plot of the owned controllers and one slot's notes.
class MonitorPanel : public juce::Component
{
public:
    explicit MonitorPanel (TavroLuneProcessor& p);
    ~MonitorPanel() override;

private:
    TavroLuneProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MonitorPanel)
};
