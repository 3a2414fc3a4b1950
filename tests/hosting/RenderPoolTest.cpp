#include "RenderPool.h"
#include "Sysctl.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <fstream>
#include <functional>
#include <future>
#include <set>
#include <thread>
#include <vector>

using tvr::platform::OSWorkgroup;
using tvr::test::waitUntil;

namespace
{

constexpr auto cpuCountName = "hw.perflevel0.logicalcpu";

// Builds pools as if the fastest cluster had `cpus` logical CPUs.
std::unique_ptr<RenderPool> makePool (int cpus)
{
    tvr::platform::setSysctlValue (cpuCountName, cpus);
    auto pool = std::make_unique<RenderPool>();
    tvr::platform::setSysctlValue (cpuCountName, std::nullopt);
    return pool;
}

// Whether a worker was ever woken: it either still has `wake` set or has taken a wake. Both are
// read under its wake mutex, under which the worker clears the flag and counts the wake at once.
bool wasWoken (RenderPool::Worker& worker)
{
    const std::lock_guard<std::mutex> lock (worker.wakeMutex);
    return worker.wake.load() || worker.wakeCount > 0;
}

int wakesOf (RenderPool::Worker& worker)
{
    const std::lock_guard<std::mutex> lock (worker.wakeMutex);
    return worker.wakeCount + (worker.wake.load() ? 1 : 0);
}

// Waits until every worker has acted on the pool's current workgroup generation.
bool waitForWorkgroupChange (RenderPool& pool)
{
    const auto generation = pool.workgroupGeneration.load();
    return waitUntil ([&] {
        return std::all_of (pool.workers.begin(), pool.workers.end(),
                            [&] (auto& w) { return w->lastGeneration.load (std::memory_order_acquire) == generation; });
    });
}

int threadsNamed (const std::string& name)
{
    int n = 0;
    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
    {
        std::ifstream comm ((task.getFullPathName() + "/comm").toStdString());
        std::string line;
        if (std::getline (comm, line) && line == name)
            ++n;
    }
    return n;
}

// A gate that tasks wait at until the test opens it (or a generous bound passes).
struct Gate
{
    std::mutex lock;
    std::condition_variable opened;
    bool open = false;

    void wait()
    {
        std::unique_lock<std::mutex> l (lock);
        opened.wait_for (l, std::chrono::seconds (30), [this] { return open; });
    }

    void release()
    {
        const std::lock_guard<std::mutex> l (lock);
        open = true;
        opened.notify_all();
    }
};

void doNothing (void*, int, int, const juce::MidiBuffer&) {}

// Runs `body` on a thread started the way a host starts its audio thread: real-time, at the
// workers' priority, where the process may do so (as it then may for the workers too). A
// submitter of lower priority can be preempted by a worker it woke, which keeps passing over
// the live entry on that CPU until the scheduler moves the submitter elsewhere.
class AudioThread : public juce::Thread
{
public:
    explicit AudioThread (std::function<void()> b)
        : juce::Thread ("test audio"), body (std::move (b))
    {
        juce::Thread::RealtimeOptions options;
        options.priority = 9;
        if (! startRealtimeThread (options))
            startThread (juce::Thread::Priority::highest);
    }

    ~AudioThread() override { waitForThreadToExit (-1); }

    void run() override { body(); }

private:
    std::function<void()> body;
};

void onAudioThread (std::function<void()> body)
{
    AudioThread thread (std::move (body));
}

bool isWorker (RenderPool& pool, juce::Thread* thread)
{
    return std::any_of (pool.workers.begin(), pool.workers.end(), [&] (auto& w) { return w.get() == thread; });
}

} // namespace

