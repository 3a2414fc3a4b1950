#include "InstrumentPanelPluginWindow.h"

#include "Palette.h"

InstrumentPanel::PluginWindow::PluginWindow (const juce::String& title, juce::AudioPluginInstance* instance)
    : juce::DocumentWindow (title, Palette::pageBackground, juce::DocumentWindow::closeButton, false),
      plugin (instance)
{
}

InstrumentPanel::PluginWindow::~PluginWindow() = default;

void InstrumentPanel::PluginWindow::closeButtonPressed()
{
    if (onClose)
        onClose (this);
}
