#pragma once

#include "OSWorkgroup.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <vector>

namespace tvr::platform
{

// Stand-in for the audio hardware property calls: every device is an object with an id, and each
// of its properties is read by selector, scope and element, first for its size in bytes, then for
// its data. Linux has no such devices, so the table is empty here and no device is ever found;
// tests fill it (and make reads fail) to play an audio system.

using AudioObjectId = std::uint32_t;
using PropertySelector = std::uint32_t;
using PropertyScope = std::uint32_t;
using PropertyElement = std::uint32_t;
using PropertyStatus = std::int32_t;

constexpr std::uint32_t fourCharCode (const char (&code)[5]) noexcept
{
    return (std::uint32_t (std::uint8_t (code[0])) << 24) | (std::uint32_t (std::uint8_t (code[1])) << 16)
         | (std::uint32_t (std::uint8_t (code[2])) << 8) | std::uint32_t (std::uint8_t (code[3]));
}

constexpr AudioObjectId unknownObject = 0;
constexpr AudioObjectId systemObject = 1;

namespace selector
{
constexpr PropertySelector defaultOutputDevice = fourCharCode ("dOut"); // system: AudioObjectId
constexpr PropertySelector devices = fourCharCode ("dev#");             // system: AudioObjectId[]
constexpr PropertySelector streams = fourCharCode ("stm#");             // device: AudioObjectId[] per scope
constexpr PropertySelector isRunningSomewhere = fourCharCode ("gone");  // device: uint32
constexpr PropertySelector bufferFrameSize = fourCharCode ("fsiz");     // device: uint32 frames
constexpr PropertySelector nominalSampleRate = fourCharCode ("nsrt");   // device: double
constexpr PropertySelector ioThreadWorkgroup = fourCharCode ("oswg");   // device: OSWorkgroup, +1 reference
constexpr PropertySelector name = fourCharCode ("lnam");                // device: CFStringRef, +1 reference
} // namespace selector

namespace scope
{
constexpr PropertyScope global = fourCharCode ("glob");
constexpr PropertyScope input = fourCharCode ("inpt");
constexpr PropertyScope output = fourCharCode ("outp");
} // namespace scope

constexpr PropertyElement mainElement = 0;

struct PropertyAddress
{
    PropertySelector selector = 0;
    PropertyScope scope = scope::global;
    PropertyElement element = mainElement;
};

constexpr PropertyStatus noError = 0;
constexpr PropertyStatus unknownPropertyError = fourCharCode ("who?");
constexpr PropertyStatus badObjectError = fourCharCode ("!obj");
constexpr PropertyStatus badPropertySizeError = fourCharCode ("!siz");
constexpr PropertyStatus unspecifiedError = fourCharCode ("what");

// Sets `*outDataSize` to the size in bytes of the property's value.
PropertyStatus audioObjectGetPropertyDataSize (AudioObjectId object, const PropertyAddress* address,
                                               std::uint32_t* outDataSize);

// Reads the property's value into `outData`, which has room for `*ioDataSize` bytes; a list
// property writes as many whole entries as fit and exist, and `*ioDataSize` becomes the bytes written.
PropertyStatus audioObjectGetPropertyData (AudioObjectId object, const PropertyAddress* address,
                                           std::uint32_t* ioDataSize, void* outData);

// Stand-in for a Core Foundation string: the name property hands out a new reference, which the
// reader converts and then releases.
struct CFStringObject;
using CFStringRef = const CFStringObject*;

juce::String stringFromCFString (CFStringRef string);
void cfRelease (CFStringRef string) noexcept;
int liveCFStrings() noexcept; // references handed out and not yet released (tests)

// The simulated audio system that tests set up.
struct SimulatedAudioDevice
{
    AudioObjectId id = unknownObject;
    juce::String name;                   // empty: the name reads as a null string
    std::uint32_t outputStreams = 1;
    std::uint32_t inputStreams = 0;
    bool running = true;
    std::uint32_t bufferFrames = 512;
    double nominalRate = 48000.0;
    OSWorkgroup workgroup = nullptr;     // null: the workgroup reads as a null handle
    std::vector<PropertySelector> failingSizeReads;
    std::vector<PropertySelector> failingDataReads;
};

struct SimulatedAudioSystem
{
    AudioObjectId defaultOutputDevice = unknownObject;
    std::vector<SimulatedAudioDevice> devices;
    std::vector<PropertySelector> failingSizeReads; // of the system object
    std::vector<PropertySelector> failingDataReads;
    int devicesGoneBeforeListRead = 0; // the list read gives this many ids fewer than its size promised
};

// Replaces the whole table (retaining the devices' workgroups); an empty system is the default.
void setSimulatedAudioSystem (const SimulatedAudioSystem& system);

} // namespace tvr::platform