//==============================================================================
TEST (RenderPool, WorkerCountFollowsTheFastestClusterCpuCount)
{
    struct Case { int cpus; size_t workers; };

    for (const auto c : { Case { 1, 1 }, Case { 2, 1 }, Case { 8, 7 }, Case { 33, 32 }, Case { 64, 32 } })
    {
        const auto pool = makePool (c.cpus);
        EXPECT_EQ (pool->workers.size(), c.workers) << c.cpus << " CPUs";

        for (auto& worker : pool->workers)
            EXPECT_TRUE (worker->isThreadRunning());
    }
}

TEST (RenderPool, WithoutAUsableClusterCountTheFrameworkCpuCountIsUsed)
{
    const auto expected = (size_t) RenderPool::workerCountFor (juce::SystemStats::getNumCpus());

    EXPECT_EQ (RenderPool().workers.size(), expected) << "no cluster value";
    EXPECT_EQ (makePool (0)->workers.size(), expected) << "a value of 0";
    EXPECT_EQ (makePool (-3)->workers.size(), expected) << "a negative value";
}

// A thread names itself once it runs, and lingers briefly in the system after its loop ended,
// so both counts are waited for.
TEST (RenderPool, WorkersAreNamedAndAllEndWithThePool)
{
    const auto before = threadsNamed ("TVR RenderPool");
    {
        const auto pool = makePool (5);
        EXPECT_TRUE (waitUntil ([&] { return threadsNamed ("TVR RenderPool") == before + 4; }));
    }
    EXPECT_TRUE (waitUntil ([&] { return threadsNamed ("TVR RenderPool") == before; }));
}

// Where a real-time thread may not be started the workers still run, at a normal priority.
TEST (RenderPool, WorkersFallBackToNormalPriorityWhenRealTimeIsRefused)
{
    rlimit saved {};
    ASSERT_EQ (getrlimit (RLIMIT_RTPRIO, &saved), 0);
    auto limited = saved;
    limited.rlim_cur = 0;
    ASSERT_EQ (setrlimit (RLIMIT_RTPRIO, &limited), 0);

    std::vector<int> policies;
    size_t runningWorkers = 0;
    bool ran = false;

    // Capabilities belong to the thread, and threads it starts inherit them: this one gives up
    // the right to raise priorities, so the pool it builds has its real-time start refused.
    std::thread builder ([&] {
        __user_cap_header_struct header { _LINUX_CAPABILITY_VERSION_3, 0 };
        __user_cap_data_struct data[2] {};
        if (syscall (SYS_capget, &header, data) == 0)
        {
            data[CAP_SYS_NICE / 32].effective &= ~(1u << (CAP_SYS_NICE % 32));
            syscall (SYS_capset, &header, data);
        }

        const auto pool = makePool (4);

        for (auto& worker : pool->workers)
        {
            runningWorkers += worker->isThreadRunning() ? 1 : 0;
            int policy = -1;
            sched_param param {};
            pthread_getschedparam ((pthread_t) worker->getThreadId(), &policy, &param);
            policies.push_back (policy);
        }

        const int slots[] = { 0, 1, 2, 3 };
        std::array<juce::MidiBuffer, 16> midi;
        ran = pool->runBatch (nullptr, doNothing, slots, midi.data(), 4, 64);
    });
    builder.join();
    setrlimit (RLIMIT_RTPRIO, &saved);

    EXPECT_EQ (runningWorkers, 3u);
    EXPECT_EQ (policies, std::vector<int> (3, SCHED_OTHER));
    EXPECT_TRUE (ran);
}

//==============================================================================
namespace
{

// One submitter's view of its current batch: every task counts its runs, checks what it was
// handed and leaves a plain (non-atomic) stamp that the submitter reads after runBatch returns.
struct Submission
{
    std::array<juce::MidiBuffer, 16> midi;
    std::array<std::atomic<int>, 16> runs {};
    std::array<int, 16> stamps {};
    std::atomic<int> wrongArguments { 0 };
    int numSamples = 0;
    int stamp = 0;

