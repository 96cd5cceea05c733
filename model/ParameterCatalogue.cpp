#include "ParameterCatalogue.h"

#include <algorithm>
#include <cmath>

namespace kx7
{
// The tables are the unit's own, irregular steps: data, not a formula.
const FrequencyTable loFrequencyTable { 20, 22, 24, 26, 28, 30, 33, 36, 39, 42, 46, 50, 54, 58, 63, 69, 75, 81, 88, 96, 100,
                                        108, 116, 124, 134, 144, 154, 166, 178, 192, 206, 222, 238, 256, 275, 296, 318, 342, 368, 395, 420 };

const FrequencyTable midFrequencyTable { 200, 222, 246, 272, 301, 334, 370, 410, 454, 503, 558, 618, 685, 759, 841, 931, 1032,
                                         1143, 1267, 1404, 1500, 1611, 1730, 1858, 1996, 2143, 2302, 2472, 2655, 2852, 3063, 3290,
                                         3533, 3794, 4075, 4377, 4701, 5049, 5422, 5823, 6200 };

const FrequencyTable hiFrequencyTable { 5000, 5225, 5460, 5706, 5963, 6231, 6511, 6804, 7111, 7430, 7765, 8114, 8479, 8861,
                                        9260, 9676, 10112, 10567, 11042, 11539, 12000, 12456, 12929, 13421, 13931, 14460, 15009,
                                        15580, 16172, 16786, 17424, 18086, 18774, 19487, 20228, 20996, 21794, 22622, 23482, 24374,
                                        25000 };

const FrequencyTable loCutFrequencyTable { 18, 20, 25, 30, 33, 36, 40, 44, 48, 52, 56, 60, 64, 68, 72, 76, 80, 84, 88, 92, 96,
                                           100, 104, 108, 112, 116, 120, 124, 128, 132, 136, 140, 144, 148, 152, 156, 160, 164, 172,
                                           176, 180 };

const FrequencyTable hiCutFrequencyTable { 8000, 8250, 8500, 8750, 9000, 9250, 9500, 9750, 10000, 10400, 10800, 11200, 11600,
                                           12000, 12500, 13000, 13500, 14000, 14500, 15000, 15500, 16000, 16500, 17000, 17500,
                                           18000, 18500, 19000, 19500, 20000, 21000, 22000, 23000, 24000, 26500, 28000, 30000,
                                           32000, 34000, 36000, 40000 };

float tableValueFromNormalised (const FrequencyTable& table, float proportion)
{
    const auto position = std::floor (proportion / 0.025f + 0.5f);

    // The framework clamps before calling; anything else (NaN included) still lands on an entry.
    if (! (position > 0.0f))
        return (float) table.front();

    return (float) table[(size_t) std::min ((int) std::min (position, (float) lastStep), lastStep)];
}

float tableNormalisedFromValue (const FrequencyTable& table, float value)
{
    // A stored value past the last entry means the last position; NaN and anything
    // below the first entry mean the first.
    if (std::isnan (value) || value < (float) table.front())
        return 0.0f;

    if (value >= (float) table.back())
        return 1.0f;

    const auto wholeHertz = (int) value;
    const auto position = std::lower_bound (table.begin(), table.end(), wholeHertz) - table.begin();
    return (float) ((25.0 * (double) position) / 1000.0);
}

float snapToWholeHertz (float rangeStart, float rangeEnd, float value)
{
    const auto rounded = std::floor (value - rangeStart + 0.5f) + rangeStart;

    if (! (rounded > rangeStart) || ! (rangeEnd > rangeStart))
        return rangeStart;

    return std::min (rounded, rangeEnd);
}

int tablePosition (const FrequencyTable& table, int value)
{
    const auto found = std::lower_bound (table.begin(), table.end(), value);

    if (found == table.end() || *found != value)
        return -1;

    return (int) (found - table.begin());
}

juce::String wholeHertzText (float value)
{
    return juce::String (value, 0, false);
}

juce::String kilohertzText (float value)
{
    // The number formatter rounds exact halves to even (8.25 would read 8.2); the panel reads
    // halves away from zero, so the tenths are rounded here first.
    const auto tenths = std::round ((double) (value / 1000.0f) * 10.0);
    return juce::String (tenths / 10.0, 1, false);
}

juce::NormalisableRange<float> makeFrequencyRange (const FrequencyTable& table)
{
    return { (float) table.front(),
             (float) table.back(),
             [&table] (float, float, float proportion)
             { return tableValueFromNormalised (table, proportion); },
             [&table] (float, float, float value)
             { return tableNormalisedFromValue (table, value); },
             [] (float start, float end, float value)
             { return snapToWholeHertz (start, end, value); } };
}

namespace
{
    enum class Kind
    {
        frequency,
        gain,
        toggle
    };

    struct CatalogueEntry
    {
        const char* id;
        const char* name;
        Kind kind;
        const FrequencyTable* table;
        float start, end, interval, defaultValue;
        const char* label;
        bool kilohertz;
    };

