#include "PluginFace.h"

#include "model/AudioPluginAudioProcessor.h"

// JUCE's VST3 and LV2 clients ask for a new processor here, for every instance a host makes and
// for every scan: the program's processor, shown through a plug-in's face.
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new AudioPluginAudioProcessor (std::make_unique<kx7::PluginFace>());
}
