#include "TavroLuneProcessor.h"

// The VST3 wrapper's factory creates one processor per plug-in instance.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TavroLuneProcessor();
}
