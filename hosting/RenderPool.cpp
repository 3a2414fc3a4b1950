#include "RenderPool.h"

#include "Sysctl.h"

#include <sched.h>

#include <algorithm>
#include <utility>

namespace
{

// The logical CPUs of the fastest core cluster; the framework's CPU count where the system
// does not tell clusters apart.
int fastestClusterCpuCount()
{
    std::int32_t n = 0;
    auto size = sizeof (n);

    if (tvr::platform::sysctlByName ("hw.perflevel0.logicalcpu", &n, &size) != 0 || n < 1)
        n = juce::SystemStats::getNumCpus();

    return n;
}

} // namespace

//==============================================================================
RenderPool::Worker::Worker (RenderPool& owner)
    : juce::Thread ("TVR RenderPool"),
      pool (&owner)
{
}

RenderPool::Worker::~Worker() = default;

void RenderPool::Worker::wakeUp()
{
    const std::lock_guard<std::mutex> lock (wakeMutex);
    // Relaxed: `wake` is only ever tested under wakeMutex, which orders it.
    wake.store (true, std::memory_order_relaxed);
    wakeCondition.notify_all();
}

void RenderPool::Worker::run()
{
    tvr::WorkgroupToken token;
    bool joined = false;

    while (! threadShouldExit())
    {
        {
            std::unique_lock<std::mutex> lock (wakeMutex);
            wakeCondition.wait (lock, [this] { return wake.load (std::memory_order_relaxed); });
            wake.store (false, std::memory_order_relaxed);
            ++wakeCount;
        }

        if (threadShouldExit())
            break;

        // Acquire: pairs with the release increment in setWorkgroup, which follows the store of
        // the new workgroup, so the copy below is that workgroup or a newer one.
        const auto generation = pool->workgroupGeneration.load (std::memory_order_acquire);

        if (generation != lastGeneration.load (std::memory_order_relaxed))
        {
            tvr::AudioWorkgroup copy;
            {
                const juce::SpinLock::ScopedLockType sl (pool->workgroupLock);
                copy = pool->workgroup;
            }

            copy.join (token);
            const auto nowJoined = static_cast<bool> (token);

            if (nowJoined != joined)
            {
                // Relaxed: an independent count that the status line only reads.
                pool->workersJoined.fetch_add (nowJoined ? 1 : -1, std::memory_order_relaxed);
                joined = nowJoined;
            }

            // Release: a reader that sees this generation also sees the join it led to.
            lastGeneration.store (generation, std::memory_order_release);
        }

        if (threadShouldExit())
            continue;

        // Pass over the table for as long as a pass finds tasks to take; then wait again.
        for (auto found = true; found;)
        {
            found = false;

            for (auto& batch : pool->batches)
            {
                // Sequentially consistent increment, then sequentially consistent load of `live`:
                // pairs with the submitter's seq-cst store of `live` = false followed by its seq-cst
                // loads of `visitors`. Either this worker sees the entry retired, or its submitter
                // sees it counted and waits. The load of `live` also acquires the release store
                // that published the entry's fields.
                batch.visitors.fetch_add (1, std::memory_order_seq_cst);

                // Only a pass that took a task counts: a live entry whose tasks are all taken
                // has nothing left for this worker, and passing over it again would keep the CPU
                // from a submitter of lower priority that must retire it.
                if (batch.live.load (std::memory_order_seq_cst) && runTasks (batch))
                    found = true;

                // Sequentially consistent (so also release): pairs with the submitter's loads of
                // `visitors`; everything this worker read of the entry happens before it is refilled.
                batch.visitors.fetch_sub (1, std::memory_order_seq_cst);
            }
        }
    }

    if (joined)
        pool->workersJoined.fetch_sub (1, std::memory_order_relaxed);

    // `token` goes here, which leaves the workgroup on this thread.
}

//==============================================================================
int RenderPool::workerCountFor (int cpus) noexcept
{
    return cpus < 2 ? 1 : std::min (cpus, maxWorkers + 1) - 1;
}

