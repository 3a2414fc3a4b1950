#pragma once

#include "AudioWorkgroup.h"

#include <juce_audio_basics/juce_audio_basics.h>

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

// The process-wide real-time render threads. A rack hands the occupied slots of one block over as
// a batch; the submitting audio thread works on the batch too, woken workers take the other
// tasks, and the submitter returns once every task has finished. Workers join the audio workgroup
// that the workgroup tracker hands over.
//
// Held through juce::SharedResourcePointer<RenderPool>: the first holder creates it, the last
// destroys it. Workers point back at it, so it is never copied or moved.
class RenderPool
{
public:
    // Renders one slot: (context, slot number, samples in the block, that slot's MIDI).
    using TaskFunction = void (*) (void* context, int slot, int numSamples, const juce::MidiBuffer& midi);

    // One entry of the batch table. Only its submitter moves it from free to claimed and filled,
    // live, draining and free again.
    struct Batch
    {
        void* context = nullptr;
        TaskFunction callback = nullptr;
        const int* slotList = nullptr;                // `count` slot numbers, owned by the submitter
        const juce::MidiBuffer* perSlotMidi = nullptr; // indexed by slot number
        int count = 0;
        int numSamples = 0;
        std::atomic<bool> claimed { false };  // the entry belongs to a submitter
        std::atomic<bool> live { false };     // workers may take tasks from it
        std::atomic<int> next { 0 };          // index into slotList of the next task to take
        std::atomic<int> remaining { 0 };     // tasks not finished yet
        std::atomic<int> visitors { 0 };      // workers looking into the entry; never reset
    };

    class Worker : public juce::Thread
    {
    public:
        explicit Worker (RenderPool& owner);
        ~Worker() override;

        // The worker's loop: wait to be woken, follow a workgroup change, pass over the table
        // while any entry is live. Real-time: no allocation, no lookup, no logging; only leaving
        // a workgroup may drop the last reference to it, which then frees it on this thread.
        void run() override;

        // Sets `wake` under `wakeMutex` and notifies. Holds the mutex only for that.
        void wakeUp();

        RenderPool* pool;
        std::mutex wakeMutex;                // guards `wake` for waiting
        std::condition_variable wakeCondition;
        std::atomic<bool> wake { false };    // set by a waker, cleared by the worker when it wakes

        // Read by tests: the wakes taken so far (guarded by wakeMutex, counted as `wake` is
        // cleared), and the last workgroup generation acted on (all bits set until the first).
        int wakeCount = 0;
        std::atomic<std::uint32_t> lastGeneration { ~std::uint32_t (0) };

        JUCE_DECLARE_NON_COPYABLE (Worker)
    };

    static constexpr int numBatches = 64;
    static constexpr int maxWorkers = 32;

    // Message thread. Starts one worker per CPU of the fastest core cluster but one (the
    // submitter is a participant), 1 to 32 of them, at real-time priority where allowed.
    RenderPool();

    // Stops the workers one after another, waiting at most 2000 ms for each.
    ~RenderPool();

    // Audio thread. Runs callback (context, slotList[i], numSamples, perSlotMidi[slotList[i]]) once
    // for each i < count, on this thread or a worker, and returns true when all have returned; their
    // writes are then visible here. Returns false, having done nothing, when all 64 entries are
    // busy. Real-time safe: no allocation; the only locks are each woken worker's wake mutex,
    // held just to set its flag; waits by yielding.
    bool runBatch (void* context, TaskFunction callback, const int* slotList,
                   const juce::MidiBuffer* perSlotMidi, int count, int numSamples);

    // Message thread. Replaces the workgroup the workers are to be in (none when empty) and wakes
    // every worker so that it changes over; returns at once.
    void setWorkgroup (const tvr::AudioWorkgroup& newWorkgroup);

    // The number of workers for a cluster of `cpus` logical CPUs.
    static int workerCountFor (int cpus) noexcept;

    // Members are public for the instrument page's status line and for tests; only the pool and
    // its workers write them.
    std::array<Batch, numBatches> batches;          // always scanned from entry 0 upwards
    std::vector<std::unique_ptr<Worker>> workers;   // fixed after construction
    juce::SpinLock workgroupLock;                   // guards `workgroup`
    tvr::AudioWorkgroup workgroup;                  // the workgroup the workers are to be in
    std::atomic<std::uint32_t> workgroupGeneration { 0 }; // incremented by every setWorkgroup
    std::atomic<int> workersJoined { 0 };           // workers whose token holds a workgroup

private:
    // Takes and runs tasks of `batch` until none is left to take; true when it took any.
    // Real-time safe.
    static bool runTasks (Batch& batch) noexcept;

    JUCE_DECLARE_NON_COPYABLE (RenderPool)
    JUCE_DECLARE_NON_MOVEABLE (RenderPool)
};
