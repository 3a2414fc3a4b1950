#include "HostWorkgroupTracker.h"

#include "AudioObjectProperties.h"
#include "Sysctl.h"
#include "WaitUntil.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace audio = tvr::platform;
using tvr::test::waitUntil;

namespace
{

tvr::AudioWorkgroup poolWorkgroup (RenderPool& pool)
{
    const juce::SpinLock::ScopedLockType sl (pool.workgroupLock);
    return pool.workgroup;
}

struct Device
{
    audio::AudioObjectId id = 0;
    std::uint32_t frames = 512;
    double rate = 48000.0;
    bool running = true;
    std::uint32_t outputStreams = 1;
    std::vector<audio::PropertySelector> failingSizeReads {};
    std::vector<audio::PropertySelector> failingDataReads {};
};

juce::String nameOf (audio::AudioObjectId id) { return "Device " + juce::String (id); }

// The tracker is ticked by hand; the framework's timer is never dispatched, as no message loop runs.
class Tracker : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { juceInitialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    static void TearDownTestSuite() { juceInitialiser.reset(); }

    // Two workers, whatever the machine.
    void SetUp() override { audio::setSysctlValue ("hw.perflevel0.logicalcpu", 3); }

    void TearDown() override
    {
        audio::setSimulatedAudioSystem ({});
        audio::setSysctlValue ("hw.perflevel0.logicalcpu", std::nullopt);

        const auto counts = audio::osWorkgroupCounts (workgroup);
        EXPECT_EQ (counts.references, 1) << "every reference the tracker read was released";
        EXPECT_EQ (counts.members, 0);
        EXPECT_EQ (audio::liveCFStrings(), 0);
        audio::osRelease (workgroup);
    }

    void setSystem (audio::AudioObjectId defaultOutput, const std::vector<Device>& devices,
                    audio::OSWorkgroup wg = nullptr)
    {
        audio::SimulatedAudioSystem system;
        system.defaultOutputDevice = defaultOutput;

        for (const auto& d : devices)
        {
            audio::SimulatedAudioDevice device;
            device.id = d.id;
            device.name = nameOf (d.id);
            device.outputStreams = d.outputStreams;
            device.inputStreams = d.outputStreams == 0 ? 1 : 0;
            device.running = d.running;
            device.bufferFrames = d.frames;
            device.nominalRate = d.rate;
            device.workgroup = wg;
            device.failingSizeReads = d.failingSizeReads;
            device.failingDataReads = d.failingDataReads;
            system.devices.push_back (device);
        }

        audio::setSimulatedAudioSystem (system);
    }

    void setDevice (const Device& d) { setSystem (0, { d }, workgroup); }

    static inline std::unique_ptr<juce::ScopedJuceInitialiser_GUI> juceInitialiser;
    audio::OSWorkgroup workgroup = audio::osWorkgroupCreate();
};

} // namespace

//==============================================================================
TEST_F (Tracker, ScoresBlockSizeThenRateThenDefaultOutput)
{
    using namespace audio::selector;

    struct Case
    {
        const char* what;
        double sampleRate;
        int blockSize;
        audio::AudioObjectId defaultOutput;
        std::vector<Device> devices;
        audio::AudioObjectId expected;
    };

    const std::vector<Case> cases {
        { "before any prepare the default output wins", 0.0, 0, 3,
          { { 2, 512, 48000.0 }, { 3, 256, 44100.0 } }, 3 },
        { "before any prepare a default that is not running gives the first running output", 0.0, 0, 4,
          { { 2, 512, 48000.0, false }, { 5, 512, 48000.0, true, 0 }, { 3 }, { 4, 512, 48000.0, false } }, 3 },
        { "block size alone beats rate plus default", 48000.0, 256, 3,
          { { 3, 512, 48000.0 }, { 2, 256, 44100.0 } }, 2 },
        { "equal scores: the first in the list wins", 48000.0, 128, 9,
          { { 7, 512, 48000.0 }, { 5, 512, 48000.0 } }, 7 },
        { "a rate 0.5 off matches, one 1.0 off does not", 44100.0, 64, 0,
          { { 2, 512, 44101.0 }, { 3, 512, 44100.5 } }, 3 },
        { "a failed block size read counts as no match", 0.0, 512, 0,
          { { 2, 512, 48000.0, true, 1, {}, { bufferFrameSize } }, { 3, 512 } }, 3 },
        { "a failed rate read counts as no match", 44100.0, 0, 0,
          { { 2, 512, 44100.0, true, 1, {}, { nominalSampleRate } }, { 3, 512, 44100.0 } }, 3 },
        { "devices whose stream or running reads fail are skipped", 0.0, 0, 0,
          { { 2, 512, 48000.0, true, 1, { streams } }, { 3, 512, 48000.0, true, 1, {}, { isRunningSomewhere } }, { 4 } }, 4 },
        { "no running output device: none", 48000.0, 512, 2,
          { { 2, 512, 48000.0, false }, { 3, 512, 48000.0, true, 0 } }, 0 },
    };

    for (const auto& c : cases)
    {
        setSystem (c.defaultOutput, c.devices, workgroup);
        HostWorkgroupTracker tracker;
        tracker.sampleRate = c.sampleRate;
        tracker.blockSize = c.blockSize;
        tracker.timerCallback();

        EXPECT_EQ (tracker.deviceId, c.expected) << c.what;

        const Device* winner = nullptr;
        for (const auto& d : c.devices)
            if (d.id == c.expected)
                winner = &d;

        EXPECT_EQ (tracker.deviceName, winner != nullptr ? nameOf (winner->id) : juce::String()) << c.what;
        EXPECT_EQ (poolWorkgroup (tracker.pool.get()), tvr::AudioWorkgroup (winner != nullptr ? workgroup : nullptr)) << c.what;
    }
}