    static void task (void* context, int slot, int numSamples, const juce::MidiBuffer& midi)
    {
        auto& s = *static_cast<Submission*> (context);

        if (numSamples != s.numSamples || &midi != &s.midi[(size_t) slot])
            s.wrongArguments.fetch_add (1);

        // A little work, so that woken workers get to take tasks as well.
        volatile int sink = 0;
        for (int i = 0; i < 2000; ++i)
            sink = sink + i;

        s.runs[(size_t) slot].fetch_add (1);
        s.stamps[(size_t) slot] = s.stamp + slot;
    }
};

} // namespace

TEST (RenderPool, EveryTaskRunsExactlyOnceAcrossManyBatchesAndSubmitters)
{
    const auto machine = (int) std::thread::hardware_concurrency();
    const auto pool = makePool (std::clamp (machine / 2, 2, 8));
    const int submitters = machine >= 4 ? 3 : 2;
    constexpr int batchesEach = 1500;

    std::vector<int> failures ((size_t) submitters, 0);
    std::vector<std::unique_ptr<AudioThread>> threads;

    for (int t = 0; t < submitters; ++t)
    {
        threads.push_back (std::make_unique<AudioThread> ([&, t] {
            Submission s;
            std::uint32_t seed = 12345u + (std::uint32_t) t;

            for (int b = 0; b < batchesEach; ++b)
            {
                // A fixed pseudo-random subset of the 16 slots, at least 2 of them, ascending.
                seed = seed * 1664525u + 1013904223u;
                auto mask = (seed >> 8) & 0xFFFFu;
                if (__builtin_popcount (mask) < 2)
                    mask |= 0x8001u;

                int slots[16];
                int count = 0;
                for (int slot = 0; slot < 16; ++slot)
                    if ((mask & (1u << slot)) != 0)
                        slots[count++] = slot;

                for (auto& r : s.runs)
                    r.store (0);
                s.numSamples = 32 + b % 480;
                s.stamp = (t * batchesEach + b) * 100;

                if (! pool->runBatch (&s, Submission::task, slots, s.midi.data(), count, s.numSamples))
                {
                    ++failures[(size_t) t];
                    continue;
                }

                for (int slot = 0; slot < 16; ++slot)
                {
                    const auto listed = (mask & (1u << slot)) != 0;
                    if (s.runs[(size_t) slot].load() != (listed ? 1 : 0)
                        || (listed && s.stamps[(size_t) slot] != s.stamp + slot))
                        ++failures[(size_t) t];
                }
            }

            failures[(size_t) t] += s.wrongArguments.load();
        }));
    }

    threads.clear();

    EXPECT_EQ (failures, std::vector<int> ((size_t) submitters, 0));

    for (auto& batch : pool->batches)
    {
        EXPECT_FALSE (batch.claimed.load());
        EXPECT_FALSE (batch.live.load());
    }

    // Workers may still be finishing a pass; once they wait again no entry counts a visitor.
    EXPECT_TRUE (waitUntil ([&] {
        return std::all_of (pool->batches.begin(), pool->batches.end(), [] (auto& b) { return b.visitors.load() == 0; });
    }));
}

TEST (RenderPool, ABatchWakesOnlyTheFirstCountMinusOneWorkers)
{
    struct Case { int cpus; int count; int woken; };

    for (const auto c : { Case { 8, 2, 1 }, Case { 8, 4, 3 }, Case { 5, 16, 4 }, Case { 3, 2, 1 }, Case { 33, 2, 1 } })
    {
        const auto pool = makePool (c.cpus);
        const int slots[] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15 };
        std::array<juce::MidiBuffer, 16> midi;

        bool ran = false;
        onAudioThread ([&] { ran = pool->runBatch (nullptr, doNothing, slots, midi.data(), c.count, 64); });
        ASSERT_TRUE (ran);

        for (size_t i = 0; i < pool->workers.size(); ++i)
            EXPECT_EQ (wasWoken (*pool->workers[i]), (int) i < c.woken)
                << "worker " << i << " of " << pool->workers.size() << ", batch of " << c.count;
    }
}

