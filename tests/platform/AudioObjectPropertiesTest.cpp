/*
 * Checks a simulated audio property interface in which an address selects a value and a byte size
 * travels both ways. The first test runs with no devices planted; the second plants a table of
 * three, queries it and then plants an empty one. The table outlives the test that sets it, so a
 * test that fills it has to empty it again, or the first test would find devices when it runs
 * later. Workgroups and strings read through the interface are counted, and the reader releases
 * them.
 */
#include "AudioObjectProperties.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace audio = tvr::platform;

namespace
{

audio::PropertyAddress globalAddress (audio::PropertySelector s) { return { s, audio::scope::global, audio::mainElement }; }

} // namespace

TEST (AudioObjectProperties, ThisPlatformHasNoDevices)
{
    auto where = globalAddress (audio::selector::defaultOutputDevice);
    // Starts at a value other than the expected one, so the check below passes only if the call
    // writes to it.
    audio::AudioObjectId id = 99;
    auto size = std::uint32_t (sizeof (id));
    EXPECT_EQ (audio::audioObjectGetPropertyData (audio::systemObject, &where, &size, &id), audio::noError);
    EXPECT_EQ (id, audio::unknownObject);

    where = globalAddress (audio::selector::devices);
    // size still holds the 4 bytes of the id here, so zero shows that the call wrote the length of
    // an empty list.
    EXPECT_EQ (audio::audioObjectGetPropertyDataSize (audio::systemObject, &where, &size), audio::noError);
    EXPECT_EQ (size, 0u);

    where = globalAddress (audio::selector::bufferFrameSize);
    EXPECT_EQ (audio::audioObjectGetPropertyDataSize (2, &where, &size), audio::badObjectError);
}

TEST (AudioObjectProperties, ReadsFollowTheHardwareCallsConventions)
{
    const auto wg = audio::osWorkgroupCreate();

    audio::SimulatedAudioSystem system;
    system.devices.resize (3);
    system.devices[0].id = 40;
    system.devices[0].name = "Speakers";
    system.devices[0].workgroup = wg;
    system.devices[0].failingDataReads = { audio::selector::nominalSampleRate };
    system.devices[1].id = 41;
    system.devices[1].outputStreams = 0;
    system.devices[1].inputStreams = 2;
    system.devices[2].id = 42;
    system.devicesGoneBeforeListRead = 1;
    audio::setSimulatedAudioSystem (system);
    EXPECT_EQ (audio::osWorkgroupCounts (wg).references, 2) << "the table holds its own reference";

    // The list's size counts three devices; by the time it is read one is gone.
    auto where = globalAddress (audio::selector::devices);
    std::uint32_t size = 0;
    ASSERT_EQ (audio::audioObjectGetPropertyDataSize (audio::systemObject, &where, &size), audio::noError);
    EXPECT_EQ (size, 12u);
    audio::AudioObjectId ids[3] {};
    // size goes in as the room in ids, 12 bytes, and comes out as the bytes written: two ids of 4
    // bytes, so 8. A reader must take its count from this size, not from the earlier query.
    ASSERT_EQ (audio::audioObjectGetPropertyData (audio::systemObject, &where, &size, ids), audio::noError);
    EXPECT_EQ (size, 8u);
    EXPECT_EQ (ids[0], 40u);
    EXPECT_EQ (ids[1], 41u);

    // Streams are counted per scope.
    audio::PropertyAddress streams { audio::selector::streams, audio::scope::output, audio::mainElement };
    EXPECT_EQ (audio::audioObjectGetPropertyDataSize (41, &streams, &size), audio::noError);
    EXPECT_EQ (size, 0u);
    streams.scope = audio::scope::input;
    EXPECT_EQ (audio::audioObjectGetPropertyDataSize (41, &streams, &size), audio::noError);
    EXPECT_EQ (size, 8u);

    // Values of the wrong size, other elements and failures made by the test are refused.
    where = globalAddress (audio::selector::bufferFrameSize);
    std::uint16_t small = 0;
    size = sizeof (small);
    EXPECT_EQ (audio::audioObjectGetPropertyData (40, &where, &size, &small), audio::badPropertySizeError);
    where.element = 1;
    std::uint32_t frames = 0;
    // The size is right this time, so the refusal comes from element 1.
    size = sizeof (frames);
    EXPECT_NE (audio::audioObjectGetPropertyData (40, &where, &size, &frames), audio::noError);
    where = globalAddress (audio::selector::nominalSampleRate);
    double rate = 0.0;
    // Right size and main element again: this refusal comes from failingDataReads.
    size = sizeof (rate);
    EXPECT_NE (audio::audioObjectGetPropertyData (40, &where, &size, &rate), audio::noError);

    // Workgroup and name come with a reference of their own for the reader to release.
    where = globalAddress (audio::selector::ioThreadWorkgroup);
    audio::OSWorkgroup handle = nullptr;
    size = sizeof (handle);
    ASSERT_EQ (audio::audioObjectGetPropertyData (40, &where, &size, &handle), audio::noError);
    EXPECT_EQ (handle, wg);
    // Three references: the one from osWorkgroupCreate, the table's and the reader's.
    EXPECT_EQ (audio::osWorkgroupCounts (wg).references, 3);
    audio::osRelease (handle);

    where = globalAddress (audio::selector::name);
    audio::CFStringRef name = nullptr;
    size = sizeof (name);
    ASSERT_EQ (audio::audioObjectGetPropertyData (40, &where, &size, &name), audio::noError);
    EXPECT_EQ (audio::liveCFStrings(), 1);
    EXPECT_EQ (audio::stringFromCFString (name), "Speakers");
    audio::cfRelease (name);
    EXPECT_EQ (audio::liveCFStrings(), 0);

    // The address still selects the name, and the variable still holds the string released above.
    // The call has to overwrite it with null while reporting success.
    ASSERT_EQ (audio::audioObjectGetPropertyData (41, &where, &size, &name), audio::noError);
    EXPECT_EQ (name, nullptr) << "a device without a name gives a null string";

    // The empty system drops the table's reference, which leaves the test's own, and restores the
    // state without devices.
    audio::setSimulatedAudioSystem ({});
    EXPECT_EQ (audio::osWorkgroupCounts (wg).references, 1);
    audio::osRelease (wg);
}
