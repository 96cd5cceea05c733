#include "ParameterCatalogue.h"

#include "ChannelParameters.h"

#include <algorithm>
#include <cmath>
#include <string>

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
    /** One control of a channel: a catalogue row without its channel. */
    struct ChannelRow
    {
        const char* stem;
        const char* name;
        ParameterKind kind;
        const FrequencyTable* table;
        float minimum, maximum, interval, defaultValue;
        const char* label;
        ValueText text;

        /** The index within a channel, which is the left channel's device index; the right
            channel's starts at wire::firstRightChannelIndex. */
        int deviceIndex;
        int presetSlot;
    };

    constexpr ChannelRow frequency (const char* stem, const char* name, const FrequencyTable& table, float defaultValue,
                                    const char* label, ValueText text, int deviceIndex, int presetSlot)
    {
        return { stem, name, ParameterKind::frequency, &table, 0, 0, 0, defaultValue, label, text, deviceIndex, presetSlot };
    }

    constexpr ChannelRow gain (const char* stem, const char* name, float limit, float interval, int deviceIndex, int presetSlot)
    {
        return { stem, name, ParameterKind::gain, nullptr, -limit, limit, interval, 0, "", ValueText::framework, deviceIndex, presetSlot };
    }

    constexpr ChannelRow toggle (const char* stem, const char* name, int deviceIndex, int presetSlot)
    {
        return { stem, name, ParameterKind::toggle, nullptr, 0, 1, 0, 0, "", ValueText::framework, deviceIndex, presetSlot };
    }

    constexpr auto hz = ValueText::wholeHertz;
    constexpr auto khz = ValueText::kilohertz;

    // The 17 controls of one channel, in layout order. The device index is the unit's own
    // numbering of the left channel (0 to 16); the preset slot is where a channel preset keeps the
    // control.
    // clang-format off
    constexpr std::array<ChannelRow, numChannelParameters> channelRows { {
        //         stem             name             table                 default  label  text index slot
        frequency ("lo",            "LO",            loFrequencyTable,     100,     "Hz",  hz,  0,    8),
        frequency ("mid",           "MID",           midFrequencyTable,    100,     "Hz",  hz,  1,    9),
        frequency ("hi",            "HI",            hiFrequencyTable,     10000,   "kHz", khz, 2,    6),
        //    stem             name             +/- range step index slot
        gain ("gain_lo",       "Gain LO",       10,  0.5f, 3,    2),
        gain ("gain_mid",      "Gain MID",      10,  0.5f, 4,    3),
        gain ("gain_hi",       "Gain HI",       10,  0.5f, 5,    0),
        frequency ("lo_cut",        "LO CUT",        loCutFrequencyTable,  100,     "Hz",  hz,  8,    7),
        frequency ("hi_cut",        "HI CUT",        hiCutFrequencyTable,  8000,    "Hz",  khz, 9,    5),
        gain ("gain_input",    "Input Gain",    20,  1,    6,    1),
        gain ("gain_output",   "Output Gain",   20,  1,    7,    4),
        //      stem             name             index slot
        toggle ("in_button",     "Input Button",  10,   10),
        toggle ("ins_button",    "Ins Button",    11,   11),
        toggle ("lo_switch",     "LO Switch",     12,   12),
        toggle ("mid_switch",    "MID Switch",    13,   13),
        toggle ("hi_switch",     "HI Switch",     14,   14),
        toggle ("lo_cut_switch", "LO CUT Switch", 15,   15),
        toggle ("hi_cut_switch", "HI CUT Switch", 16,   16),
    } };

    // The layout takes a channel's rows in these runs, each run for the left channel and then the
    // right: the three frequencies, the three band gains, the two cuts, the two level gains and
    // the seven switches. Hosts and saved sessions know the parameters by this order.
    constexpr std::array<int, 5> layoutRuns { 3, 3, 2, 2, 7 };

    // The parameters of the unit as a whole come last, in layout order. The stereo modes are in
    // their selector's order (dual mono, stereo, mid/side), which is their order on the wire.
    constexpr auto mode = ParameterGroup::stereoMode;
    constexpr auto firstMode = wire::firstStereoModeIndex;

    constexpr std::array<ParameterInfo, 3> unitRows { {
        //  id                  name                kind                   table    min max step default label text           index          group slot
        { "dual_mono_button", "Dual Mono Button", ParameterKind::toggle, nullptr, 0,  1,  0,   1,      "",   ValueText::framework, firstMode,     mode, -1 },
        { "stereo_button",    "Stereo Button",    ParameterKind::toggle, nullptr, 0,  1,  0,   0,      "",   ValueText::framework, firstMode + 1, mode, -1 },
        { "mid_side_button",  "Mid Side Button",  ParameterKind::toggle, nullptr, 0,  1,  0,   0,      "",   ValueText::framework, firstMode + 2, mode, -1 },
    } };
    // clang-format on

    static_assert (2 * numChannelParameters + (int) unitRows.size() == wire::numParameters,
                   "a row for every parameter on the wire");

    constexpr bool modesMatchTheSelector()
    {
        int modes = 0;

        for (const auto& row : unitRows)
            if (row.group == ParameterGroup::stereoMode && row.deviceIndex != wire::firstStereoModeIndex + modes++)
                return false;

        return modes == wire::numStereoModes;
    }

    static_assert (modesMatchTheSelector(), "a row for every mode of the selector, in its order on the wire");

    /** The rows, made once; the channels' IDs and names are kept here for the rows to point at. */
    struct Catalogue
    {
        Catalogue()
        {
            struct Channel
            {
                const char* idSuffix;
                const char* nameSuffix;
                int firstIndex;
                ParameterGroup group;
            };

            const Channel channels[] { { leftChannel, "Left", wire::firstLeftChannelIndex, ParameterGroup::left },
                                       { rightChannel, "Right", wire::firstRightChannelIndex, ParameterGroup::right } };
            size_t next = 0, firstOfRun = 0;

            for (const auto runLength : layoutRuns)
            {
                for (const auto& channel : channels)
                {
                    for (auto k = firstOfRun; k < firstOfRun + (size_t) runLength; ++k)
                    {
                        const auto& row = channelRows[k];
                        ids[next] = channelParameterId (row.stem, channel.idSuffix).toStdString();
                        names[next] = std::string (row.name) + " " + channel.nameSuffix;
                        rows[next] = { ids[next].c_str(), names[next].c_str(), row.kind, row.table, row.minimum, row.maximum,
                                       row.interval, row.defaultValue, row.label, row.text,
                                       channel.firstIndex + row.deviceIndex, channel.group, row.presetSlot };
                        ++next;
                    }
                }

                firstOfRun += (size_t) runLength;
            }

            jassert (firstOfRun == channelRows.size());

            for (const auto& row : unitRows)
                rows[next++] = row;
        }

        std::array<std::string, wire::numParameters> ids, names;
        std::array<ParameterInfo, wire::numParameters> rows {};
    };

    const Catalogue& theCatalogue()
    {
        static const Catalogue instance;
        return instance;
    }

    std::unique_ptr<juce::RangedAudioParameter> makeParameter (const ParameterInfo& info)
    {
        const juce::ParameterID id { info.id, 0 };

        if (info.kind == ParameterKind::toggle)
            return std::make_unique<juce::AudioParameterBool> (id, info.name, info.defaultValue > 0.5f);

        auto attributes = juce::AudioParameterFloatAttributes().withLabel (info.label);

        if (info.text != ValueText::framework)
            attributes = attributes.withStringFromValueFunction ([kilohertz = info.text == ValueText::kilohertz] (float value, int)
                                                                 { return kilohertz ? kilohertzText (value) : wholeHertzText (value); });

        return std::make_unique<juce::AudioParameterFloat> (id, info.name, info.makeRange(), info.defaultValue, attributes);
    }
} // namespace

