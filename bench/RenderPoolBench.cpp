// What parallel rendering on the render pool buys and costs: 16 tasks of equal CPU work run one
// after another against the same 16 through runBatch (the speed-up is printed at the end), and
// the round trip of an empty batch of 2 from submission to return, back to back and with the
// workers waiting beforehand.
//
// The submitting thread runs at the workers' real-time priority, as a host's audio thread
// does, where the process may raise it; "audio_thread" in the output says whether it did.

#include "RenderPool.h"

#include <benchmark/benchmark.h>

#include <pthread.h>
#include <sched.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>

namespace
{

// A chain of dependent multiply-adds: CPU work that cannot be folded away or vectorised.
double burn (long iterations)
{
    double x = 1.0;
    for (long i = 0; i < iterations; ++i)
        x = x * 1.0000001 + 1.0e-9;
    return x;
}

// The number of iterations that take about 0.3 ms on this machine.
long iterationsForTaskLength()
{
    constexpr long probe = 2000000;
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize (burn (probe));
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    return std::max (1L, long (probe * 0.3 / took.count()));
}

struct Work
{
    long iterations = 0;
    std::array<double, 16> results {};
    std::array<juce::MidiBuffer, 16> midi;
};

Work work;
const int allSlots[] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 };

void renderTask (void* context, int slot, int, const juce::MidiBuffer&)
{
    auto& w = *static_cast<Work*> (context);
    w.results[(size_t) slot] = burn (w.iterations);
}

void emptyTask (void*, int, int, const juce::MidiBuffer&) {}

// Puts the calling thread at the workers' real-time priority while it lives, if allowed.
class AudioThreadPriority
{
public:
    AudioThreadPriority()
    {
        pthread_getschedparam (pthread_self(), &savedPolicy, &savedParam);
        const auto low = sched_get_priority_min (SCHED_RR), high = sched_get_priority_max (SCHED_RR);
        sched_param param {};
        param.sched_priority = low + (high - low) * 9 / 10;
        raised = pthread_setschedparam (pthread_self(), SCHED_RR, &param) == 0;
    }

    ~AudioThreadPriority()
    {
        if (raised)
            pthread_setschedparam (pthread_self(), savedPolicy, &savedParam);
    }

    bool raised = false;

private:
    int savedPolicy = SCHED_OTHER;
    sched_param savedParam {};
};

void SixteenTasksSerial (benchmark::State& state)
{
    const AudioThreadPriority priority;

    for (auto _ : state)
    {
        for (const auto slot : allSlots)
            renderTask (&work, slot, 512, work.midi[(size_t) slot]);
        benchmark::DoNotOptimize (work.results);
    }

    state.counters["audio_thread"] = priority.raised;
}

void SixteenTasksRunBatch (benchmark::State& state)
{
    const juce::SharedResourcePointer<RenderPool> pool;
    const AudioThreadPriority priority;

    for (auto _ : state)
    {
        if (! pool->runBatch (&work, renderTask, allSlots, work.midi.data(), 16, 512))
            state.SkipWithError ("no free batch entry");
        benchmark::DoNotOptimize (work.results);
    }

    state.counters["workers"] = (double) pool->workers.size();
    state.counters["audio_thread"] = priority.raised;
}

void EmptyBatchOfTwoRoundTrip (benchmark::State& state)
{
    const juce::SharedResourcePointer<RenderPool> pool;
    const AudioThreadPriority priority;

    for (auto _ : state)
        if (! pool->runBatch (nullptr, emptyTask, allSlots, work.midi.data(), 2, 512))
            state.SkipWithError ("no free batch entry");

    state.counters["audio_thread"] = priority.raised;
}

// The same with the workers back waiting before each batch, as between audio blocks: the cost
// then includes waking the first worker.
void EmptyBatchOfTwoRoundTripFromWaiting (benchmark::State& state)
{
    const juce::SharedResourcePointer<RenderPool> pool;
    const AudioThreadPriority priority;

    for (auto _ : state)
    {
        state.PauseTiming();
        std::this_thread::sleep_for (std::chrono::microseconds (300));
        state.ResumeTiming();

        if (! pool->runBatch (nullptr, emptyTask, allSlots, work.midi.data(), 2, 512))
            state.SkipWithError ("no free batch entry");
    }

    state.counters["audio_thread"] = priority.raised;
}

BENCHMARK (SixteenTasksSerial)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (SixteenTasksRunBatch)->Unit (benchmark::kMillisecond)->UseRealTime();
BENCHMARK (EmptyBatchOfTwoRoundTrip)->Unit (benchmark::kMicrosecond)->UseRealTime();
BENCHMARK (EmptyBatchOfTwoRoundTripFromWaiting)->Unit (benchmark::kMicrosecond)->UseRealTime();

// The console output, plus the mean real time per benchmark for the speed-up line.
class Reporter : public benchmark::ConsoleReporter
{
public:
    Reporter() : benchmark::ConsoleReporter (OO_Tabular) {}

    void ReportRuns (const std::vector<Run>& runs) override
    {
        for (const auto& run : runs)
            if (run.run_type == Run::RT_Iteration && ! run.error_occurred)
                realTimes[run.benchmark_name()] = run.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns (runs);
    }

    std::map<std::string, double> realTimes;
};

} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    work.iterations = iterationsForTaskLength();

    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);

    const auto serial = reporter.realTimes.find ("SixteenTasksSerial/real_time");
    const auto batch = reporter.realTimes.find ("SixteenTasksRunBatch/real_time");

    if (serial != reporter.realTimes.end() && batch != reporter.realTimes.end())
        std::printf ("speed-up of runBatch over serial for 16 tasks of %.2f ms: %.2fx on %u hardware threads\n",
                     serial->second / 16.0, serial->second / batch->second, std::thread::hardware_concurrency());

    benchmark::Shutdown();
    return 0;
}
