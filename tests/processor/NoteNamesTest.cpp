/*
 * Pins the two conversions between MIDI note numbers and names, each direction on its own and then
 * as a round trip over 0 to 127. Reading accepts more spellings than display produces, so the
 * round trip alone would not cover flats, lower case or surrounding blanks.
 */
#include "NoteNames.h"

#include <gtest/gtest.h>

TEST (NoteNames, ReadsNamesAndRefusesEverythingElse)
{
    struct Case
    {
        const char* text;
        int note;
    };

    // The number is (octave + 1) * 12 plus the letter's semitone plus the accidental: Db4 is 60 +
    // 2 - 1 = 61. An accidental may cross the octave, as in Cb4 = 59, but a result outside 0 to
    // 127 gives -1: G#9 would be 128.
    const Case cases[] = {
        { "C4", 60 },   { "C-1", 0 },   { "G9", 127 },  { "G#9", -1 },  { "C10", -1 },  { "A0", 21 },
        { "Db4", 61 },  { "Cb4", 59 },  { "B#4", 72 },  { "B#-1", 12 }, { "Cb-1", -1 }, { "Ab-1", 8 },
        { "C#-1", 1 },  { "E#4", 65 },  { "Fb4", 64 },  { "bb4", 70 },  { "c4", 60 },   { "D#2", 39 },
        { "Bb-1", 10 }, { " \tC4  ", 60 }, { "C 4", -1 }, { "C04", 60 }, { "C-0", 12 }, { "", -1 },
        { "   ", -1 },  { "H3", -1 },   { "-C4", -1 },  { "C", -1 },    { "C#", -1 },   { "C-", -1 },
        { "C--1", -1 }, { "C+4", -1 },  { "C4b", -1 },  { "CB4", -1 },  { "C4.0", -1 }, { "C##4", -1 },
        { "C99999999999999999999", -1 }, { "C-99999999999", -1 }, { "low", -1 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (tvr::midiNoteFromName (c.text), c.note) << '"' << c.text << '"';
}

TEST (NoteNames, DisplayUsesSharpsAndMiddleCIsC4)
{
    EXPECT_EQ (tvr::midiNoteName (0), "C-1");
    EXPECT_EQ (tvr::midiNoteName (11), "B-1");
    EXPECT_EQ (tvr::midiNoteName (12), "C0");
    EXPECT_EQ (tvr::midiNoteName (59), "B3");
    EXPECT_EQ (tvr::midiNoteName (60), "C4");
    EXPECT_EQ (tvr::midiNoteName (61), "C#4");
    EXPECT_EQ (tvr::midiNoteName (69), "A4");
    EXPECT_EQ (tvr::midiNoteName (127), "G9");
    EXPECT_EQ (tvr::midiNoteName (128), "");
    EXPECT_EQ (tvr::midiNoteName (-1), "");
}

TEST (NoteNames, EveryDisplayedNameReadsBackAsItsNote)
{
    for (int n = 0; n < 128; ++n)
        EXPECT_EQ (tvr::midiNoteFromName (tvr::midiNoteName (n)), n) << n;
}
