#pragma once

#include "LoopSafeVST3Format.h"

// The VST3 format the rack lists and loads plug-ins with: the loop-safe folder walk, whose search
// for plug-in files leaves out the product's own bundle. The out-of-process scanner skips that
// bundle on purpose; left in the search, every scan would end by reporting it as a file that
// failed to load.
class ScanningVST3Format final : public LoopSafeVST3Format
{
public:
    juce::StringArray searchPathsForPlugins (const juce::FileSearchPath& directories, bool recursive,
                                             bool allowAsynchronous) override;

    // True for a file the rack never scans or hosts: the product itself.
    static bool isOwnPluginFile (const juce::String& fileOrIdentifier);
};