TEST (RenderPool, TheFirstWorkerTakesATaskWhileTheSubmitterRunsAnother)
{
    const auto pool = makePool (8);

    struct Meeting
    {
        std::mutex lock;
        std::condition_variable arrived;
        int here = 0;
        juce::Thread* threadOf[2] {};
    } meeting;

    // Each task waits until both have started, so they must run on two threads at once.
    auto task = [] (void* context, int slot, int, const juce::MidiBuffer&) {
        auto& m = *static_cast<Meeting*> (context);
        std::unique_lock<std::mutex> l (m.lock);
        m.threadOf[slot] = juce::Thread::getCurrentThread();
        ++m.here;
        m.arrived.notify_all();
        m.arrived.wait_for (l, std::chrono::seconds (30), [&] { return m.here == 2; });
    };

    const int slots[] = { 0, 1 };
    std::array<juce::MidiBuffer, 16> midi;
    bool ran = false;
    juce::Thread* submitter = nullptr;
    onAudioThread ([&] {
        submitter = juce::Thread::getCurrentThread();
        ran = pool->runBatch (&meeting, task, slots, midi.data(), 2, 64);
    });
    ASSERT_TRUE (ran);

    EXPECT_EQ (meeting.here, 2);
    const std::set<juce::Thread*> ranOn { meeting.threadOf[0], meeting.threadOf[1] };
    EXPECT_EQ (ranOn, (std::set<juce::Thread*> { submitter, pool->workers[0].get() }))
        << "one task on the submitting thread, one on the first worker";
}

TEST (RenderPool, AWorkerWithNothingLeftToTakeWaitsAgainWhileTheBatchIsLive)
{
    const auto pool = makePool (8);
    auto& first = *pool->workers[0];

    // The submitter's task blocks at the gate; a worker's task returns at once. When the first
    // worker has finished its task, nothing is left for it: it must go back to waiting rather
    // than keep passing over the still-live entry, which would starve a submitter of lower
    // priority on the same CPU.
    struct Shared
    {
        RenderPool* pool = nullptr;
        std::promise<void> opened;
        std::shared_future<void> gate { opened.get_future().share() };
        std::atomic<bool> submitterWaits { false }, workerDone { false };
    } shared;
    shared.pool = pool.get();

    auto task = [] (void* context, int, int, const juce::MidiBuffer&) {
        auto& s = *static_cast<Shared*> (context);
        if (isWorker (*s.pool, juce::Thread::getCurrentThread()))
        {
            s.workerDone = true;
            return;
        }
        s.submitterWaits = true;
        // Longer than the wait below, so that a worker stuck passing is seen as stuck.
        s.gate.wait_for (std::chrono::seconds (90));
    };

    const int slots[] = { 0, 1 };
    std::array<juce::MidiBuffer, 16> midi;
    std::atomic<bool> finished { false };
    bool splitAsWanted = false;

    {
        AudioThread audio ([&] {
            // The first worker may take both tasks before the submitter takes one: try again.
            for (int attempt = 0; attempt < 1000 && ! splitAsWanted; ++attempt)
            {
                shared.submitterWaits = shared.workerDone = false;
                pool->runBatch (&shared, task, slots, midi.data(), 2, 64);
                splitAsWanted = shared.submitterWaits.load();
            }
            finished = true;
        });

        ASSERT_TRUE (waitUntil ([&] { return finished.load() || (shared.submitterWaits && shared.workerDone); }));

        if (! finished)
        {
            const int before = [&] { const std::lock_guard<std::mutex> l (first.wakeMutex); return first.wakeCount; }();
            pool->setWorkgroup ({}); // wakes every worker

            EXPECT_TRUE (waitUntil ([&] {
                const std::lock_guard<std::mutex> l (first.wakeMutex);
                return first.wakeCount > before;
            })) << "the first worker kept passing over a batch with nothing left to take";
        }

        shared.opened.set_value();
    }

    EXPECT_TRUE (splitAsWanted);
}