    // Layout order; the device index order is a different one (see DeviceIndexMap).
    const CatalogueEntry catalogue[] = {
        { "lo_left", "LO Left", Kind::frequency, &loFrequencyTable, 20, 420, 0, 100, "Hz", false },
        { "mid_left", "MID Left", Kind::frequency, &midFrequencyTable, 200, 6200, 0, 100, "Hz", false },
        { "hi_left", "HI Left", Kind::frequency, &hiFrequencyTable, 5000, 25000, 0, 10000, "kHz", true },
        { "lo_right", "LO Right", Kind::frequency, &loFrequencyTable, 20, 420, 0, 100, "Hz", false },
        { "mid_right", "MID Right", Kind::frequency, &midFrequencyTable, 200, 6200, 0, 100, "Hz", false },
        { "hi_right", "HI Right", Kind::frequency, &hiFrequencyTable, 5000, 25000, 0, 10000, "kHz", true },
        { "gain_lo_left", "Gain LO Left", Kind::gain, nullptr, -10, 10, 0.5f, 0, "", false },
        { "gain_mid_left", "Gain MID Left", Kind::gain, nullptr, -10, 10, 0.5f, 0, "", false },
        { "gain_hi_left", "Gain HI Left", Kind::gain, nullptr, -10, 10, 0.5f, 0, "", false },
        { "gain_lo_right", "Gain LO Right", Kind::gain, nullptr, -10, 10, 0.5f, 0, "", false },
        { "gain_mid_right", "Gain MID Right", Kind::gain, nullptr, -10, 10, 0.5f, 0, "", false },
        { "gain_hi_right", "Gain HI Right", Kind::gain, nullptr, -10, 10, 0.5f, 0, "", false },
        { "lo_cut_left", "LO CUT Left", Kind::frequency, &loCutFrequencyTable, 18, 180, 0, 100, "Hz", false },
        { "hi_cut_left", "HI CUT Left", Kind::frequency, &hiCutFrequencyTable, 8000, 40000, 0, 8000, "Hz", true },
        { "lo_cut_right", "LO CUT Right", Kind::frequency, &loCutFrequencyTable, 18, 180, 0, 100, "Hz", false },
        { "hi_cut_right", "HI CUT Right", Kind::frequency, &hiCutFrequencyTable, 8000, 40000, 0, 8000, "Hz", true },
        { "gain_input_left", "Input Gain Left", Kind::gain, nullptr, -20, 20, 1, 0, "", false },
        { "gain_output_left", "Output Gain Left", Kind::gain, nullptr, -20, 20, 1, 0, "", false },
        { "gain_input_right", "Input Gain Right", Kind::gain, nullptr, -20, 20, 1, 0, "", false },
        { "gain_output_right", "Output Gain Right", Kind::gain, nullptr, -20, 20, 1, 0, "", false },
        { "in_button_left", "Input Button Left", Kind::toggle, nullptr, 0, 1, 0, 0, "", false },
        { "ins_button_left", "Ins Button Left", Kind::toggle, nullptr, 0, 1, 0, 0, "", false },
        { "lo_switch_left", "LO Switch Left", Kind::toggle, nullptr, 0, 1, 0, 0, "", false },
        { "mid_switch_left", "MID Switch Left", Kind::toggle, nullptr, 0, 1, 0, 0, "", false },
        { "hi_switch_left", "HI Switch Left", Kind::toggle, nullptr, 0, 1, 0, 0, "", false },
        { "lo_cut_switch_left", "LO CUT Switch Left", Kind::toggle, nullptr, 0, 1, 0, 0, "", false },
        { "hi_cut_switch_left", "HI CUT Switch Left", Kind::toggle, nullptr, 0, 1, 0, 0, "", false },
        { "in_button_right", "Input Button Right", Kind::toggle, nullptr, 0, 1, 0, 0, "", false },
        { "ins_button_right", "Ins Button Right", Kind::toggle, nullptr, 0, 1, 0, 0, "", false },
        { "lo_switch_right", "LO Switch Right", Kind::toggle, nullptr, 0, 1, 0, 0, "", false },
        { "mid_switch_right", "MID Switch Right", Kind::toggle, nullptr, 0, 1, 0, 0, "", false },
        { "hi_switch_right", "HI Switch Right", Kind::toggle, nullptr, 0, 1, 0, 0, "", false },
        { "lo_cut_switch_right", "LO CUT Switch Right", Kind::toggle, nullptr, 0, 1, 0, 0, "", false },
        { "hi_cut_switch_right", "HI CUT Switch Right", Kind::toggle, nullptr, 0, 1, 0, 0, "", false },
        { "dual_mono_button", "Dual Mono Button", Kind::toggle, nullptr, 0, 1, 0, 1, "", false },
        { "stereo_button", "Stereo Button", Kind::toggle, nullptr, 0, 1, 0, 0, "", false },
        { "mid_side_button", "Mid Side Button", Kind::toggle, nullptr, 0, 1, 0, 0, "", false },
    };

    std::unique_ptr<juce::RangedAudioParameter> makeParameter (const CatalogueEntry& entry)
    {
        const juce::ParameterID id { entry.id, 0 };

        if (entry.kind == Kind::toggle)
            return std::make_unique<juce::AudioParameterBool> (id, entry.name, entry.defaultValue > 0.5f);

        auto attributes = juce::AudioParameterFloatAttributes().withLabel (entry.label);

        if (entry.kind == Kind::gain)
            return std::make_unique<juce::AudioParameterFloat> (id,
                                                                entry.name,
                                                                juce::NormalisableRange<float> (entry.start, entry.end, entry.interval),
                                                                entry.defaultValue,
                                                                attributes);

        attributes = attributes.withStringFromValueFunction ([kilohertz = entry.kilohertz] (float value, int)
                                                             { return kilohertz ? kilohertzText (value) : wholeHertzText (value); });

        return std::make_unique<juce::AudioParameterFloat> (id, entry.name, makeFrequencyRange (*entry.table), entry.defaultValue, attributes);
    }
} // namespace

const juce::StringArray& parameterIds()
{
    static const juce::StringArray ids = []
    {
        juce::StringArray result;

        for (const auto& entry : catalogue)
            result.add (entry.id);

        return result;
    }();

    return ids;
}
} // namespace kx7

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> parameters;

    for (const auto& entry : kx7::catalogue)
        parameters.push_back (kx7::makeParameter (entry));

    return { parameters.begin(), parameters.end() };
}
