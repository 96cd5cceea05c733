#include "model/AudioPluginAudioProcessor.h"

// JUCE's VST3 and LV2 clients ask for a new processor here, for every instance a host makes and
// for every scan. The processor is the same one the standalone program holds.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new AudioPluginAudioProcessor();
}
