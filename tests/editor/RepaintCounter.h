#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

// Counts repaints of the component it is attached to (the component owns it).
struct RepaintCounter : juce::CachedComponentImage
{
    int count = 0;
    void paint (juce::Graphics&) override {}
    bool invalidateAll() override { ++count; return true; }
    bool invalidate (const juce::Rectangle<int>&) override { ++count; return true; }
    void releaseResources() override {}
};
