#include "OutOfProcessScanner.h"

#include <optional>

namespace
{
constexpr int defaultTimeLimitMs = 60000;

// A killed child cannot refuse SIGKILL; this only bounds the wait that reaps it.
constexpr int reapAfterKillMs = 1000;

// How often a waiting scan looks whether it is asked to stop.
constexpr int exitCheckSliceMs = 50;

// Runs on the thread that runs the scan: the plug-in list's scanning thread, or the message
// thread for dropped files. Keeps no state between calls, so each call has its own child and
// result file.
class OutOfProcessScanner final : public juce::KnownPluginList::CustomScanner
{
public:
    OutOfProcessScanner (std::optional<juce::File> programOverride, int limitMs)
        : scannerOverride (std::move (programOverride)), timeLimitMs (limitMs)
    {
    }

    // Always returns true, so the framework never blacklists a file because of this scanner.
    bool findPluginTypesFor (juce::AudioPluginFormat& format,
                             juce::OwnedArray<juce::PluginDescription>& result,
                             const juce::String& fileOrIdentifier) override
    {
        // Never scan the product itself, nor anything whose path carries its name.
        if (fileOrIdentifier.containsIgnoreCase ("TavroLune"))
            return true;

        const auto scannerFile = scannerOverride.value_or (
            juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("TavroLuneScanner"));

        if (! scannerFile.existsAsFile())
        {
            format.findAllTypesForFile (result, fileOrIdentifier);
            return true;
        }

        const auto resultFile = juce::File::createTempFile ("tvrscan");
        juce::ChildProcess child;

        // An argument list, never a command line: the path reaches the scanner exactly as given.
        // Stream flags 0 send the child's standard output and error to /dev/null.
        if (child.start (juce::StringArray { scannerFile.getFullPathName(), fileOrIdentifier, resultFile.getFullPathName() },
                         0))
        {
            if (! waitForChild (child))
            {
                child.kill();
                child.waitForProcessToFinish (reapAfterKillMs);
            }
            // A child ended by a signal reports 0, so whatever it left in the result is read.
            else if (child.getExitCode() == 0)
            {
                readResult (resultFile, result);
            }
        }

        resultFile.deleteFile();
        return true;
    }

private:
    // True when the child ended within the time limit. Waits in short slices: the plug-in list's
    // scanning job is asked to stop when its page closes (or the scan is cancelled), and the
    // message thread waits for the job, so the wait ends early then and the child is killed.
    bool waitForChild (juce::ChildProcess& child) const
    {
        const auto start = juce::Time::getMillisecondCounter();

        for (;;)
        {
            const auto elapsed = (int) (juce::Time::getMillisecondCounter() - start);
            if (elapsed >= timeLimitMs)
                return ! child.isRunning();
            if (child.waitForProcessToFinish (juce::jmin (exitCheckSliceMs, timeLimitMs - elapsed)))
                return true;
            if (shouldExit())
                return false;
        }
    }

    // Keeps every child element of the root that is a plug-in description, in document order.
    static void readResult (const juce::File& resultFile, juce::OwnedArray<juce::PluginDescription>& result)
    {
        juce::XmlDocument document (resultFile.loadFileAsString());
        const auto root = document.getDocumentElement();

        if (root == nullptr)
            return;

        for (auto* element : root->getChildIterator())
        {
            auto description = std::make_unique<juce::PluginDescription>();

            if (description->loadFromXml (*element))
                result.add (description.release());
        }
    }

    const std::optional<juce::File> scannerOverride;
    const int timeLimitMs;
};
} // namespace

std::unique_ptr<juce::KnownPluginList::CustomScanner> createOutOfProcessScanner()
{
    return std::make_unique<OutOfProcessScanner> (std::nullopt, defaultTimeLimitMs);
}

std::unique_ptr<juce::KnownPluginList::CustomScanner> createOutOfProcessScanner (const juce::File& scannerProgram,
                                                                                 int timeLimitMs)
{
    return std::make_unique<OutOfProcessScanner> (scannerProgram, timeLimitMs);
}
