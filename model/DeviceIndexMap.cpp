/*
 * Converts between device indices, parameter IDs, raw steps and parameter values. One table,
 * filled from the catalogue, answers the lookups by index, and the row it yields decides how a
 * value is converted: through a frequency table if the row has one, otherwise linearly over the
 * range the caller passes. The overloads of valueToStep that take an ID find the index or range
 * first, then end in valueToStepAtIndex.
 */
#include "DeviceIndexMap.h"

#include <cmath>

namespace kx7
{
namespace
{
    // The catalogue by device index, built once on first use (a function-local static, which the
    // language makes thread-safe); lookups only ever read.
    struct IndexTables
    {
        std::array<const ParameterInfo*, wire::numParameters> byIndex {};

        // The catalogue keeps the modes in the selector's order.
        std::vector<int> stereoModes;

        IndexTables()
        {
            for (const auto& row : catalogue())
            {
                jassert (row.deviceIndex >= 0 && row.deviceIndex < wire::numParameters && byIndex[(size_t) row.deviceIndex] == nullptr);
                // Points into the catalogue's own rows, which must therefore stay in place as long
                // as these tables are used.
                byIndex[(size_t) row.deviceIndex] = &row;

                if (row.group == ParameterGroup::stereoMode)
                    stereoModes.push_back (row.deviceIndex);
            }
        }
    };

    const IndexTables& indexTables()
    {
        static const IndexTables tables;
        return tables;
    }

    // Warm the tables before main, with the other constant tables.
    [[maybe_unused]] const auto& warmIndexTables = indexTables();
} // namespace

const ParameterInfo* parameterAtIndex (int deviceIndex)
{
    // The -1 that indexForParameterId gives for an unknown ID ends here too, so the lookups can be
    // chained.
    if (deviceIndex < 0 || deviceIndex >= wire::numParameters)
        return nullptr;

    return indexTables().byIndex[(size_t) deviceIndex];
}

const std::vector<int>& stereoModeIndices()
{
    return indexTables().stereoModes;
}

bool isStereoModeIndex (int deviceIndex)
{
    const auto* row = parameterAtIndex (deviceIndex);
    return row != nullptr && row->group == ParameterGroup::stereoMode;
}

juce::String parameterIdForIndex (int deviceIndex)
{
    const auto* row = parameterAtIndex (deviceIndex);
    return row != nullptr ? juce::String (row->id) : juce::String();
}

int indexForParameterId (const juce::String& parameterId)
{
    const auto* row = findParameter (parameterId);
    return row != nullptr ? row->deviceIndex : -1;
}

const FrequencyTable* frequencyTableForIndex (int deviceIndex)
{
    const auto* row = parameterAtIndex (deviceIndex);
    return row != nullptr ? row->table : nullptr;
}

float stepToValue (float inputStart, float inputEnd, float rangeStart, float rangeEnd, float rawStep, int deviceIndex)
{
    if (const auto* table = frequencyTableForIndex (deviceIndex))
    {
        // Written as a negation so that NaN, which fails every comparison, also takes the first
        // entry and never reaches the cast below.
        if (! (rawStep >= 1.0f))
            return (float) table->front();

        if (rawStep >= (float) lastStep)
            return (float) table->back();

        return (float) (*table)[(size_t) (int) rawStep];
    }

    // Not clamped: step 10 of 0 to 40 over -10 to 10 gives 10 * 20 / 40 - 10 = -5.
    return (rawStep - inputStart) * (rangeEnd - rangeStart) / (inputEnd - inputStart) + rangeStart;
}

int valueToStep (const juce::String& parameterId, float value, float rangeStart, float rangeEnd)
{
    return valueToStepAtIndex (indexForParameterId (parameterId), value, rangeStart, rangeEnd);
}

int valueToStepAtIndex (int deviceIndex, float value, float rangeStart, float rangeEnd) noexcept
{
    if (const auto* table = frequencyTableForIndex (deviceIndex))
    {
        // NaN, infinities and values too large for an int stop here, because casting them would be
        // undefined.
        if (! (std::abs (value) < 2.0e9f))
            return 0;

        return juce::jmax (0, tablePosition (*table, (int) value));
    }

    // The inverse of stepToValue: -5 in -10 to 10 gives 5 * 40 / 20 = 10.
    const auto step = ((value - rangeStart) * 40.0f) / (rangeEnd - rangeStart) + 0.0f;

    // The unit takes steps 0 to 40; a value outside the range must not wrap on the wire.
    if (! (step > 0.0f))
        return 0;

    // Limited before the cast, which drops any fraction: 10.9 becomes 10.
    return (int) juce::jmin (step, (float) lastStep);
}

int valueToStep (const juce::String& parameterId, float value, juce::AudioProcessorValueTreeState& tree)
{
    auto* parameter = tree.getParameter (parameterId);

    if (parameter == nullptr)
        return 0;

    const auto& range = parameter->getNormalisableRange();
    return valueToStep (parameterId, value, range.start, range.end);
}
} // namespace kx7