TEST_F (Tracker, FailedSystemReadsFindNothingOrIgnoreTheDefault)
{
    using namespace audio::selector;

    struct Case
    {
        const char* what;
        std::vector<audio::PropertySelector> failingSizeReads, failingDataReads;
        int devicesGone;
        audio::AudioObjectId expected;
    };

    const std::vector<Case> cases {
        { "the default output cannot be read: the first device wins", {}, { defaultOutputDevice }, 0, 2 },
        { "a device gone between the list's size and its read is not scored", {}, {}, 1, 2 },
        { "the list's size cannot be read: no device", { devices }, {}, 0, 0 },
        { "the list cannot be read: no device", {}, { devices }, 0, 0 },
    };

    for (const auto& c : cases)
    {
        audio::SimulatedAudioSystem system;
        system.defaultOutputDevice = 3;
        for (const auto id : { 2u, 3u })
        {
            audio::SimulatedAudioDevice device;
            device.id = id;
            device.workgroup = workgroup;
            system.devices.push_back (device);
        }
        system.failingSizeReads = c.failingSizeReads;
        system.failingDataReads = c.failingDataReads;
        system.devicesGoneBeforeListRead = c.devicesGone;
        audio::setSimulatedAudioSystem (system);

        HostWorkgroupTracker tracker;
        tracker.timerCallback();
        EXPECT_EQ (tracker.deviceId, c.expected) << c.what;
    }
}

TEST_F (Tracker, ANewBlockSizeOrARateChangeOfOneIsTakenOverButSmallerDriftIsNot)
{
    struct Step
    {
        std::uint32_t frames;
        double rate;
        bool handedOver;
        std::uint32_t deviceFrames;
        double deviceRate;
    };

    HostWorkgroupTracker tracker;
    tracker.sampleRate = 48000.0;
    tracker.blockSize = 512;
    auto& pool = tracker.pool.get();

    for (const auto& s : { Step { 512, 48000.0, true, 512, 48000.0 },
                           Step { 512, 48000.0, false, 512, 48000.0 },
                           Step { 512, 48000.9, false, 512, 48000.0 },
                           Step { 256, 48000.9, true, 256, 48000.9 },
                           Step { 256, 48001.9, true, 256, 48001.9 },
                           Step { 256, 48001.0, false, 256, 48001.9 } })
    {
        setDevice ({ 2, s.frames, s.rate });
        const auto generation = pool.workgroupGeneration.load();
        tracker.timerCallback();

        EXPECT_EQ (pool.workgroupGeneration.load() - generation, s.handedOver ? 1u : 0u) << s.frames << " at " << s.rate;
        EXPECT_EQ (tracker.deviceId, 2u);
        EXPECT_EQ (tracker.deviceFrames, s.deviceFrames);
        EXPECT_EQ (tracker.deviceRate, s.deviceRate);
        EXPECT_EQ (tracker.deviceName, nameOf (2));
        EXPECT_EQ (poolWorkgroup (pool), tvr::AudioWorkgroup (workgroup));
    }

    EXPECT_TRUE (waitUntil ([&] { return pool.workersJoined.load() == 2; }));
}