juce::NormalisableRange<float> ParameterInfo::makeRange() const
{
    if (table != nullptr)
        return makeFrequencyRange (*table);

    return { minimum, maximum, interval };
}

const std::array<ParameterInfo, wire::numParameters>& catalogue()
{
    return theCatalogue().rows;
}

const ParameterInfo* findParameter (const juce::String& parameterId)
{
    for (const auto& row : catalogue())
        if (parameterId == row.id)
            return &row;

    return nullptr;
}

juce::String valueUnitOf (const ParameterInfo& info)
{
    switch (info.kind)
    {
        case ParameterKind::gain:
            return "dB";
        case ParameterKind::frequency:
            return "Hz";
        case ParameterKind::toggle:
            break;
    }

    return {};
}

juce::String shownUnitOf (const ParameterInfo& info)
{
    return info.text == ValueText::kilohertz ? juce::String ("kHz") : valueUnitOf (info);
}

const juce::StringArray& parameterIds()
{
    static const juce::StringArray ids = []
    {
        juce::StringArray result;

        for (const auto& row : catalogue())
            result.add (row.id);

        return result;
    }();

    return ids;
}
} // namespace kx7

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    std::vector<std::unique_ptr<juce::RangedAudioParameter>> parameters;

    for (const auto& row : kx7::catalogue())
        parameters.push_back (kx7::makeParameter (row));

    return { parameters.begin(), parameters.end() };
}
