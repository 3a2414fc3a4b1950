#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

// The known-plug-in list's custom scanner: each plug-in file is scanned in the TavroLuneScanner
// program found beside this executable (the plug-in's own binary inside its bundle), so a plug-in
// that crashes or hangs while it is examined cannot take the host down. A scan that outlives
// 60 s is killed, and so is one whose scanning job is asked to stop (its page closed, the scan
// cancelled). Without the program the file is scanned in this process.
std::unique_ptr<juce::KnownPluginList::CustomScanner> createOutOfProcessScanner();

// For tests only: the same scanner with another scanner program and time limit.
std::unique_ptr<juce::KnownPluginList::CustomScanner> createOutOfProcessScanner (const juce::File& scannerProgram,
                                                                                 int timeLimitMs);
