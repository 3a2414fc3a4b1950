#include "ScanTestSupport.h"

#include <csignal>
#include <cstdlib>

namespace tvr::test
{
namespace
{

// Runs scans with stand-in scanner programs that log how they were started to probe.log.
class OutOfProcessScannerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE (folder.get().getFullPathName().containsIgnoreCase ("TavroLune"))
            << "the temporary folder's path must not carry the product's name";
        setenv ("TVR_PROBE_LOG", probeLog().getFullPathName().toRawUTF8(), 1);
        setenv ("TVR_PROBE_VALUE", "from-host", 1);
    }

    void TearDown() override
    {
        unsetenv ("TVR_PROBE_LOG");
        unsetenv ("TVR_PROBE_VALUE");
    }

    juce::File probeLog() const { return folder.child ("probe.log"); }

    // The facts the last stand-in logged, as "key" -> "value".
    juce::StringPairArray lastCall() const
    {
        juce::StringPairArray facts;
        juce::StringArray lines;
        lines.addLines (probeLog().loadFileAsString());

        for (const auto& line : lines)
            if (line.contains ("="))
                facts.set (line.upToFirstOccurrenceOf ("=", false, false), line.fromFirstOccurrenceOf ("=", false, false));

        return facts;
    }

    ScanFolder folder;
};

TEST_F (OutOfProcessScannerTest, SkipsEveryPathNamingTheProductInAnyLetterCaseWithoutStartingAChild)
{
    const auto lowerCaseCopy = folder.copy (fixturePath (TVR_FIXTURES_VST3), "tavrolune/TvrFixtures.vst3");
    const auto upperCaseCopy = folder.copy (fixturePath (TVR_FIXTURES_VST3), "TAVROLUNE-plugins/TvrFixtures.vst3");
    const juce::String identifiers[] = {
        lowerCaseCopy.getFullPathName(),
        upperCaseCopy.getFullPathName(),
        "/stand-in/TavroLune.vst3",
        "/stand-in/tAvRoLuNeScanner",
    };

    // With a scanner program, none is started; without one, none is scanned in process.
    const auto withProgram = createOutOfProcessScanner (standInScanner ("two-descriptions.sh"), 10000);
    const auto withoutProgram = createOutOfProcessScanner (folder.child ("missing"), 10000);

    for (const auto& identifier : identifiers)
    {
        SCOPED_TRACE (identifier);

        for (auto* scanner : { withProgram.get(), withoutProgram.get() })
        {
            const auto outcome = scanWith (*scanner, identifier);
            EXPECT_TRUE (outcome.returned);
            EXPECT_TRUE (outcome.names.empty());
        }
    }

    EXPECT_FALSE (probeLog().exists());
}

TEST_F (OutOfProcessScannerTest, ScansInProcessWhenTheScannerIsMissingOrAFolder)
{
    const auto bundle = folder.fixtures();
    const auto aFolder = folder.child ("scanner-folder");
    aFolder.createDirectory();

    for (const auto& scannerFile : { folder.child ("missing"), aFolder })
    {
        SCOPED_TRACE (scannerFile.getFullPathName());
        const auto scanner = createOutOfProcessScanner (scannerFile, 10000);
        const auto outcome = scanWith (*scanner, bundle.getFullPathName());

        EXPECT_TRUE (outcome.returned);
        EXPECT_EQ (outcome.names, fixtureClassNames);
        EXPECT_EQ (outcome.names, namesFoundInProcess (bundle));
    }
}

TEST_F (OutOfProcessScannerTest, ReadsTheResultOnlyAfterExitCodeZeroAndAlwaysDeletesIt)
{
    const auto notExecutable = folder.child ("not-executable");
    notExecutable.replaceWithText ("#!/bin/sh\nexit 0\n");

    struct Case
    {
        juce::File scanner;
        std::vector<juce::String> expected;
        bool runs;  // false: the child cannot even start the program
    };

    const Case cases[] = {
        { standInScanner ("two-descriptions.sh"), { "First", "Second" }, true },
        { standInScanner ("exits-1.sh"), {}, true },
        // Ended by a signal, the child reports exit code 0, so its result counts.
        { standInScanner ("signalled.sh"), { "Signalled" }, true },
        { standInScanner ("garbage.sh"), {}, true },
        { standInScanner ("empty.sh"), {}, true },
        { standInScanner ("silent.sh"), {}, true },
        { notExecutable, {}, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.scanner.getFileName());
        probeLog().deleteFile();

        const auto scanner = createOutOfProcessScanner (c.scanner, 10000);
        const auto outcome = scanWith (*scanner, "/stand-in/Plugin.vst3");

        EXPECT_TRUE (outcome.returned);
        EXPECT_EQ (outcome.names, c.expected);
        ASSERT_EQ (probeLog().exists(), c.runs);

        if (c.runs)
        {
            const juce::File resultFile (lastCall()["arg2"]);
            EXPECT_FALSE (resultFile.exists()) << resultFile.getFullPathName();
        }
    }
}

