#include "ScanTestSupport.h"

namespace tvr::test
{
namespace
{

// Runs the scanner program with these arguments and returns its exit code.
juce::uint32 runScanner (const juce::StringArray& arguments)
{
    juce::StringArray command { scannerBesideThisExecutable().getFullPathName() };
    command.addArray (arguments);

    juce::ChildProcess child;
    if (! child.start (command, 0))
        return 1000;

    if (! child.waitForProcessToFinish (30000))
    {
        child.kill();
        return 1001;
    }

    return child.getExitCode();
}

class ScannerProgramTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE (scannerBesideThisExecutable().existsAsFile()); }

    // The result goes into a folder of its own, so leftovers show.
    juce::File resultFile() const { return results.child ("found.tvrscan"); }

    std::unique_ptr<juce::XmlElement> readResult() const { return juce::XmlDocument::parse (resultFile()); }

    ScanFolder folder;
    TempFolder results { "tvr-scan-results" };
};

TEST_F (ScannerProgramTest, WritesOneDescriptionPerClassUnderOneRootAndExitsZero)
{
    ASSERT_TRUE (zamVerb.isDirectory()) << "zam-plugins is not installed";

    struct Case
    {
        juce::File bundle;
        std::vector<juce::String> names;
    };

    for (const auto& c : { Case { zamVerb, { "ZamVerb" } }, Case { folder.fixtures(), fixtureClassNames } })
    {
        SCOPED_TRACE (c.bundle.getFullPathName());
        resultFile().deleteFile();

        EXPECT_EQ (runScanner ({ c.bundle.getFullPathName(), resultFile().getFullPathName() }), 0u);

        const auto root = readResult();
        ASSERT_NE (root, nullptr);

        std::vector<juce::String> names;
        for (auto* element : root->getChildIterator())
        {
            juce::PluginDescription description;
            EXPECT_TRUE (description.loadFromXml (*element));
            EXPECT_EQ (description.fileOrIdentifier, c.bundle.getFullPathName());
            names.push_back (description.name);
        }

        EXPECT_EQ (names, c.names);
        EXPECT_EQ (results.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 1);
    }
}

TEST_F (ScannerProgramTest, WrongArgumentsOrNothingFoundExitNonZeroAndWriteNothing)
{
    const auto emptyBundle = folder.child ("Empty.vst3");
    emptyBundle.createDirectory();
    const auto result = resultFile().getFullPathName();
    const auto fixtures = folder.fixtures().getFullPathName();

    const juce::StringArray cases[] = {
        {},
        { fixtures },
        { fixtures, result, "extra" },
        { folder.child ("Missing.vst3").getFullPathName(), result },
        { emptyBundle.getFullPathName(), result },
        { zamVerb.getChildFile ("Contents").getFullPathName(), result },
    };

    for (const auto& arguments : cases)
    {
        SCOPED_TRACE (arguments.joinIntoString (" | "));
        EXPECT_NE (runScanner (arguments), 0u);
        EXPECT_EQ (results.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
    }
}

TEST_F (ScannerProgramTest, APluginThatCrashesTheScannerLeavesNoResultFile)
{
    runScanner ({ folder.crashing().getFullPathName(), resultFile().getFullPathName() });
    EXPECT_EQ (results.get().getNumberOfChildFiles (juce::File::findFilesAndDirectories), 0);
}

} // namespace
} // namespace tvr::test
