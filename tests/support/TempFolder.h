#pragma once

#include <juce_core/juce_core.h>

#include <unistd.h>

namespace tvr::test
{

// A fresh folder in the temporary directory, deleted with everything in it on destruction. The
// name carries the process id and a random part, so tests running in parallel never share one.
class TempFolder
{
public:
    explicit TempFolder (const juce::String& prefix = "tvr-test") : folder (uniqueFolder (prefix))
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
    static juce::File uniqueFolder (const juce::String& prefix)
    {
        const auto temp = juce::File::getSpecialLocation (juce::File::tempDirectory);

        for (;;)
        {
            const auto candidate = temp.getChildFile (prefix + "-" + juce::String ((int) ::getpid())
                                                      + "-" + juce::String::toHexString (juce::Random::getSystemRandom().nextInt()));
            if (! candidate.exists())
                return candidate;
        }
    }

    juce::File folder;
};

} // namespace tvr::test
