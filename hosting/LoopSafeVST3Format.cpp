#include "LoopSafeVST3Format.h"

#include <set>
#include <utility>
#include <vector>

#include <sys/stat.h>

juce::StringArray LoopSafeVST3Format::searchPathsForPlugins (const juce::FileSearchPath& directoriesToSearch,
                                                             bool recursive, bool)
{
    juce::StringArray results;
    std::set<std::pair<dev_t, ino_t>> visited;

    // One directory iterator per directory being walked, innermost last: depth first, in the
    // order the framework's own walk lists files, without recursion.
    std::vector<juce::RangedDirectoryIterator> walking;

    const auto enter = [&] (const juce::File& directory)
    {
        struct stat info {};
        if (::stat (directory.getFullPathName().toRawUTF8(), &info) != 0 || ! S_ISDIR (info.st_mode)
            || ! visited.insert ({ info.st_dev, info.st_ino }).second)
            return;
        walking.emplace_back (directory, false, "*", juce::File::findFilesAndDirectories);
    };

    for (int i = 0; i < directoriesToSearch.getNumPaths(); ++i)
    {
        enter (directoriesToSearch[i]);

        while (! walking.empty())
        {
            auto& it = walking.back();
            if (it == juce::RangedDirectoryIterator())
            {
                walking.pop_back();
                continue;
            }

            const auto f = it->getFile();
            ++it;

            if (fileMightContainThisPluginType (f.getFullPathName()))
                results.add (f.getFullPathName());
            else if (recursive && f.isDirectory())
                enter (f);
        }
    }

    return results;
}
