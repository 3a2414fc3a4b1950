#include "Sysctl.h"

#include <gtest/gtest.h>

#include <cstdint>

using tvr::platform::setSysctlValue;
using tvr::platform::sysctlByName;

TEST (Sysctl, ReadsOnlyPlantedValuesThatFit)
{
    constexpr auto name = "hw.perflevel0.logicalcpu";
    std::int32_t value = -1;
    auto size = sizeof (value);

    EXPECT_EQ (sysctlByName (name, &value, &size), -1) << "this platform has no such value";

    setSysctlValue (name, 12);
    EXPECT_EQ (sysctlByName (name, &value, &size), 0);
    EXPECT_EQ (value, 12);
    EXPECT_EQ (size, sizeof (value));

    std::int16_t tooSmall = 0;
    auto smallSize = sizeof (tooSmall);
    EXPECT_EQ (sysctlByName (name, &tooSmall, &smallSize), -1);

    // Planted values outlast the test, so the name is cleared again.
    setSysctlValue (name, std::nullopt);
    EXPECT_EQ (sysctlByName (name, &value, &size), -1);
}
