// GoogleTest main for tests that host plug-ins: JUCE's GUI-side singletons live for the whole run
// and this thread is the message thread, so plug-ins are created, used and destroyed on it.

#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;
    ::testing::InitGoogleTest (&argc, argv);
    return RUN_ALL_TESTS();
}
