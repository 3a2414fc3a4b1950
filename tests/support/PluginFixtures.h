#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace tvr::test
{

// Class names of the fixture plug-ins in the project's own fixture bundle.
extern const char* const synthName;
extern const char* const noBusName;

// The description of a fixture class, scanned once from the fixture bundle on the message thread.
juce::PluginDescription fixture (const juce::String& className);

// The fixture synth whose Expression follows controller 11 through its MIDI mapping.
juce::PluginDescription expressionSynth();

// The fixture synth whose edit controller is a separate object, with no MIDI mapping on either.
juce::PluginDescription twoPartSynth();

// Debian's ZamVerb (stereo in and out), a real third-party effect.
juce::PluginDescription zamVerb();

} // namespace tvr::test
