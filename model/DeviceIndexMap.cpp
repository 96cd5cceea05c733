#include "DeviceIndexMap.h"

#include <cmath>
#include <unordered_map>

namespace kx7
{
namespace
{
    const char* const indexTable[numDeviceParameters] = {
        "lo_left", "mid_left", "hi_left", "gain_lo_left", "gain_mid_left", "gain_hi_left", "gain_input_left",
        "gain_output_left", "lo_cut_left", "hi_cut_left", "in_button_left", "ins_button_left", "lo_switch_left",
        "mid_switch_left", "hi_switch_left", "lo_cut_switch_left", "hi_cut_switch_left",
        "lo_right", "mid_right", "hi_right", "gain_lo_right", "gain_mid_right", "gain_hi_right", "gain_input_right",
        "gain_output_right", "lo_cut_right", "hi_cut_right", "in_button_right", "ins_button_right", "lo_switch_right",
        "mid_switch_right", "hi_switch_right", "lo_cut_switch_right", "hi_cut_switch_right",
        "dual_mono_button", "stereo_button", "mid_side_button"
    };

    const FrequencyTable* const tableOfChannelIndex[17] = {
        &loFrequencyTable, &midFrequencyTable, &hiFrequencyTable, nullptr, nullptr, nullptr, nullptr, nullptr,
        &loCutFrequencyTable, &hiCutFrequencyTable, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr
    };

    // Built on first use from a function-local static, which the language makes thread-safe;
    // lookups only ever call find, so nothing is inserted after construction.
    const std::unordered_map<juce::String, int>& indexMap()
    {
        static const std::unordered_map<juce::String, int> map = []
        {
            std::unordered_map<juce::String, int> result;

            for (int i = 0; i < numDeviceParameters; ++i)
                result.emplace (indexTable[i], i);

            return result;
        }();

        return map;
    }

    // Warm the map before main, with the other constant tables.
    [[maybe_unused]] const auto& warmIndexMap = indexMap();
} // namespace

juce::String parameterIdForIndex (int deviceIndex)
{
    if (deviceIndex < 0 || deviceIndex >= numDeviceParameters)
        return {};

    return indexTable[deviceIndex];
}

int indexForParameterId (const juce::String& parameterId)
{
    const auto& map = indexMap();
    const auto found = map.find (parameterId);
    return found == map.end() ? -1 : found->second;
}

const FrequencyTable* frequencyTableForIndex (int deviceIndex)
{
    if (deviceIndex < 0 || deviceIndex >= 34)
        return nullptr;

    return tableOfChannelIndex[deviceIndex % 17];
}

float stepToValue (float inputStart, float inputEnd, float rangeStart, float rangeEnd, float rawStep, int deviceIndex)
{
    if (const auto* table = frequencyTableForIndex (deviceIndex))
    {
        if (! (rawStep >= 1.0f))
            return (float) table->front();

        if (rawStep >= (float) lastStep)
            return (float) table->back();

        return (float) (*table)[(size_t) (int) rawStep];
    }

    return (rawStep - inputStart) * (rangeEnd - rangeStart) / (inputEnd - inputStart) + rangeStart;
}

int valueToStep (const juce::String& parameterId, float value, float rangeStart, float rangeEnd)
{
    if (const auto* table = frequencyTableForIndex (indexForParameterId (parameterId)))
    {
        if (! (std::abs (value) < 2.0e9f))
            return 0;

        return juce::jmax (0, tablePosition (*table, (int) value));
    }

    const auto step = ((value - rangeStart) * 40.0f) / (rangeEnd - rangeStart) + 0.0f;

    // The unit takes steps 0 to 40; a value outside the range must not wrap on the wire.
    if (! (step > 0.0f))
        return 0;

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
