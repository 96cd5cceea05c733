#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

namespace kx7
{
/** The type of the parameter tree's state, and the root of the saved block and of preset files. */
constexpr const char* stateType = "VeltraneEqualizer";

/** The root's attribute that holds a plug-in instance's unit, by serial number. A reader that
    does not know it keeps it as a property of the tree's root, where nothing looks. */
constexpr const char* boundUnitAttribute = "boundUnit";

/** Writes the "VC2!" block: the tree's current values as one line of XML, and the unit the
    values belong to if one is given. */
void writeStateBlock (juce::AudioProcessorValueTreeState& tree, juce::MemoryBlock& destination,
                      const juce::String& boundUnit = {});

/** Restores a block written by writeStateBlock; anything else (too short, another magic, a bad
    length, text that is not XML, another root) is ignored and changes nothing. Returns whether
    the block was read; boundUnit, if given, receives the unit it names (empty for none, and for
    a serial number no unit could have). */
bool readStateBlock (juce::AudioProcessorValueTreeState& tree, const void* data, int sizeInBytes,
                     juce::String* boundUnit = nullptr);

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
