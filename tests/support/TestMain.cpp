#include "MessageThread.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <unistd.h>

namespace tvr::test
{

namespace
{
MessageThread* theMessageThread = nullptr;
}

MessageThread& messageThread()
{
    return *theMessageThread;
}

} // namespace tvr::test

// Tests that host plug-ins run with a JUCE message thread of their own, as inside a host.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);

    // A home of this process's own, so that test processes running side by side never share a
    // settings file.
    const auto home = juce::File::getSpecialLocation (juce::File::userHomeDirectory)
                          .getChildFile ("process-" + juce::String ((int) getpid()));
    home.deleteRecursively();
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);

    tvr::test::MessageThread messages;
    tvr::test::theMessageThread = &messages;
    const int result = RUN_ALL_TESTS();
    tvr::test::theMessageThread = nullptr;
    home.deleteRecursively();
    return result;
}
