#include "InstrumentPanelPluginPicker.h"

InstrumentPanel::PluginPicker::PluginPicker (juce::KnownPluginList& list) : knownPlugins (list) {}

InstrumentPanel::PluginPicker::~PluginPicker() = default;
