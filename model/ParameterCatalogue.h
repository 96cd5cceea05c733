#pragma once

#include "device/WireFormat.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <array>

namespace kx7
{
/** One of the unit's frequency tables: 41 whole-hertz entries, strictly increasing. */
using FrequencyTable = std::array<int, 41>;

constexpr int numSteps = wire::numSteps;
constexpr int lastStep = wire::lastStep;

extern const FrequencyTable loFrequencyTable;
extern const FrequencyTable midFrequencyTable;
extern const FrequencyTable hiFrequencyTable;
extern const FrequencyTable loCutFrequencyTable;
extern const FrequencyTable hiCutFrequencyTable;

enum class ParameterKind
{
    frequency,
    gain,
    toggle
};

/** What a parameter belongs to: one of the two channels, or the unit as a whole. */
enum class ParameterGroup
{
    left,
    right,

    /** The unit's one stereo-mode selector, a parameter per mode; neither channel's. */
    stereoMode
};

/** How a frequency parameter shows its value; gains and switches use the framework's text. */
enum class ValueText
{
    framework,
    wholeHertz,
    kilohertz
};

/** One row of the catalogue: everything the program knows about one of the unit's controls. */
struct ParameterInfo
{
    const char* id;
    const char* name;
    ParameterKind kind;

    /** The steps of a frequency parameter; nullptr for gains and switches. */
    const FrequencyTable* table;

    /** A gain's range and step; a frequency parameter's range is its table's first to last entry. */
    float minimum, maximum, interval;

    /** As declared; a frequency parameter starts at the table entry this maps to. */
    float defaultValue;
    const char* label;
    ValueText text;

    /** The unit's number for this control: on the wire, and its byte in the full-state report. */
    int deviceIndex;

    ParameterGroup group;

    /** Where the control stands in a channel preset (0 to 16), or -1 for a parameter that no
        channel preset holds. */
    int presetSlot;

    juce::NormalisableRange<float> makeRange() const;
};

/** The unit's parameters in the order of the parameter layout. */
const std::array<ParameterInfo, wire::numParameters>& catalogue();

/** The catalogue row of a parameter ID (exact, case-sensitive), or nullptr. */
const ParameterInfo* findParameter (const juce::String& parameterId);

/** The unit of a parameter's value as the tree and the preset files hold it: "dB", "Hz" (also for
    the frequencies shown in kHz), or nothing for a switch. */
juce::String valueUnitOf (const ParameterInfo& info);

/** The unit a parameter's text is written in, as the desktop's knobs, kx7ctl and the network
    remote show it: "dB", "Hz", "kHz" (for a frequency written in kilohertz, whatever its label),
    or nothing for a switch. */
juce::String shownUnitOf (const ParameterInfo& info);

/** The parameter IDs in the order of the parameter layout. */
const juce::StringArray& parameterIds();

/** Normalised value (0 to 1) to the nearest table entry; a value exactly halfway goes up. */
float tableValueFromNormalised (const FrequencyTable& table, float proportion);

/** Frequency to the normalised position of the first entry not below its whole part.
    Values past the last entry give 1, values below the first entry or NaN give 0. */
float tableNormalisedFromValue (const FrequencyTable& table, float value);

/** Rounds to whole hertz above the range start, halves up, and keeps the result in the range. */
float snapToWholeHertz (float rangeStart, float rangeEnd, float value);

/** Position of the entry equal to value in the table, or -1 when it is not an entry. */
int tablePosition (const FrequencyTable& table, int value);

juce::String wholeHertzText (float value);
juce::String kilohertzText (float value);

/** The range of a frequency parameter: the table's first to last entry, stepping through the table. */
juce::NormalisableRange<float> makeFrequencyRange (const FrequencyTable& table);
} // namespace kx7

/** Builds the parameters of the unit, in layout order. */
juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();