TEST_F (OutOfProcessScannerTest, StartsTheScannerWithThePathAsGivenAFreshResultFileAndNoOutputStreams)
{
    const juce::String identifier = "/stand-in/odd folder/it's \"quoted\" $(exit 3) ; *.vst3";
    const auto scanner = createOutOfProcessScanner (standInScanner ("two-descriptions.sh"), 10000);

    scanWith (*scanner, identifier);
    const auto first = lastCall();
    probeLog().deleteFile();
    scanWith (*scanner, identifier);
    const auto second = lastCall();

    EXPECT_EQ (first["argc"], "2");  // argv[0] is the program itself
    EXPECT_EQ (first["arg1"], identifier);
    EXPECT_TRUE (first["arg2"].endsWith (".tvrscan")) << first["arg2"];
    EXPECT_TRUE (juce::File (first["arg2"]).isAChildOf (juce::File::getSpecialLocation (juce::File::tempDirectory)));
    EXPECT_NE (first["arg2"], second["arg2"]);
    EXPECT_EQ (first["resultExisted"], "no");
    EXPECT_EQ (first["stdout"], "/dev/null");
    EXPECT_EQ (first["stderr"], "/dev/null");
    EXPECT_EQ (first["probe"], "from-host");
}

TEST_F (OutOfProcessScannerTest, KillsAScannerThatOutlivesTheLimitAndAddsNothing)
{
    const auto scanner = createOutOfProcessScanner (standInScanner ("sleeps.sh"), 500);
    const auto outcome = scanWith (*scanner, "/stand-in/Plugin.vst3");

    EXPECT_TRUE (outcome.returned);
    EXPECT_TRUE (outcome.names.empty());

    const auto call = lastCall();
    const auto pid = (pid_t) call["pid"].getIntValue();
    ASSERT_GT (pid, 0);
    // Killed and reaped: not even a zombie is left.
    EXPECT_EQ (::kill (pid, 0), -1);
    EXPECT_FALSE (juce::File (call["arg2"]).exists());
}

// The real scanner program, placed beside this test executable as the plug-in bundle places it.
class ScannerChildTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (scannerBesideThisExecutable().existsAsFile());
        ASSERT_FALSE (folder.get().getFullPathName().containsIgnoreCase ("TavroLune"));
    }

    ScanFolder folder;
};

TEST_F (ScannerChildTest, TheRackScannerScansInTheProgramBesideThisExecutableAndSurvivesACrash)
{
    const auto scanner = createOutOfProcessScanner();

    // Scanned in this process, this fixture would end the test run.
    const auto crashed = scanWith (*scanner, folder.crashing().getFullPathName());
    EXPECT_TRUE (crashed.returned);
    EXPECT_TRUE (crashed.names.empty());

    const auto fixtures = scanWith (*scanner, folder.fixtures().getFullPathName());
    EXPECT_TRUE (fixtures.returned);
    EXPECT_EQ (fixtures.names, fixtureClassNames);
}

TEST_F (ScannerChildTest, FindsTheSameDescriptionsAsAScanInProcess)
{
    ASSERT_TRUE (zamVerb.isDirectory()) << "zam-plugins is not installed";

    for (const auto& bundle : { zamVerb, folder.fixtures() })
    {
        SCOPED_TRACE (bundle.getFullPathName());
        const auto scanner = createOutOfProcessScanner();
        const auto outcome = scanWith (*scanner, bundle.getFullPathName());

        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> inProcess;
        format.findAllTypesForFile (inProcess, bundle.getFullPathName());

        ASSERT_FALSE (inProcess.isEmpty());
        ASSERT_EQ (outcome.descriptions.size(), inProcess.size());

        for (int i = 0; i < inProcess.size(); ++i)
        {
            // Everything but the time of the scan itself.
            auto expected = *inProcess[i];
            auto actual = *outcome.descriptions[i];
            expected.lastInfoUpdateTime = actual.lastInfoUpdateTime = {};
            EXPECT_EQ (actual.createXml()->toString(), expected.createXml()->toString());
        }
    }

    const auto zam = scanWith (*createOutOfProcessScanner(), zamVerb.getFullPathName());
    ASSERT_EQ (zam.descriptions.size(), 1);
    EXPECT_EQ (zam.descriptions[0]->name, "ZamVerb");
    EXPECT_EQ (zam.descriptions[0]->numInputChannels, 2);
    EXPECT_EQ (zam.descriptions[0]->numOutputChannels, 2);
}

TEST_F (ScannerChildTest, AScannerStuckInAHangingPluginIsKilledAtTheLimit)
{
    const auto scanner = createOutOfProcessScanner (scannerBesideThisExecutable(), 1000);
    const auto outcome = scanWith (*scanner, folder.hanging().getFullPathName());

    EXPECT_TRUE (outcome.returned);
    EXPECT_TRUE (outcome.names.empty());
}

// Runs for the full 60 s limit: labelled "slow".
TEST (ScannerChildSlow, TheRackScannerKillsAHangingPluginAfterSixtySeconds)
{
    ScanFolder folder;
    ASSERT_TRUE (scannerBesideThisExecutable().existsAsFile());

    const auto outcome = scanWith (*createOutOfProcessScanner(), folder.hanging().getFullPathName());

    EXPECT_TRUE (outcome.returned);
    EXPECT_TRUE (outcome.names.empty());
}

} // namespace
} // namespace tvr::test