RenderPool::RenderPool()
{
    const auto count = workerCountFor (fastestClusterCpuCount());
    workers.reserve ((size_t) count);

    for (int i = 0; i < count; ++i)
    {
        auto worker = std::make_unique<Worker> (*this);

        juce::Thread::RealtimeOptions options;
        options.priority = 9;
        options.workDurationMs = 0;

        // A real-time start may be refused (no privilege); the worker then runs at the highest
        // normal priority, which changes nothing else.
        if (! worker->startRealtimeThread (options))
            worker->startThread (juce::Thread::Priority::highest);

        workers.push_back (std::move (worker));
    }
}

RenderPool::~RenderPool()
{
    for (auto& worker : workers)
    {
        worker->signalThreadShouldExit();
        worker->wakeUp();
        worker->stopThread (2000);
    }

    // The workgroup goes first, then the workers, the last one first; their threads have ended.
    workgroup.reset();

    while (! workers.empty())
        workers.pop_back();
}

bool RenderPool::runBatch (void* context, TaskFunction callback, const int* slotList,
                           const juce::MidiBuffer* perSlotMidi, int count, int numSamples)
{
    Batch* batch = nullptr;

    for (auto& entry : batches)
    {
        // Acquire-release: acquires the release store of `claimed` by the entry's previous
        // submitter, after every worker had left the entry.
        if (! entry.claimed.exchange (true, std::memory_order_acq_rel))
        {
            batch = &entry;
            break;
        }
    }

    if (batch == nullptr)
        return false;

    batch->context = context;
    batch->callback = callback;
    batch->slotList = slotList;
    batch->perSlotMidi = perSlotMidi;
    batch->count = count;
    batch->numSamples = numSamples;
    batch->next.store (0, std::memory_order_relaxed);
    batch->remaining.store (count, std::memory_order_relaxed);

    // Release: pairs with the workers' load of `live`; a worker that sees true sees every field above.
    batch->live.store (true, std::memory_order_release);

    // The submitter is a participant, so count - 1 workers are enough: always the first ones.
    const auto toWake = std::min (count - 1, (int) workers.size());

    for (int i = 0; i < toWake; ++i)
        workers[(size_t) i]->wakeUp();

    runTasks (*batch);

    // Acquire: pairs with the release decrement after each task, so every task's writes are
    // visible here once none remains.
    while (batch->remaining.load (std::memory_order_acquire) > 0)
        sched_yield();

    // Sequentially consistent store, then sequentially consistent loads of `visitors`: pairs with
    // each worker's seq-cst increment of `visitors` followed by its seq-cst load of `live`.
    batch->live.store (false, std::memory_order_seq_cst);

    while (batch->visitors.load (std::memory_order_seq_cst) > 0)
        sched_yield();

    // Release: pairs with the next claimant's acquire-release exchange.
    batch->claimed.store (false, std::memory_order_release);
    return true;
}

bool RenderPool::runTasks (Batch& batch) noexcept
{
    bool tookAny = false;

    // Relaxed: the increment only hands out task indexes; the fields were published through `live`.
    for (auto i = batch.next.fetch_add (1, std::memory_order_relaxed); i < batch.count;
         i = batch.next.fetch_add (1, std::memory_order_relaxed))
    {
        const auto slot = batch.slotList[i];
        batch.callback (batch.context, slot, batch.numSamples, batch.perSlotMidi[slot]);
        tookAny = true;

        // Release: pairs with the submitter's acquire load of `remaining`.
        batch.remaining.fetch_sub (1, std::memory_order_release);
    }

    return tookAny;
}

void RenderPool::setWorkgroup (const tvr::AudioWorkgroup& newWorkgroup)
{
    // The old workgroup is released after the lock is left, so a worker never spins on it for that.
    auto replacement = newWorkgroup;
    {
        const juce::SpinLock::ScopedLockType sl (workgroupLock);
        std::swap (workgroup, replacement);
    }

    // Release: pairs with the workers' acquire load of the generation.
    workgroupGeneration.fetch_add (1, std::memory_order_release);

    for (auto& worker : workers)
        worker->wakeUp();
}
