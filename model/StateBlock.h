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

/** Whether the bytes are UTF-8 in the strict sense: every sequence complete, in its shortest
    form, no surrogates, nothing past U+10FFFF. The framework's own check lets overlong forms
    through, and a string that holds one overruns its buffer the next time it is copied. */
bool isWellFormedUtf8 (const void* data, size_t size);

/** Whether text is XML of the plain kind this program writes, safe to hand to the framework's
    XML reader: no document type declaration (its entities can expand without bound or read other
    files) and no processing instruction but the one at the start (the reader loops for ever on
    "<a>x<?p?>y</a>", an instruction inside an element followed by text). */
bool isPlainXmlText (const juce::String& text);
} // namespace kx7
