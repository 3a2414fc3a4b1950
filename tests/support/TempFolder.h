#pragma once

#include <juce_core/juce_core.h>

namespace tvr::test
{

// A fresh folder in the temporary directory, deleted with everything in it on destruction.
class TempFolder
{
public:
    explicit TempFolder (const juce::String& prefix = "tvr-test")
        : folder (juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile (prefix, {}, false))
    {
        folder.createDirectory();
    }

    ~TempFolder() { folder.deleteRecursively(); }

    TempFolder (const TempFolder&) = delete;
    TempFolder& operator= (const TempFolder&) = delete;

    const juce::File& get() const noexcept { return folder; }
    juce::File child (const juce::String& relativePath) const { return folder.getChildFile (relativePath); }

    // Copies a file or bundle folder to relativePath inside this folder and returns the copy.
    juce::File copy (const juce::File& source, const juce::String& relativePath) const
    {
        const auto target = child (relativePath);
        target.getParentDirectory().createDirectory();

        if (source.isDirectory())
            source.copyDirectoryTo (target);
        else
            source.copyFileTo (target);

        return target;
    }

private:
    juce::File folder;
};

} // namespace tvr::test
