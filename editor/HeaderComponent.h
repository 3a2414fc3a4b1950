#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// The strip across the top of the editor: gradient, waves, accent line, badge, title, tagline and
// version line. It only paints, everything derived from its current size.
class HeaderComponent : public juce::Component
{
public:
    HeaderComponent() = default;
    ~HeaderComponent() override;

    void paint (juce::Graphics& g) override;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HeaderComponent)
};
