#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace kx7
{
/** The type of the parameter tree's state, and the root of the saved block and of preset files. */
constexpr const char* stateType = "VeltraneEqualizer";

/** Writes the "VC2!" block: the tree's current values as one line of XML. */
void writeStateBlock (juce::AudioProcessorValueTreeState& tree, juce::MemoryBlock& destination);

/** Restores a block written by writeStateBlock; anything else (too short, another magic, a bad
    length, text that is not XML, another root) is ignored and changes nothing. */
void readStateBlock (juce::AudioProcessorValueTreeState& tree, const void* data, int sizeInBytes);
} // namespace kx7
