#include "ScanningVST3Format.h"

juce::StringArray ScanningVST3Format::searchPathsForPlugins (const juce::FileSearchPath& directories, bool recursive,
                                                             bool allowAsynchronous)
{
    auto found = LoopSafeVST3Format::searchPathsForPlugins (directories, recursive, allowAsynchronous);
    for (int i = found.size(); --i >= 0;)
        if (isOwnPluginFile (found[i]))
            found.remove (i);
    return found;
}

bool ScanningVST3Format::isOwnPluginFile (const juce::String& fileOrIdentifier)
{
    // The scanner's rule: the product's bundle, or anything whose path carries its name.
    return fileOrIdentifier.containsIgnoreCase ("TavroLune");
}
