#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class TavroLuneProcessor;

// The "Phrase" page: phrase shaping, its followers and the keyswitch threshold.
class PhrasePanel : public juce::Component
{
public:
    explicit PhrasePanel (TavroLuneProcessor& p);
    ~PhrasePanel() override;

private:
    TavroLuneProcessor& processor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PhrasePanel)
};
