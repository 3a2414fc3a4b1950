#include "EngineScript.h"

#include <gtest/gtest.h>

using tvr::test::EngineScript;

TEST (EngineScript, ReadsSettingsAndEvents)
{
    EngineScript s;
    juce::String error;
    ASSERT_TRUE (tvr::test::parseEngineScript ("# a comment\n"
                                               "sampleRate = 44100\n"
                                               "window = 0.5  # seconds\n"
                                               "phraseOn = on\n"
                                               "lane3.cc = 128\n"
                                               "lane3.mode = scale\n"
                                               "lane3.curve = 0:0:0,1:1:0\n"
                                               "\n"
                                               "10 90 3C 64\n"
                                               "10 903C00\n"
                                               "20 F0 01 02 F7\n",
                                               s, error))
        << error;
    EXPECT_EQ (s.sampleRate, 44100.0);
    EXPECT_EQ (s.window, 0.5);
    EXPECT_TRUE (s.phraseOn);
    EXPECT_EQ (s.lanes[3].cc, 128);
    EXPECT_EQ (s.lanes[3].mode, tvr::CurveLane::scale);
    EXPECT_EQ (s.lanes[3].curve, "0:0:0,1:1:0");
    ASSERT_EQ (s.events.size(), 3u);
    EXPECT_EQ (s.events[1].time, 10);
    EXPECT_EQ (s.events[1].bytes, (std::vector<juce::uint8> { 0x90, 0x3C, 0x00 }));
    EXPECT_EQ (s.events[2].bytes.size(), 4u);
}

TEST (EngineScript, RejectsBadInputNamingTheLine)
{
    struct Case
    {
        const char* text;
        const char* error;
    };

    const Case cases[] = {
        { "window = 1\nspeed = 3\n", "line 2: unknown key \"speed\"" },
        { "lane8.on = 1\n", "line 1: unknown key \"lane8.on\"" },
        { "blockSize = 12x\n", "line 1: bad value \"12x\" for blockSize" },
        { "blockSize = 0\n", "line 1: bad value \"0\" for blockSize" },
        { "engineIndex = 16\n", "line 1: bad value \"16\" for engineIndex" },
        { "window = fast\n", "line 1: bad value \"fast\" for window" },
        { "phraseOn = maybe\n", "line 1: bad value \"maybe\" for phraseOn" },
        { "10 90 3C 6\n", "line 1: bad hex bytes \"90 3C 6\"" },
        { "10 90 3C ZZ\n", "line 1: bad hex bytes \"90 3C ZZ\"" },
        { "10\n", "line 1: bad hex bytes \"\"" },
        { "ten 90 3C 64\n", "line 1: bad time \"ten\"" },
        { "-5 90 3C 64\n", "line 1: bad time \"-5\"" },
        { "10 3C 64\n", "line 1: a message starts with a status byte (80 to FF)" },
        { "10 90 3C\n", "line 1: this message has 3 bytes, not 2" },
        { "10 90 3C 80\n", "line 1: data bytes are below 80" },
        { "10 F0 01 02\n", "line 1: system exclusive must end with F7" },
        { "10 90 3C 64\n\n5 80 3C 00\n", "line 3: time 5 is before the previous event's 10" },
        { "10 90 3C 64\nwindow = 1\n", "line 2: settings come before the first event" },
    };

    for (const auto& c : cases)
    {
        EngineScript s;
        juce::String error;
        EXPECT_FALSE (tvr::test::parseEngineScript (c.text, s, error)) << c.text;
        EXPECT_EQ (error, c.error) << c.text;
    }
}

TEST (EngineScript, RunsLikeTheProcessor)
{
    EngineScript s;
    juce::String error;
    ASSERT_TRUE (tvr::test::parseEngineScript ("window = 0.001\nlength = 512\n"
                                               "0 B0 07 64\n"
                                               "300 F0 01 F7\n",
                                               s, error));
    // 48 samples later; system exclusive at once.
    EXPECT_EQ (tvr::test::runEngineScript (s), juce::StringArray ({ "48 B0 07 64", "300 F0 01 F7" }));
}
