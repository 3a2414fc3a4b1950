#include "HostWorkgroupTracker.h"

#include "AudioObjectProperties.h"

#include <cmath>
#include <vector>

namespace
{

namespace audio = tvr::platform;

audio::PropertyAddress address (audio::PropertySelector selector, audio::PropertyScope scope = audio::scope::global)
{
    return { selector, scope, audio::mainElement };
}

// Reads one fixed-size value; false when the read fails or gives fewer bytes.
template <typename Value>
bool readValue (audio::AudioObjectId object, const audio::PropertyAddress& where, Value& value)
{
    auto size = std::uint32_t (sizeof (Value));
    return audio::audioObjectGetPropertyData (object, &where, &size, &value) == audio::noError
        && size == sizeof (Value);
}

std::vector<audio::AudioObjectId> readDeviceList()
{
    const auto where = address (audio::selector::devices);
    std::uint32_t size = 0;

    if (audio::audioObjectGetPropertyDataSize (audio::systemObject, &where, &size) != audio::noError)
        return {};

    std::vector<audio::AudioObjectId> ids (size / sizeof (audio::AudioObjectId));

    if (ids.empty())
        return {};

    // The list may have shrunk since its size was read; keep what the read gave.
    size = std::uint32_t (ids.size() * sizeof (audio::AudioObjectId));
    if (audio::audioObjectGetPropertyData (audio::systemObject, &where, &size, ids.data()) != audio::noError)
        return {};

    ids.resize (size / sizeof (audio::AudioObjectId));
    return ids;
}

// A running device with output streams.
bool isCandidate (audio::AudioObjectId device)
{
    const auto streams = address (audio::selector::streams, audio::scope::output);
    std::uint32_t streamBytes = 0;

    if (audio::audioObjectGetPropertyDataSize (device, &streams, &streamBytes) != audio::noError || streamBytes == 0)
        return false;

    std::uint32_t running = 0;
    return readValue (device, address (audio::selector::isRunningSomewhere), running) && running != 0;
}

} // namespace

HostWorkgroupTracker::HostWorkgroupTracker()
{
    startTimer (2000);
}

HostWorkgroupTracker::~HostWorkgroupTracker()
{
    stopTimer();

    if (deviceId != 0)
        pool->setWorkgroup (tvr::AudioWorkgroup());
}

void HostWorkgroupTracker::timerCallback()
{
    const auto sr = sampleRate.load (std::memory_order_relaxed);
    const auto bs = blockSize.load (std::memory_order_relaxed);

    audio::AudioObjectId defaultId = 0;
    if (! readValue (audio::systemObject, address (audio::selector::defaultOutputDevice), defaultId))
        defaultId = 0;

    // Block size counts 4, rate within 1.0 counts 2, being the default output 1; the first
    // device in the system's list wins a tie.
    auto bestScore = -1;
    audio::AudioObjectId bestId = 0;
    std::uint32_t bestFrames = 0;
    double bestRate = 0.0;

    for (const auto device : readDeviceList())
    {
        if (! isCandidate (device))
            continue;

        std::uint32_t frames = 0;
        if (! readValue (device, address (audio::selector::bufferFrameSize), frames))
            frames = 0;

        double rate = 0.0;
        if (! readValue (device, address (audio::selector::nominalSampleRate), rate))
            rate = 0.0;

        const auto score = (bs > 0 && frames == (std::uint32_t) bs ? 4 : 0)
                         + (sr > 0.0 && std::abs (rate - sr) < 1.0 ? 2 : 0)
                         + (device == defaultId ? 1 : 0);

        if (score > bestScore)
        {
            bestScore = score;
            bestId = device;
            bestFrames = frames;
            bestRate = rate;
        }
    }

    if (bestId == deviceId && bestFrames == deviceFrames && std::abs (bestRate - deviceRate) < 1.0)
        return;

    deviceId = bestId;
    deviceFrames = bestFrames;
    deviceRate = bestRate;
    deviceName = {};

    if (bestId == 0)
    {
        pool->setWorkgroup (tvr::AudioWorkgroup());
        return;
    }

    tvr::AudioWorkgroup workgroup;
    audio::OSWorkgroup handle = nullptr;

    if (readValue (bestId, address (audio::selector::ioThreadWorkgroup), handle) && handle != nullptr)
        workgroup = tvr::AudioWorkgroup (handle); // retains it; the read's own reference goes below

    audio::osRelease (handle);

    audio::CFStringRef name = nullptr;

    if (readValue (bestId, address (audio::selector::name), name) && name != nullptr)
        deviceName = audio::stringFromCFString (name);

    audio::cfRelease (name);

    pool->setWorkgroup (workgroup);

    // Without a workgroup the device does not count as in use, so the next tick tries again.
    if (! workgroup)
        deviceId = 0;
}
