// What the rack costs per block: 16 slots of the busy fixture synth (about 0.3 ms of work each per
// 128-sample block at 48 kHz) rendered serially against in parallel on the render pool, and the
// rack's own overhead with 16 trivial in-process instruments (nothing to render but the mix).

#include "FakeInstance.h"
#include "InstrumentRack.h"
#include "MessageThread.h"

#include <benchmark/benchmark.h>

#include <array>
#include <memory>

namespace
{

constexpr int blockSize = 128;
constexpr double busyMicroseconds = 300.0;

struct Bench
{
    std::unique_ptr<tvr::test::MessageThread> messages;
    std::unique_ptr<InstrumentRack> busy, trivial;
    std::array<juce::MidiBuffer, 16> midi;
    juce::AudioBuffer<float> out { 2, blockSize };
};

Bench bench;

juce::PluginDescription busySynth()
{
    return bench.messages->call ([]
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> types;
        format.findAllTypesForFile (types, TVR_FIXTURES_VST3);
        for (auto* t : types)
            if (t->name == "Fixture Busy Synth")
                return *t;
        return juce::PluginDescription();
    });
}

std::unique_ptr<InstrumentRack> makeRack()
{
    return bench.messages->call ([]
    {
        auto rack = std::make_unique<InstrumentRack>();
        rack->prepare (48000.0, blockSize, false);
        return rack;
    });
}

void setUp()
{
    bench.messages = std::make_unique<tvr::test::MessageThread>();
    bench.busy = makeRack();
    bench.trivial = makeRack();

    const auto description = busySynth();
    std::atomic<int> loaded { 0 };
    bench.messages->call ([&]
    {
        for (int slot = 0; slot < 16; ++slot)
        {
            bench.busy->loadPluginAttempt (slot, InstrumentRack::PluginRole::instrument, description,
                                           [&] (const juce::String&) { ++loaded; }, 1);
            bench.trivial->setInstance (slot, InstrumentRack::PluginRole::instrument,
                                        std::make_unique<tvr::test::FakeInstance> ("trivial", 0, 2));
        }
    });
    bench.messages->waitUntil ([&] { return loaded.load() == 16; });

    bench.messages->call ([]
    {
        for (auto& slot : bench.busy->slots)
            if (slot.instrument != nullptr)
                for (auto* p : slot.instrument->getParameters())
                    if (p->getName (16) == "Work")
                        p->setValueNotifyingHost ((float) (busyMicroseconds / 20000.0));
    });

    for (int slot = 0; slot < 16; ++slot)
        bench.midi[(size_t) slot].addEvent (juce::MidiMessage::noteOn (1, 48 + slot, 0.7f), 0);

    // Let the parameter changes and the first notes reach the plug-ins.
    for (auto* rack : { bench.busy.get(), bench.trivial.get() })
        for (int i = 0; i < 4; ++i)
        {
            bench.out.clear();
            rack->process (bench.out, bench.midi.data(), nullptr);
        }

    for (auto& m : bench.midi)
        m.clear();
}

void tearDown()
{
    bench.messages->call ([] { bench.busy.reset(); bench.trivial.reset(); });
    bench.messages.reset();
}

void renderBlocks (benchmark::State& state, InstrumentRack& rack, bool parallel)
{
    rack.parallelRendering = parallel;
    for (auto _ : state)
    {
        bench.out.clear();
        rack.process (bench.out, bench.midi.data(), nullptr);
        benchmark::ClobberMemory();
    }
    state.counters["budget_ms"] = rack.budgetMs.load();
}

void BM_BusySlots_Serial (benchmark::State& state) { renderBlocks (state, *bench.busy, false); }
void BM_BusySlots_Parallel (benchmark::State& state) { renderBlocks (state, *bench.busy, true); }
void BM_TrivialSlots_Serial (benchmark::State& state) { renderBlocks (state, *bench.trivial, false); }
void BM_TrivialSlots_Parallel (benchmark::State& state) { renderBlocks (state, *bench.trivial, true); }

BENCHMARK (BM_BusySlots_Serial)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_BusySlots_Parallel)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (BM_TrivialSlots_Serial)->Unit (benchmark::kMicrosecond)->UseRealTime();
BENCHMARK (BM_TrivialSlots_Parallel)->Unit (benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    setUp();
    benchmark::RunSpecifiedBenchmarks();
    tearDown();
    benchmark::Shutdown();
    return 0;
}