TEST (RenderPool, WithAllEntriesLiveABatchIsRefusedAndTouchesNothing)
{
    const auto pool = makePool (4);
    Gate gate;
    std::array<juce::MidiBuffer, 16> midi;
    const int slots[] = { 3, 7 };

    struct Held
    {
        Gate* gate = nullptr;
        std::atomic<int> runs { 0 };
    };

    // Counts the submitters that reached their own tasks, so have woken every worker they wake.
    // Each submits 2 tasks while the one worker woken can hold at most one, so all of them get there.
    static std::atomic<int> submittersInTasks { 0 };
    static RenderPool* thePool = nullptr;
    submittersInTasks = 0;
    thePool = pool.get();
    auto heldTask = [] (void* context, int, int, const juce::MidiBuffer&) {
        auto& h = *static_cast<Held*> (context);
        if (! isWorker (*thePool, juce::Thread::getCurrentThread()))
            submittersInTasks.fetch_add (1);
        h.gate->wait();
        h.runs.fetch_add (1);
    };

    std::array<Held, RenderPool::numBatches> held;
    std::array<bool, RenderPool::numBatches> results {};
    std::vector<std::unique_ptr<AudioThread>> submitters;

    for (size_t i = 0; i < held.size(); ++i)
    {
        held[i].gate = &gate;
        submitters.push_back (std::make_unique<AudioThread> ([&, i] {
            results[i] = pool->runBatch (&held[i], heldTask, slots, midi.data(), 2, 64);
        }));
    }

    ASSERT_TRUE (waitUntil ([] { return submittersInTasks.load() == RenderPool::numBatches; }));

    std::vector<void*> contexts;
    std::vector<int> wakes;
    for (auto& batch : pool->batches)
    {
        EXPECT_TRUE (batch.live.load());
        contexts.push_back (batch.context);
    }
    for (auto& worker : pool->workers)
        wakes.push_back (wakesOf (*worker));

    std::atomic<int> extraRuns { 0 };
    auto countingTask = [] (void* context, int, int, const juce::MidiBuffer&) {
        static_cast<std::atomic<int>*> (context)->fetch_add (1);
    };
    const int many[] = { 0, 1, 2, 3 };

    bool ran = true;
    onAudioThread ([&] { ran = pool->runBatch (&extraRuns, countingTask, many, midi.data(), 4, 64); });
    EXPECT_FALSE (ran);
    EXPECT_EQ (extraRuns.load(), 0);

    std::vector<void*> contextsAfter;
    std::vector<int> wakesAfter;
    for (auto& batch : pool->batches)
        contextsAfter.push_back (batch.context);
    for (auto& worker : pool->workers)
        wakesAfter.push_back (wakesOf (*worker));
    EXPECT_EQ (contextsAfter, contexts);
    EXPECT_EQ (wakesAfter, wakes);

    gate.release();
    submitters.clear();

    for (size_t i = 0; i < held.size(); ++i)
    {
        EXPECT_TRUE (results[i]);
        EXPECT_EQ (held[i].runs.load(), 2);
    }

    // With the entries free again the same batch runs.
    onAudioThread ([&] { ran = pool->runBatch (&extraRuns, countingTask, many, midi.data(), 4, 64); });
    EXPECT_TRUE (ran);
    EXPECT_EQ (extraRuns.load(), 4);
}

//==============================================================================
class RenderPoolWorkgroup : public ::testing::Test
{
protected:
    void TearDown() override
    {
        pool.reset();

        for (auto* wg : { first, second })
        {
            const auto counts = tvr::platform::osWorkgroupCounts (wg);
            EXPECT_EQ (counts.references, 1) << "only the test's own reference is left";
            EXPECT_EQ (counts.members, 0);
            EXPECT_EQ (counts.badLeaves, 0);
            tvr::platform::osRelease (wg);
        }
    }

