#include "AudioWorkgroup.h"

#include <gtest/gtest.h>

#include <thread>
#include <utility>

using tvr::AudioWorkgroup;
using tvr::WorkgroupToken;
namespace os = tvr::platform;

namespace
{

class Workgroups : public ::testing::Test
{
protected:
    void TearDown() override
    {
        // The body's locals are destroyed before this runs, so tokens have already left and
        // wrappers have already released.
        for (auto* wg : { a, b })
        {
            const auto counts = os::osWorkgroupCounts (wg);
            EXPECT_EQ (counts.references, 1) << "every handle, copy and token let go of it";
            EXPECT_EQ (counts.members, 0);
            EXPECT_EQ (counts.badLeaves, 0);
            os::osRelease (wg);
        }
    }

    static os::OSWorkgroupCounts counts (os::OSWorkgroup wg) { return os::osWorkgroupCounts (wg); }

    os::OSWorkgroup a = os::osWorkgroupCreate();
    os::OSWorkgroup b = os::osWorkgroupCreate();
};

} // namespace

TEST_F (Workgroups, CopiesRetainTheHandleAndCompareByIt)
{
    AudioWorkgroup first (a);
    EXPECT_EQ (counts (a).references, 2);

    {
        AudioWorkgroup copy (first);
        AudioWorkgroup assigned;
        assigned = copy;
        // Four references: the fixture's, first, copy and assigned.
        EXPECT_EQ (counts (a).references, 4);

        // Moving hands over the reference of copy instead of taking another, so the count stays at
        // 4 and copy is left empty.
        AudioWorkgroup moved (std::move (copy));
        EXPECT_FALSE (copy);
        EXPECT_EQ (counts (a).references, 4);

        // Assignment gives up the reference to a, 4 to 3. Of the two on b one is the fixture's and
        // one belongs to assigned; the temporary is gone by the next line.
        assigned = AudioWorkgroup (b);
        EXPECT_EQ (counts (a).references, 3);
        EXPECT_EQ (counts (b).references, 2);

        assigned = assigned; // self-assignment keeps the reference
        EXPECT_EQ (counts (b).references, 2);
    }

    EXPECT_EQ (counts (a).references, 2);
    EXPECT_TRUE (first);
    EXPECT_FALSE (AudioWorkgroup());
    EXPECT_FALSE (AudioWorkgroup (nullptr));
    EXPECT_EQ (first, AudioWorkgroup (a)) << "another wrapper of the same handle";
    EXPECT_NE (first, AudioWorkgroup (b));
    EXPECT_NE (first, AudioWorkgroup());

    first.reset();
    EXPECT_FALSE (first);
}

TEST_F (Workgroups, JoiningTheWorkgroupATokenHoldsDoesNothing)
{
    WorkgroupToken token;
    EXPECT_FALSE (token);

    // The wrapper is a temporary: the token keeps the membership after it is gone.
    AudioWorkgroup (a).join (token);
    EXPECT_TRUE (token);
    AudioWorkgroup (a).join (token);

    EXPECT_EQ (counts (a).joins, 1);
    EXPECT_EQ (counts (a).leaves, 0);
    EXPECT_EQ (counts (a).members, 1);
}

TEST_F (Workgroups, JoiningAnotherWorkgroupLeavesTheFirstBeforehand)
{
    WorkgroupToken token;
    AudioWorkgroup (a).join (token);
    AudioWorkgroup (b).join (token);

    EXPECT_EQ (counts (a).leaves, 1);
    EXPECT_EQ (counts (a).members, 0);
    EXPECT_EQ (counts (b).joins, 1);
    EXPECT_EQ (counts (b).refusals, 0) << "a thread is in one workgroup at a time";
}

TEST_F (Workgroups, AnEmptyWorkgroupOrAResetOrTheEndOfTheTokenLeaves)
{
    WorkgroupToken token;
    AudioWorkgroup (a).join (token);
    AudioWorkgroup().join (token);
    EXPECT_FALSE (token);
    EXPECT_EQ (counts (a).leaves, 1);

    AudioWorkgroup (a).join (token);
    token.reset();
    EXPECT_FALSE (token);
    EXPECT_EQ (counts (a).leaves, 2);

    {
        WorkgroupToken scoped;
        AudioWorkgroup (b).join (scoped);
        EXPECT_EQ (counts (b).members, 1);
    }
    EXPECT_EQ (counts (b).leaves, 1);
}

TEST_F (Workgroups, ARefusedJoinLeavesTheTokenHoldingTheWorkgroupWithoutMembership)
{
    os::osWorkgroupSetRefusesJoins (a, true);

    WorkgroupToken token;
    AudioWorkgroup (a).join (token);
    EXPECT_TRUE (token);
    EXPECT_EQ (counts (a).members, 0);
    EXPECT_EQ (counts (a).refusals, 1);

    // The token lets go of the workgroup without a leave call, since the refused join gave it no
    // membership to end.
    token.reset();
    EXPECT_FALSE (token);
    EXPECT_EQ (counts (a).leaves, 0) << "nothing to leave";
}

// The stand-in holds the system's rules, so a fault in how the tokens use it shows in the tests.
TEST (OSWorkgroupStandIn, AThreadIsInOneWorkgroupAtATimeAndLeavesOnlyOnItsOwn)
{
    const auto a = os::osWorkgroupCreate();
    const auto b = os::osWorkgroupCreate();

    os::OSWorkgroupJoinToken joined;
    ASSERT_EQ (os::osWorkgroupJoin (a, &joined), 0);
    os::OSWorkgroupJoinToken second;
    EXPECT_NE (os::osWorkgroupJoin (b, &second), 0);
    EXPECT_EQ (os::osWorkgroupCounts (b).refusals, 1);

    // A leave from another thread counts as a bad one and changes no membership, even with the
    // right token. The thread is joined before the counts are read.
    std::thread other ([&] { os::osWorkgroupLeave (a, &joined); });
    other.join();
    EXPECT_EQ (os::osWorkgroupCounts (a).badLeaves, 1);
    EXPECT_EQ (os::osWorkgroupCounts (a).members, 1);

    os::osWorkgroupLeave (a, &joined);
    EXPECT_EQ (os::osWorkgroupCounts (a).leaves, 1);
    EXPECT_EQ (os::osWorkgroupCounts (a).members, 0);

    os::osRelease (a);
    os::osRelease (b);
}
