#include "AudioObjectProperties.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

namespace tvr::platform
{

struct CFStringObject
{
    juce::String text;
};

namespace
{

std::atomic<int> stringsHandedOut { 0 };

struct Table
{
    std::mutex lock;
    SimulatedAudioSystem system;

    ~Table() { releaseWorkgroups(); }

    void releaseWorkgroups()
    {
        for (auto& device : system.devices)
            osRelease (std::exchange (device.workgroup, nullptr));
    }
};

Table& table()
{
    static Table t;
    return t;
}

bool contains (const std::vector<PropertySelector>& list, PropertySelector s)
{
    return std::find (list.begin(), list.end(), s) != list.end();
}

const SimulatedAudioDevice* findDevice (const SimulatedAudioSystem& system, AudioObjectId id)
{
    for (auto& device : system.devices)
        if (device.id == id)
            return &device;
    return nullptr;
}

std::uint32_t streamCount (const SimulatedAudioDevice& device, PropertyScope s)
{
    if (s == scope::output)
        return device.outputStreams;
    if (s == scope::input)
        return device.inputStreams;
    return device.outputStreams + device.inputStreams;
}

template <typename Value>
PropertyStatus writeValue (const Value& value, std::uint32_t* ioDataSize, void* outData)
{
    if (*ioDataSize < sizeof (Value))
        return badPropertySizeError;

    std::memcpy (outData, &value, sizeof (Value));
    *ioDataSize = sizeof (Value);
    return noError;
}

// Writes as many of `ids` as fit into the caller's room.
PropertyStatus writeIds (const std::vector<AudioObjectId>& ids, std::uint32_t* ioDataSize, void* outData)
{
    const auto fit = std::min (ids.size(), size_t (*ioDataSize / sizeof (AudioObjectId)));
    if (fit > 0)
        std::memcpy (outData, ids.data(), fit * sizeof (AudioObjectId));
    *ioDataSize = std::uint32_t (fit * sizeof (AudioObjectId));
    return noError;
}

// The size of a property's value, or 0 when the object has no such property.
std::uint32_t valueSize (const SimulatedAudioSystem& system, AudioObjectId object, const PropertyAddress& a)
{
    if (object == systemObject)
    {
        if (a.selector == selector::defaultOutputDevice)
            return sizeof (AudioObjectId);
        if (a.selector == selector::devices)
            return std::uint32_t (system.devices.size() * sizeof (AudioObjectId));
        return 0;
    }

    const auto* device = findDevice (system, object);
    if (device == nullptr)
        return 0;

    switch (a.selector)
    {
        case selector::streams:            return streamCount (*device, a.scope) * std::uint32_t (sizeof (AudioObjectId));
        case selector::isRunningSomewhere: return sizeof (std::uint32_t);
        case selector::bufferFrameSize:    return sizeof (std::uint32_t);
        case selector::nominalSampleRate:  return sizeof (double);
        case selector::ioThreadWorkgroup:  return sizeof (OSWorkgroup);
        case selector::name:               return sizeof (CFStringRef);
        default:                           return 0;
    }
}

bool hasProperty (const SimulatedAudioSystem& system, AudioObjectId object, const PropertyAddress& a)
{
    // Lists exist even when they are empty.
    if (object == systemObject)
        return a.selector == selector::defaultOutputDevice || a.selector == selector::devices;

    return valueSize (system, object, a) > 0 || (a.selector == selector::streams && findDevice (system, object) != nullptr);
}

PropertyStatus checkRead (const SimulatedAudioSystem& system, AudioObjectId object, const PropertyAddress* a,
                          bool sizeRead)
{
    if (a == nullptr)
        return unspecifiedError;
    if (object != systemObject && findDevice (system, object) == nullptr)
        return badObjectError;
    if (a->element != mainElement || ! hasProperty (system, object, *a))
        return unknownPropertyError;

    const auto* device = findDevice (system, object);
    const auto& failing = sizeRead ? (device != nullptr ? device->failingSizeReads : system.failingSizeReads)
                                   : (device != nullptr ? device->failingDataReads : system.failingDataReads);
    return contains (failing, a->selector) ? unspecifiedError : noError;
}

} // namespace

PropertyStatus audioObjectGetPropertyDataSize (AudioObjectId object, const PropertyAddress* address,
                                               std::uint32_t* outDataSize)
{
    auto& t = table();
    const std::lock_guard<std::mutex> lock (t.lock);

    if (outDataSize == nullptr)
        return unspecifiedError;
    if (const auto status = checkRead (t.system, object, address, true); status != noError)
        return status;

    *outDataSize = valueSize (t.system, object, *address);
    return noError;
}

PropertyStatus audioObjectGetPropertyData (AudioObjectId object, const PropertyAddress* address,
                                           std::uint32_t* ioDataSize, void* outData)
{
    auto& t = table();
    const std::lock_guard<std::mutex> lock (t.lock);
    const auto& system = t.system;

    if (ioDataSize == nullptr || outData == nullptr)
        return unspecifiedError;
    if (const auto status = checkRead (system, object, address, false); status != noError)
        return status;

    if (object == systemObject)
    {
        if (address->selector == selector::defaultOutputDevice)
            return writeValue (system.defaultOutputDevice, ioDataSize, outData);

        std::vector<AudioObjectId> ids;
        for (auto& device : system.devices)
            ids.push_back (device.id);
        ids.resize (ids.size() - std::min (ids.size(), size_t (std::max (0, system.devicesGoneBeforeListRead))));
        return writeIds (ids, ioDataSize, outData);
    }

    const auto& device = *findDevice (system, object);

    switch (address->selector)
    {
        case selector::streams:
        {
            // Stream ids are made up from the device id; only their number matters here.
            std::vector<AudioObjectId> ids (streamCount (device, address->scope));
            for (size_t i = 0; i < ids.size(); ++i)
                ids[i] = device.id * 100 + AudioObjectId (i) + 1;
            return writeIds (ids, ioDataSize, outData);
        }
        case selector::isRunningSomewhere:
            return writeValue (std::uint32_t (device.running ? 1 : 0), ioDataSize, outData);
        case selector::bufferFrameSize:
            return writeValue (device.bufferFrames, ioDataSize, outData);
        case selector::nominalSampleRate:
            return writeValue (device.nominalRate, ioDataSize, outData);
        case selector::ioThreadWorkgroup:
        {
            if (*ioDataSize < sizeof (OSWorkgroup))
                return badPropertySizeError;
            osRetain (device.workgroup);
            return writeValue (device.workgroup, ioDataSize, outData);
        }
        case selector::name:
        {
            if (*ioDataSize < sizeof (CFStringRef))
                return badPropertySizeError;
            CFStringRef string = nullptr;
            if (device.name.isNotEmpty())
            {
                string = new CFStringObject { device.name };
                stringsHandedOut.fetch_add (1);
            }
            return writeValue (string, ioDataSize, outData);
        }
        default:
            return unknownPropertyError;
    }
}

juce::String stringFromCFString (CFStringRef string)
{
    return string != nullptr ? string->text : juce::String();
}

void cfRelease (CFStringRef string) noexcept
{
    if (string == nullptr)
        return;

    stringsHandedOut.fetch_sub (1);
    delete string;
}

int liveCFStrings() noexcept
{
    return stringsHandedOut.load();
}

void setSimulatedAudioSystem (const SimulatedAudioSystem& system)
{
    for (auto& device : system.devices)
        osRetain (device.workgroup);

    auto& t = table();
    const std::lock_guard<std::mutex> lock (t.lock);
    t.releaseWorkgroups();
    t.system = system;
}

} // namespace tvr::platform
