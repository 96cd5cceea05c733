#pragma once

#include "ParameterCatalogue.h"

namespace kx7
{
/** Device indices 0 to wire::numParameters - 1 are the unit's parameters; other indices carry
    other messages. */

/** The catalogue row of a device index, or nullptr for an index that is not a parameter. */
const ParameterInfo* parameterAtIndex (int deviceIndex);

/** The device indices of the stereo-mode selector's modes, in the selector's order. */
const std::vector<int>& stereoModeIndices();

/** True for the device index of one of the stereo-mode selector's modes. */
bool isStereoModeIndex (int deviceIndex);

/** The parameter ID of a device index, or an empty string for an index that is not a parameter. */
juce::String parameterIdForIndex (int deviceIndex);

/** The device index of a parameter ID (exact, case-sensitive), or -1 for an unknown ID. */
int indexForParameterId (const juce::String& parameterId);

/** The frequency table behind a device index, or nullptr for a linear index. */
const FrequencyTable* frequencyTableForIndex (int deviceIndex);

/** Raw step to parameter value. Table indices read the table entry (steps past the end read the
    last entry, negative or NaN steps the first); other indices scale linearly over the range. */
float stepToValue (float inputStart, float inputEnd, float rangeStart, float rangeEnd, float rawStep, int deviceIndex);

/** Parameter value to raw step, taking a linear parameter's range from the tree.
    A frequency that is not a table entry gives step 0. */
int valueToStep (const juce::String& parameterId, float value, juce::AudioProcessorValueTreeState& tree);

/** The same for callers that already hold the parameter's range. */
int valueToStep (const juce::String& parameterId, float value, float rangeStart, float rangeEnd);

/** The same by device index: no lookup by name, no allocation, so any thread may call it. */
int valueToStepAtIndex (int deviceIndex, float value, float rangeStart, float rangeEnd) noexcept;
} // namespace kx7
