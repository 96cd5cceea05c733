#pragma once

#include "BoundedXml.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <optional>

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
    length, text that is not XML, another root) is ignored and changes nothing. Of a block that
    is read, the tree takes the parameters' values only, each as valueFromStoredText gives it:
    other attributes and children are dropped, so that the block saved next is as small as any
    written here and always reads back. Returns whether the block was read; boundUnit, if given,
    receives the unit it names (empty for none, and for a serial number no unit could have). */
bool readStateBlock (juce::AudioProcessorValueTreeState& tree, const void* data, int sizeInBytes,
                     juce::String* boundUnit = nullptr);

/** Whether text is a plain decimal number as values are saved: an optional sign, digits with an
    optional fraction, an optional exponent, and nothing else ("nan", "inf", "0x10", " 1" and
    "3dB" are not). */
bool isStoredNumber (const juce::String& text);

/** The value that saved text holds, once trimmed: nothing for text that is not a stored number,
    or a number past a float's range. */
std::optional<float> storedNumber (const juce::String& text);

/** The value a parameter takes from saved text, a session's or a preset's: the stored number
    limited to the parameter's range and steps, or the parameter's default for text that is not
    one (empty, "nan", "inf", "junk", past a float's range). */
float valueFromStoredText (const juce::RangedAudioParameter& parameter, const juce::String& text);
} // namespace kx7
