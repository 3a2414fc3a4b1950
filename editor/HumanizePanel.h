#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class TavroLuneProcessor;

// The "Notes" page: the global humanising controls, the curve lanes, their curve and presets.
class HumanizePanel : public juce::Component
{
public:
    explicit HumanizePanel (TavroLuneProcessor& p);
    ~HumanizePanel() override;

private:
    TavroLuneProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HumanizePanel)
};