TEST_F (Tracker, ADeviceWithoutAWorkgroupKeepsItsNameAndIsTriedAgainEveryTick)
{
    HostWorkgroupTracker tracker;
    auto& pool = tracker.pool.get();

    Device failing { 2, 256, 44100.0 };
    failing.failingDataReads = { audio::selector::ioThreadWorkgroup };
    setDevice (failing);

    for (std::uint32_t tick = 1; tick <= 2; ++tick)
    {
        tracker.timerCallback();
        EXPECT_EQ (tracker.deviceId, 0u);
        EXPECT_EQ (tracker.deviceName, nameOf (2));
        EXPECT_EQ (tracker.deviceFrames, 256u);
        EXPECT_EQ (tracker.deviceRate, 44100.0);
        EXPECT_EQ (pool.workgroupGeneration.load(), tick) << "the empty workgroup is handed over on every try";
        EXPECT_FALSE (poolWorkgroup (pool));
    }

    // A read that succeeds with no handle is no better.
    setSystem (0, { { 2, 256, 44100.0 } }, nullptr);
    tracker.timerCallback();
    EXPECT_EQ (tracker.deviceId, 0u);
    EXPECT_EQ (pool.workgroupGeneration.load(), 3u);

    setDevice ({ 2, 256, 44100.0 });
    tracker.timerCallback();
    EXPECT_EQ (tracker.deviceId, 2u);
    EXPECT_EQ (poolWorkgroup (pool), tvr::AudioWorkgroup (workgroup));
    EXPECT_TRUE (waitUntil ([&] { return pool.workersJoined.load() == 2; }));
}

TEST_F (Tracker, WithNoCandidateOnConsecutiveTicksTheEmptyWorkgroupIsHandedOverOnce)
{
    HostWorkgroupTracker tracker;
    auto& pool = tracker.pool.get();

    setDevice ({ 2 });
    tracker.timerCallback();
    ASSERT_EQ (tracker.deviceId, 2u);
    const auto inUse = pool.workgroupGeneration.load();

    setDevice ({ 2, 512, 48000.0, false });
    tracker.timerCallback();
    EXPECT_EQ (tracker.deviceId, 0u);
    EXPECT_EQ (tracker.deviceName, juce::String());
    EXPECT_FALSE (poolWorkgroup (pool));
    EXPECT_EQ (pool.workgroupGeneration.load(), inUse + 1);

    tracker.timerCallback();
    tracker.timerCallback();
    EXPECT_EQ (pool.workgroupGeneration.load(), inUse + 1);
}

// The state of every Linux machine: the device table is empty.
TEST_F (Tracker, WithoutDevicesThePoolIsNeverGivenAWorkgroup)
{
    HostWorkgroupTracker tracker;
    tracker.sampleRate = 48000.0;
    tracker.blockSize = 256;

    for (int i = 0; i < 3; ++i)
        tracker.timerCallback();

    EXPECT_EQ (tracker.deviceId, 0u);
    EXPECT_EQ (tracker.deviceName, juce::String());
    EXPECT_EQ (tracker.pool->workgroupGeneration.load(), 0u);
    EXPECT_FALSE (poolWorkgroup (tracker.pool.get()));
}

TEST_F (Tracker, TheLastHolderGoingEmptiesThePoolsWorkgroup)
{
    juce::SharedResourcePointer<RenderPool> pool;

    {
        // Without a device in use the tracker leaves the pool alone when it goes.
        juce::SharedResourcePointer<HostWorkgroupTracker> idle;
        EXPECT_EQ (&idle->pool.get(), &pool.get());
    }
    EXPECT_EQ (pool->workgroupGeneration.load(), 0u);

    setDevice ({ 2 });
    {
        juce::SharedResourcePointer<HostWorkgroupTracker> tracker;
        tracker->timerCallback();
        ASSERT_TRUE (waitUntil ([&] { return pool->workersJoined.load() == 2; }));

        {
            juce::SharedResourcePointer<HostWorkgroupTracker> another;
        }
        EXPECT_EQ (pool->workgroupGeneration.load(), 1u) << "a holder that is not the last changes nothing";
    }

    EXPECT_EQ (pool->workgroupGeneration.load(), 2u);
    EXPECT_FALSE (poolWorkgroup (pool.get()));
    EXPECT_TRUE (waitUntil ([&] { return pool->workersJoined.load() == 0; }));
    EXPECT_TRUE (waitUntil ([&] { return audio::osWorkgroupCounts (workgroup).members == 0; }));
}
