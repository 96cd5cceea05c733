#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** Copies the 17 values of the left channel onto the right one. */
void copyLeftToRight (juce::AudioProcessorValueTreeState& tree);
