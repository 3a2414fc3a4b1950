#pragma once

#include "InstrumentPanel.h"
#include "PluginParameterEditor.h"

#include <functional>
#include <memory>

// A desktop window showing a hosted plug-in's editor, or the generic parameter editor for a
// plug-in without one. The page owns its windows, at most one per hosted instance, and destroys
// them all whenever the rack changes, before a replaced instance goes.
class InstrumentPanel::PluginWindow : public juce::DocumentWindow
{
public:
    // Not on the desktop yet: InstrumentPanel::openEditorWindow gives it its content and places it.
    PluginWindow (const juce::String& title, juce::AudioPluginInstance* instance);
    ~PluginWindow() override;

    // Hands the window to onClose, which removes and destroys it. The instance keeps running.
    void closeButtonPressed() override;

    // The window's editor for an instance: the plug-in's own, else the generic parameter editor
    // fitted to the work area.
    static std::unique_ptr<juce::AudioProcessorEditor> createEditorFor (juce::AudioPluginInstance& instance,
                                                                        juce::Rectangle<int> workArea);

    // Sizes a generic parameter editor to show all its rows, but no taller than the work area
    // less room for a title bar; beyond that its list scrolls.
    static void fitGenericEditor (PluginParameterEditor& editor, juce::Rectangle<int> workArea);

    juce::AudioPluginInstance* plugin; // not owned: the rack owns it
    std::function<void (PluginWindow*)> onClose;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginWindow)
};