    int joins (OSWorkgroup wg) const { return tvr::platform::osWorkgroupCounts (wg).joins; }
    int leaves (OSWorkgroup wg) const { return tvr::platform::osWorkgroupCounts (wg).leaves; }
    int members (OSWorkgroup wg) const { return tvr::platform::osWorkgroupCounts (wg).members; }

    void setAndWait (const tvr::AudioWorkgroup& wg)
    {
        pool->setWorkgroup (wg);
        ASSERT_TRUE (waitForWorkgroupChange (*pool));
    }

    OSWorkgroup first = tvr::platform::osWorkgroupCreate();
    OSWorkgroup second = tvr::platform::osWorkgroupCreate();
    std::unique_ptr<RenderPool> pool = makePool (4);
};

TEST_F (RenderPoolWorkgroup, WorkersFollowEachChangeOfWorkgroup)
{
    setAndWait (tvr::AudioWorkgroup (first));
    EXPECT_EQ (pool->workersJoined.load(), 3);
    EXPECT_EQ (members (first), 3);
    EXPECT_EQ (joins (first), 3);

    // Another wrapper of the very same handle: every worker checks again, none leaves or re-joins.
    setAndWait (tvr::AudioWorkgroup (first));
    EXPECT_EQ (pool->workersJoined.load(), 3);
    EXPECT_EQ (joins (first), 3);
    EXPECT_EQ (leaves (first), 0);

    setAndWait (tvr::AudioWorkgroup (second));
    EXPECT_EQ (pool->workersJoined.load(), 3);
    EXPECT_EQ (leaves (first), 3);
    EXPECT_EQ (members (second), 3);
    EXPECT_EQ (tvr::platform::osWorkgroupCounts (second).refusals, 0) << "each left the first before joining";

    setAndWait (tvr::AudioWorkgroup());
    EXPECT_EQ (pool->workersJoined.load(), 0);
    EXPECT_EQ (leaves (second), 3);
    EXPECT_EQ (members (second), 0);
}

TEST_F (RenderPoolWorkgroup, ARefusedJoinStillCountsAsJoined)
{
    tvr::platform::osWorkgroupSetRefusesJoins (first, true);

    setAndWait (tvr::AudioWorkgroup (first));
    EXPECT_EQ (pool->workersJoined.load(), 3);
    EXPECT_EQ (members (first), 0);

    setAndWait (tvr::AudioWorkgroup());
    EXPECT_EQ (pool->workersJoined.load(), 0);
    EXPECT_EQ (leaves (first), 0) << "a workgroup never joined is never left";
}

TEST_F (RenderPoolWorkgroup, AWorkerWokenByAChangeWithNoBatchLiveGoesBackToWaiting)
{
    setAndWait (tvr::AudioWorkgroup (first));

    // Only a waiting worker clears a new wake: one still passing over the table never would.
    for (auto& worker : pool->workers)
    {
        worker->wakeUp();
        EXPECT_TRUE (waitUntil ([&] {
            const std::lock_guard<std::mutex> lock (worker->wakeMutex);
            return ! worker->wake.load() && worker->wakeCount == 2;
        }));
    }
}

TEST_F (RenderPoolWorkgroup, DestroyingThePoolWhileWorkersWaitLeavesTheWorkgroup)
{
    setAndWait (tvr::AudioWorkgroup (first));
    ASSERT_EQ (members (first), 3);

    pool.reset();

    EXPECT_EQ (members (first), 0);
    EXPECT_EQ (leaves (first), 3);
}

TEST (RenderPool, APoolDestroyedRightAfterStartingStopsCleanly)
{
    const auto before = threadsNamed ("TVR RenderPool");

    for (int i = 0; i < 20; ++i)
        makePool (6);

    EXPECT_TRUE (waitUntil ([&] { return threadsNamed ("TVR RenderPool") <= before; }));
}
