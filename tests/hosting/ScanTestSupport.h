#pragma once

#include "OutOfProcessScanner.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <vector>

namespace tvr::test
{

inline juce::File fixturePath (const char* path)
{
    return juce::File (juce::CharPointer_UTF8 (path));
}

inline const juce::File zamVerb { "/usr/lib/vst3/ZamVerb.vst3" };

// The scanner program as a plug-in bundle holds it: beside this test executable.
inline juce::File scannerBesideThisExecutable()
{
    return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("TavroLuneScanner");
}

inline juce::File standInScanner (const char* name)
{
    return fixturePath (TVR_STAND_IN_SCANNER_DIR).getChildFile (name);
}

// A temporary folder for fixture copies. The build tree may sit in a folder named after the
// product, which the scanner rightly refuses, so scanned fixtures are copied out of it first.
class ScanFolder : public TempFolder
{
public:
    ScanFolder() : TempFolder ("tvr-scan-test") {}

    juce::File fixtures() const { return copy (fixturePath (TVR_FIXTURES_VST3), "TvrFixtures.vst3"); }
    juce::File crashing() const { return copy (fixturePath (TVR_CRASH_VST3), "TvrCrash.vst3"); }
    juce::File hanging() const { return copy (fixturePath (TVR_HANG_VST3), "TvrHang.vst3"); }
};

struct ScanOutcome
{
    bool returned = false;
    std::vector<juce::String> names;
    juce::OwnedArray<juce::PluginDescription> descriptions;
};

inline ScanOutcome scanWith (juce::KnownPluginList::CustomScanner& scanner, const juce::String& fileOrIdentifier)
{
    juce::VST3PluginFormat format;
    ScanOutcome outcome;
    outcome.returned = scanner.findPluginTypesFor (format, outcome.descriptions, fileOrIdentifier);

    for (auto* d : outcome.descriptions)
        outcome.names.push_back (d->name);

    return outcome;
}

inline std::vector<juce::String> namesFoundInProcess (const juce::File& bundle)
{
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, bundle.getFullPathName());

    std::vector<juce::String> names;
    for (auto* d : found)
        names.push_back (d->name);

    return names;
}

inline const std::vector<juce::String> fixtureClassNames {
    "Fixture Synth", "Fixture Mono Synth", "Fixture Busy Synth", "Fixture Gain",
    "Fixture No Bus", "Fixture Wide", "Fixture Split", "Fixture Merge", "Fixture Side Chain",
};

} // namespace tvr::test
