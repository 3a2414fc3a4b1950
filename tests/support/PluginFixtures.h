#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace tvr::test
{

// Class names of the fixture plug-ins in the project's own fixture bundle.
extern const char* const synthName;
extern const char* const noBusName;

// The description of a fixture class, scanned once from the fixture bundle on the message thread.
juce::PluginDescription fixture (const juce::String& className);

// Every class of the fixture bundle, in the bundle's order.
juce::Array<juce::PluginDescription> allFixtures();

// The fixture synth whose Expression follows controller 11 through its MIDI mapping.
juce::PluginDescription expressionSynth();

// The fixture synth whose edit controller is a separate object, with no MIDI mapping on either.
juce::PluginDescription twoPartSynth();

// A silent synth whose parameters are flagged hidden, read-only, or both; and the same synth in two
// parts, its edit controller a class of its own.
juce::PluginDescription hiddenParametersSynth();
juce::PluginDescription twoPartHiddenParametersSynth();

// The set-up probes of TvrSetupProbe.vst3 (their records: SetupProbe.h).
juce::PluginDescription setupProbeSynth();
juce::PluginDescription setupProbeEffect();

// Their synth and effect whose output bus switches between two and four channels when their
// "Outputs" parameter changes, by asking the host for a restart.
juce::PluginDescription busSwitchSynth();
juce::PluginDescription busSwitchEffect();

// Debian's ZamVerb (stereo in and out), a real third-party effect.
juce::PluginDescription zamVerb();

// Debian's ZamComp, a real third-party compressor whose edit controller is a class of its own and
// which reports read-only output parameters.
juce::PluginDescription zamComp();

} // namespace tvr::test
