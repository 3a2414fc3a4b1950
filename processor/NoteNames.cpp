#include "NoteNames.h"

#include <juce_audio_basics/juce_audio_basics.h>

namespace tvr
{

int midiNoteFromName (const juce::String& name)
{
    // Semitone of each natural note within its octave, indexed by letter from A.
    static constexpr int semitones[7] = { 9, 11, 0, 2, 4, 5, 7 };

    const auto text = name.trim();
    if (text.isEmpty())
        return -1;

    const auto letter = juce::CharacterFunctions::toUpperCase (text[0]);
    if (letter < 'A' || letter > 'G')
        return -1;

    int base = semitones[letter - 'A'];
    int restStart = 1;

    if (text.length() >= 2)
    {
        if (text[1] == '#')
        {
            ++base;
            ++restStart;
        }
        else if (text[1] == 'b') // lower case only: "CB4" is no flat
        {
            --base;
            ++restStart;
        }
    }

    auto rest = text.substring (restStart);
    const bool negative = rest.startsWithChar ('-');

    if (negative)
    {
        rest = rest.substring (1);
        if (rest.isEmpty())
            return -1;
    }

    if (rest.isEmpty() || ! rest.containsOnly ("0123456789"))
        return -1;

    // Stop before the octave could overflow: anything this large lies outside 0..127 anyway.
    int octave = 0;
    for (auto c : rest)
    {
        octave = octave * 10 + (int) (c - '0');
        if (octave > 100)
            return -1;
    }

    if (negative)
        octave = -octave;

    const int note = base + 12 * octave + 12;
    return juce::isPositiveAndBelow (note, 128) ? note : -1;
}

juce::String midiNoteName (int note)
{
    return juce::MidiMessage::getMidiNoteName (note, true, true, 4);
}

} // namespace tvr
