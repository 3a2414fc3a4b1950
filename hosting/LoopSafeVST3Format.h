#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

// The framework's VST3 format with a folder walk that visits each real directory once. The
// framework's own walk follows every symlink to a directory, so a link back up the tree (a -> .)
// makes a scan walk for ever; and since the scan path is remembered, every later scan too.
class LoopSafeVST3Format : public juce::VST3PluginFormat
{
public:
    // Message thread (a scan builds its file list there). Plug-in bundles are listed as the
    // framework lists them and are not looked into; a directory reached again, through a link or
    // another search path, is skipped.
    juce::StringArray searchPathsForPlugins (const juce::FileSearchPath& directoriesToSearch, bool recursive,
                                             bool allowAsync) override;
};
