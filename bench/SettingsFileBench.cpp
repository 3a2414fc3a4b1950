// How long making an instance takes with a settings file that is large or entity-heavy: a scan
// path of 2 MB or 5 MB with an "&amp;" every 100 bytes, a value of 1.9 MB or 8 MB of bare '&'
// (salvaged, each '&' a damaged reference), a plug-in list of 25 MB. Each iteration writes the
// file afresh (an instance sets a refused one aside) and makes one processor.

#include "SettingsFiles.h"
#include "TavroLuneProcessor.h"
#include "TempFolder.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <functional>

namespace
{

void makeAnInstance (benchmark::State& state, const std::string& text)
{
    const tvr::test::TempFolder home ("tvr-settings-bench");
    setenv ("HOME", home.get().getFullPathName().toRawUTF8(), 1);
    const auto file = juce::File ("~/TavroLune/TavroLune.settings");

    for (auto _ : state)
    {
        state.PauseTiming();
        file.getParentDirectory().deleteRecursively();
        file.getParentDirectory().createDirectory();
        file.replaceWithData (text.data(), text.size());
        state.ResumeTiming();

        TavroLuneProcessor processor;
        benchmark::DoNotOptimize (processor.rack.knownPlugins.getNumTypes());
    }
}

void entities2MB (benchmark::State& state)
{
    makeAnInstance (state, tvr::test::entitiesInOneAttribute (20000));
}

void entities5MB (benchmark::State& state)
{
    makeAnInstance (state, tvr::test::entitiesInOneAttribute (50000));
}

void bareAmpersands1_9MB (benchmark::State& state)
{
    makeAnInstance (state, tvr::test::bareAmpersands (1900000));
}

// Just under the size cap, so that the whole file is salvaged.
void bareAmpersands8MB (benchmark::State& state)
{
    makeAnInstance (state, tvr::test::bareAmpersands ((8u << 20) - 4096));
}

void pluginList25MB (benchmark::State& state)
{
    makeAnInstance (state, tvr::test::pluginListOfSize (25u << 20));
}

void ordinaryFile (benchmark::State& state)
{
    makeAnInstance (state, tvr::test::fileText (tvr::test::content (300, { "Warm", "Bright" })));
}

} // namespace

BENCHMARK (ordinaryFile)->Unit (benchmark::kMillisecond);
BENCHMARK (entities2MB)->Unit (benchmark::kMillisecond);
BENCHMARK (entities5MB)->Unit (benchmark::kMillisecond);
BENCHMARK (bareAmpersands1_9MB)->Unit (benchmark::kMillisecond);
BENCHMARK (bareAmpersands8MB)->Unit (benchmark::kMillisecond);
BENCHMARK (pluginList25MB)->Unit (benchmark::kMillisecond);

int main (int argc, char** argv)
{
    const juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
