#pragma once

#include "Outcome.h"

#include "model/ParameterCatalogue.h"

namespace kx7ctl
{
/** The parameter's own text for a value, with its unit: "-3.5 dB", "100 Hz", "10.1 kHz", "on". */
juce::String describeValue (const juce::RangedAudioParameter& parameter, const kx7::ParameterInfo& info, float value);

/** Reads a value typed for a parameter, as its text box takes it: a number in the parameter's own
    unit, optionally followed by that unit ("-3.5", "-3.5 dB", "100 Hz"); a frequency also in kHz,
    where the one step the panel shows with that text is meant ("10.1 kHz" is 10112 Hz); a switch as
    on/off, yes/no, true/false or 1/0.

    Anything the unit cannot be set to exactly is refused rather than rounded: the message names
    the nearest values it can take. */
Outcome parseValue (const juce::RangedAudioParameter& parameter, const kx7::ParameterInfo& info, const juce::String& text, float& value);

/** Reads a value as the parameter tree writes it into a preset file: a plain number in the
    value's own unit (Hz, dB, 0 or 1 for a switch). Values the unit cannot take are refused. */
Outcome parseStoredValue (const juce::RangedAudioParameter& parameter, const kx7::ParameterInfo& info, const juce::String& text, float& value);

/** Up to three of the candidates nearest to a name, nearest first; none if nothing is close. */
juce::StringArray nearestNames (const juce::String& name, const juce::StringArray& candidates);

/** The parameter IDs nearest to a name that is none (a channel control's stem gives its two IDs). */
juce::StringArray nearestParameterIds (const juce::String& name);

/** The one-line complaint about a name that is not a parameter, with the nearest IDs. */
juce::String unknownParameterMessage (const juce::String& name);
} // namespace kx7ctl
