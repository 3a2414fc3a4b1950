// Cost of the 16 engines of one plug-in instance per audio block on a dense performance, as a
// fraction of the block's real-time budget (128 samples at 48 kHz = 2.67 ms); and the same with
// every lane's curve at the most points a curve may hold, and at a million.

#include "DensePerformance.h"
#include "HumanizerEngine.h"

#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <vector>

namespace
{

constexpr double sampleRate = 48000.0;
constexpr int blockSize = 128;
constexpr int numEngines = 16;

struct Rack
{
    Rack()
    {
        for (int i = 0; i < numEngines; ++i)
        {
            auto& e = engines[(size_t) i];
            e = std::make_unique<tvr::HumanizerEngine>();
            e->engineIndex = i;
            for (size_t k = 0; k < curves.size(); ++k)
                e->lanes[k].sharedCurve = &curves[k];
            e->sampleRate = sampleRate;
            e->reset();
            slots[(size_t) i].ensureSize (8192);
        }

        // One period of the performance, taken from well inside it so that notes begun in the
        // previous period end in this one; played again and again.
        const int64_t from = 2 * tvr::test::DensePerformance::period;
        for (int64_t t = 0; t < tvr::test::DensePerformance::period; t += blockSize)
        {
            input.emplace_back();
            performance.fillBlock (from + t, blockSize, input.back());
        }
    }

    // One block exactly as the processor runs it.
    void block()
    {
        const auto& in = input[next];
        next = (next + 1) % input.size();

        for (int i = 0; i < numEngines; ++i)
        {
            auto& e = *engines[(size_t) i];
            auto& slot = slots[(size_t) i];
            slot.clear();
            tvr::test::DensePerformance::configureDense (e);
            e.scheduleIncoming (in, slot);
            e.emitDue (slot, blockSize);
            e.sampleCounter += blockSize;
        }
    }

    std::array<tvr::BreakpointCurve, 8> curves;
    std::array<std::unique_ptr<tvr::HumanizerEngine>, numEngines> engines;
    std::array<juce::MidiBuffer, numEngines> slots;
    tvr::test::DensePerformance performance;
    std::vector<juce::MidiBuffer> input;
    size_t next = 0;
};

void sixteenEnginesPerBlock (benchmark::State& state)
{
    Rack rack;

    // With an argument: every lane's curve holds that many points (written directly, as an older
    // build would have restored them), to show what the curves' point bound keeps a block within.
    if (state.range (0) > 0)
    {
        for (auto& curve : rack.curves)
        {
            const auto n = (size_t) state.range (0);
            curve.points.resize (n);
            for (size_t i = 0; i < n; ++i)
                curve.points[i] = { (float) i / (float) (n - 1), (float) (i % 7) / 7.0f, 0.0f };
        }
    }

    // Fill the five-second window first, so every engine runs with a full queue.
    for (int i = 0; i < (int) (6.0 * sampleRate) / blockSize; ++i)
        rack.block();

    size_t events = 0;
    for (auto _ : state)
    {
        rack.block();
        for (const auto& slot : rack.slots)
            events += (size_t) slot.getNumEvents();
        benchmark::ClobberMemory();
    }

    // Elapsed time over the budget of the blocks run, in percent.
    const double budgetSeconds = blockSize / sampleRate;
    state.counters["budgetPercent"] = benchmark::Counter ((double) state.iterations() * budgetSeconds / 100.0,
                                                          benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    state.counters["eventsPerBlock"] = benchmark::Counter ((double) events / (double) state.iterations());
    state.counters["queuedPerEngine"] = benchmark::Counter ((double) rack.engines[0]->queueCount);
}

} // namespace

BENCHMARK (sixteenEnginesPerBlock)->Unit (benchmark::kMicrosecond)->MinTime (2.0)->Arg (0);
BENCHMARK (sixteenEnginesPerBlock)->Unit (benchmark::kMicrosecond)->MinTime (2.0)
    ->Arg ((int64_t) tvr::BreakpointCurve::maxPoints)->Arg (1000000);

BENCHMARK_MAIN();
