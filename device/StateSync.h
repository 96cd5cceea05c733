#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <vector>

/** Brings a full-state snapshot (the 37 raw steps of device indices 0 to 36) into the tree.
    Only parameters whose value differs are changed; anything but 37 bytes changes nothing, and
    a step past 40 leaves its parameter as it is. */
void applyStateSnapshot (const std::vector<juce::uint8>& snapshot, juce::AudioProcessorValueTreeState& tree);

/** Copies the 17 values of the left channel onto the right one. */
void copyLeftToRight (juce::AudioProcessorValueTreeState& tree);
