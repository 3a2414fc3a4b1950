#pragma once

#include <juce_core/juce_core.h>

namespace tvr
{

// Reads a note name such as "C4" (middle C, 60), "Db4", "C#-1" or "bb4" as a MIDI note number.
// Returns -1 for text that is no note name or a note outside 0..127.
int midiNoteFromName (const juce::String& name);

// The name shown for a note: sharps, octave number, middle C is "C4"; empty outside 0..127.
juce::String midiNoteName (int note);

} // namespace tvr
