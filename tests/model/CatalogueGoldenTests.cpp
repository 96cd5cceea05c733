// The catalogue checked entry by entry against a copy of the unit's tables written out here,
// independently of the program's own: a typo in any row or table position shows up as a failure.

#include "model/ChannelParameters.h"
#include "model/DeviceIndexMap.h"
#include "model/ParameterCatalogue.h"
#include "support/ParameterTree.h"

#include <gtest/gtest.h>

namespace
{
namespace golden
{
    // clang-format off
    const std::array<int, 41> loFrequencyTable { 20, 22, 24, 26, 28, 30, 33, 36, 39, 42, 46, 50, 54, 58, 63, 69, 75, 81, 88, 96, 100, 108, 116, 124, 134, 144, 154, 166, 178, 192, 206, 222, 238, 256, 275, 296, 318, 342, 368, 395, 420 };
    // Position 17 holds 1143, the sample value of the two mid rows below, and position 20 holds
    // 1500, which the halfway point of the knob has to give.
    const std::array<int, 41> midFrequencyTable { 200, 222, 246, 272, 301, 334, 370, 410, 454, 503, 558, 618, 685, 759, 841, 931, 1032, 1143, 1267, 1404, 1500, 1611, 1730, 1858, 1996, 2143, 2302, 2472, 2655, 2852, 3063, 3290, 3533, 3794, 4075, 4377, 4701, 5049, 5422, 5823, 6200 };
    // There is no entry of 10000: 9676 stands at position 15 and 10112 at position 16. The two hi
    // rows declare 10000 as their default, so their knobs start on 10112.
    const std::array<int, 41> hiFrequencyTable { 5000, 5225, 5460, 5706, 5963, 6231, 6511, 6804, 7111, 7430, 7765, 8114, 8479, 8861, 9260, 9676, 10112, 10567, 11042, 11539, 12000, 12456, 12929, 13421, 13931, 14460, 15009, 15580, 16172, 16786, 17424, 18086, 18774, 19487, 20228, 20996, 21794, 22622, 23482, 24374, 25000 };
    // The spacing is uneven, so an entry cannot be worked out from its position: 164 at position
    // 37 is followed by 172 at 38, a gap of 8 where the gaps on either side are 4.
    const std::array<int, 41> loCutFrequencyTable { 18, 20, 25, 30, 33, 36, 40, 44, 48, 52, 56, 60, 64, 68, 72, 76, 80, 84, 88, 92, 96, 100, 104, 108, 112, 116, 120, 124, 128, 132, 136, 140, 144, 148, 152, 156, 160, 164, 172, 176, 180 };
    // The gaps run from 250 at the bottom to 4000 before the last entry, so an entry left out
    // shifts the ones after it and shows as wrong values from there on.
    const std::array<int, 41> hiCutFrequencyTable { 8000, 8250, 8500, 8750, 9000, 9250, 9500, 9750, 10000, 10400, 10800, 11200, 11600, 12000, 12500, 13000, 13500, 14000, 14500, 15000, 15500, 16000, 16500, 17000, 17500, 18000, 18500, 19000, 19500, 20000, 21000, 22000, 23000, 24000, 26500, 28000, 30000, 32000, 34000, 36000, 40000 };
    // clang-format on
} // namespace golden

// Decides which checks a row gets: a toggle has to be a bool parameter, the other two float
// parameters, and only a gain has its step compared.
enum class Kind
{
    frequency,
    gain,
    toggle
};

// What a parameter belongs to: a channel, or the unit's stereo-mode selector.
enum class Group
{
    left,
    right,
    // These rows belong to neither channel, so they have no preset slot and carry -1 there.
    mode
};

// One expected parameter. Its place in the array counts too: rows[i] is compared with the
// processor's parameter i, so a new row has to go in at the same place as in the catalogue.
struct Row
{
    const char* id;
    const char* name;
    Kind kind;
    // Set for the frequency rows and null for the others; the test of the table entries skips a
    // row by that null.
    const std::array<int, 41>* table;
    // In a frequency row the two limits are the first and last entries of its table. The declared
    // default may lie between two entries, and the step is read for gains only, so the 0 in the
    // other rows is not compared.
    float minimum, maximum, step, declaredDefault;
    const char* label;
    // The left channel takes 0 to 16, the right channel follows in the same order 17 higher, and
    // the mode buttons take 34 to 36. The low gain, for example, is 3 on the left and 20 on the
    // right.
    int deviceIndex;
    Group group;
    // Position of the id, without its channel suffix, in the preset order spelled out in the last
    // test. Both channels therefore share a slot: 0 for gain_hi, 9 for mid.
    int presetSlot;
    // In the parameter's own units, not a 0-to-1 proportion. Gains use the first step above their
    // minimum and frequencies position 17 of their table, so the sample is neither an end of the
    // range nor the starting value.
    float sampleValue;
    const char* sampleText;
};

// clang-format off
const Row rows[] = {
    { "lo_left", "LO Left", Kind::frequency, &golden::loFrequencyTable, 20, 420, 0, 100, "Hz", 0, Group::left, 8, 81, "81" },
    { "mid_left", "MID Left", Kind::frequency, &golden::midFrequencyTable, 200, 6200, 0, 100, "Hz", 1, Group::left, 9, 1143, "1143" },
    { "hi_left", "HI Left", Kind::frequency, &golden::hiFrequencyTable, 5000, 25000, 0, 10000, "kHz", 2, Group::left, 6, 10567, "10.6" },
    { "lo_right", "LO Right", Kind::frequency, &golden::loFrequencyTable, 20, 420, 0, 100, "Hz", 17, Group::right, 8, 81, "81" },
    { "mid_right", "MID Right", Kind::frequency, &golden::midFrequencyTable, 200, 6200, 0, 100, "Hz", 18, Group::right, 9, 1143, "1143" },
    { "hi_right", "HI Right", Kind::frequency, &golden::hiFrequencyTable, 5000, 25000, 0, 10000, "kHz", 19, Group::right, 6, 10567, "10.6" },
    { "gain_lo_left", "Gain LO Left", Kind::gain, nullptr, -10, 10, 0.5, 0, "", 3, Group::left, 2, -9.5, "-9.5" },
    { "gain_mid_left", "Gain MID Left", Kind::gain, nullptr, -10, 10, 0.5, 0, "", 4, Group::left, 3, -9.5, "-9.5" },
    { "gain_hi_left", "Gain HI Left", Kind::gain, nullptr, -10, 10, 0.5, 0, "", 5, Group::left, 0, -9.5, "-9.5" },
    { "gain_lo_right", "Gain LO Right", Kind::gain, nullptr, -10, 10, 0.5, 0, "", 20, Group::right, 2, -9.5, "-9.5" },
    { "gain_mid_right", "Gain MID Right", Kind::gain, nullptr, -10, 10, 0.5, 0, "", 21, Group::right, 3, -9.5, "-9.5" },
    { "gain_hi_right", "Gain HI Right", Kind::gain, nullptr, -10, 10, 0.5, 0, "", 22, Group::right, 0, -9.5, "-9.5" },
    { "lo_cut_left", "LO CUT Left", Kind::frequency, &golden::loCutFrequencyTable, 18, 180, 0, 100, "Hz", 8, Group::left, 7, 84, "84" },
    { "hi_cut_left", "HI CUT Left", Kind::frequency, &golden::hiCutFrequencyTable, 8000, 40000, 0, 8000, "Hz", 9, Group::left, 5, 14000, "14.0" },
    { "lo_cut_right", "LO CUT Right", Kind::frequency, &golden::loCutFrequencyTable, 18, 180, 0, 100, "Hz", 25, Group::right, 7, 84, "84" },
    { "hi_cut_right", "HI CUT Right", Kind::frequency, &golden::hiCutFrequencyTable, 8000, 40000, 0, 8000, "Hz", 26, Group::right, 5, 14000, "14.0" },
    { "gain_input_left", "Input Gain Left", Kind::gain, nullptr, -20, 20, 1, 0, "", 6, Group::left, 1, -19, "-19" },
    { "gain_output_left", "Output Gain Left", Kind::gain, nullptr, -20, 20, 1, 0, "", 7, Group::left, 4, -19, "-19" },
    { "gain_input_right", "Input Gain Right", Kind::gain, nullptr, -20, 20, 1, 0, "", 23, Group::right, 1, -19, "-19" },
    { "gain_output_right", "Output Gain Right", Kind::gain, nullptr, -20, 20, 1, 0, "", 24, Group::right, 4, -19, "-19" },
    { "in_button_left", "Input Button Left", Kind::toggle, nullptr, 0, 1, 0, 0, "", 10, Group::left, 10, 1, "On" },
    { "ins_button_left", "Ins Button Left", Kind::toggle, nullptr, 0, 1, 0, 0, "", 11, Group::left, 11, 1, "On" },
    { "lo_switch_left", "LO Switch Left", Kind::toggle, nullptr, 0, 1, 0, 0, "", 12, Group::left, 12, 1, "On" },
    { "mid_switch_left", "MID Switch Left", Kind::toggle, nullptr, 0, 1, 0, 0, "", 13, Group::left, 13, 1, "On" },
    { "hi_switch_left", "HI Switch Left", Kind::toggle, nullptr, 0, 1, 0, 0, "", 14, Group::left, 14, 1, "On" },
    { "lo_cut_switch_left", "LO CUT Switch Left", Kind::toggle, nullptr, 0, 1, 0, 0, "", 15, Group::left, 15, 1, "On" },
    { "hi_cut_switch_left", "HI CUT Switch Left", Kind::toggle, nullptr, 0, 1, 0, 0, "", 16, Group::left, 16, 1, "On" },
    { "in_button_right", "Input Button Right", Kind::toggle, nullptr, 0, 1, 0, 0, "", 27, Group::right, 10, 1, "On" },
    { "ins_button_right", "Ins Button Right", Kind::toggle, nullptr, 0, 1, 0, 0, "", 28, Group::right, 11, 1, "On" },
    { "lo_switch_right", "LO Switch Right", Kind::toggle, nullptr, 0, 1, 0, 0, "", 29, Group::right, 12, 1, "On" },
    { "mid_switch_right", "MID Switch Right", Kind::toggle, nullptr, 0, 1, 0, 0, "", 30, Group::right, 13, 1, "On" },
    { "hi_switch_right", "HI Switch Right", Kind::toggle, nullptr, 0, 1, 0, 0, "", 31, Group::right, 14, 1, "On" },
    { "lo_cut_switch_right", "LO CUT Switch Right", Kind::toggle, nullptr, 0, 1, 0, 0, "", 32, Group::right, 15, 1, "On" },
    { "hi_cut_switch_right", "HI CUT Switch Right", Kind::toggle, nullptr, 0, 1, 0, 0, "", 33, Group::right, 16, 1, "On" },
    { "dual_mono_button", "Dual Mono Button", Kind::toggle, nullptr, 0, 1, 0, 1, "", 34, Group::mode, -1, 1, "On" },
    { "stereo_button", "Stereo Button", Kind::toggle, nullptr, 0, 1, 0, 0, "", 35, Group::mode, -1, 1, "On" },
    { "mid_side_button", "Mid Side Button", Kind::toggle, nullptr, 0, 1, 0, 0, "", 36, Group::mode, -1, 1, "On" },
};
// clang-format on

Group groupOf (const kx7::ParameterInfo& info)
{
    // Translated case by case, not cast, so the comparison does not depend on both enums listing
    // their values in the same order.
    switch (info.group)
    {
        case kx7::ParameterGroup::left:
            return Group::left;
        case kx7::ParameterGroup::right:
            return Group::right;
        case kx7::ParameterGroup::stereoMode:
            return Group::mode;
    }

    // The value returned below is Group::left, the first enumerator, so without this failure an
    // unknown group would pass unnoticed in a row of the left channel.
    ADD_FAILURE() << info.id << " has no group";
    return {};
}

TEST (CatalogueGolden, EveryRowMatches)
{
    ParameterTree processor;
    auto& tree = processor.getParameterTree();
    const auto& parameters = processor.getParameters();
    // Stops the test on a mismatch, because the loop uses one index for both lists and would run
    // past the end of the shorter one.
    ASSERT_EQ (parameters.size(), (int) std::size (rows));

    for (size_t i = 0; i < std::size (rows); ++i)
    {
        const auto& row = rows[i];
        SCOPED_TRACE (row.id);

        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (parameters[(int) i]);
        // The lines below dereference the pointer, so a parameter of another type has to end the
        // test here.
        ASSERT_NE (parameter, nullptr);
        EXPECT_EQ (parameter->getParameterID(), juce::String (row.id));
        // 100 is the longest text asked for, well above the length of the names in the rows, so
        // nothing is cut off before the comparison.
        EXPECT_EQ (parameter->getName (100), juce::String (row.name));
        EXPECT_EQ (parameter->getLabel(), juce::String (row.label));

        const auto& range = parameter->getNormalisableRange();
        EXPECT_EQ (range.start, row.minimum);
        EXPECT_EQ (range.end, row.maximum);

        switch (row.kind)
        {
            case Kind::toggle:
                EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (parameter), nullptr);
                break;
            case Kind::gain:
                EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (parameter), nullptr);
                EXPECT_EQ (range.interval, row.step);
                break;
            case Kind::frequency:
                EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (parameter), nullptr);
                break;
        }

        // Compares only whether there is a table. The entries themselves are compared in the next
        // test, through the values they produce.
        EXPECT_EQ (kx7::frequencyTableForIndex (row.deviceIndex) != nullptr, row.table != nullptr);

        // The declared default, through the parameter's own range, is where it starts.
        EXPECT_EQ (parameter->getDefaultValue(), range.convertTo0to1 (row.declaredDefault));
        // A default between two table entries does not survive unchanged: hi_left declares 10000,
        // which becomes 16/40 and comes back as 10112. The expected value takes the same route.
        EXPECT_EQ (tree.getRawParameterValue (row.id)->load(), range.convertFrom0to1 (range.convertTo0to1 (row.declaredDefault)));

        EXPECT_EQ (kx7::indexForParameterId (row.id), row.deviceIndex);
        ASSERT_NE (kx7::findParameter (row.id), nullptr);
        EXPECT_EQ (kx7::findParameter (row.id)->deviceIndex, row.deviceIndex);
        EXPECT_EQ (kx7::findParameter (row.id)->presetSlot, row.presetSlot);
        EXPECT_EQ (groupOf (*kx7::findParameter (row.id)), row.group);
        // The way back from index to id, so an index given to the wrong parameter fails even if
        // the forward lookup agrees with itself.
        EXPECT_EQ (kx7::parameterIdForIndex (row.deviceIndex), juce::String (row.id));
        // The value goes through the range first, so the sample has to be a value the parameter
        // can hold. For hi_left, 10567 becomes 17/40 and has to read "10.6".
        EXPECT_EQ (parameter->getText (range.convertTo0to1 (row.sampleValue), 100), juce::String (row.sampleText));
    }
}

// Reads each golden entry by three routes: from a knob position, from a device step, and from the
// value back to the step. All three must agree on the position, for the left and the right
// parameter of a table alike.
TEST (CatalogueGolden, EveryFrequencyTableEntryIsOnTheKnobAndOnTheWire)
{
    ParameterTree processor;
    auto& tree = processor.getParameterTree();

    for (const auto& row : rows)
    {
        if (row.table == nullptr)
            continue;

        SCOPED_TRACE (row.id);
        const auto& range = tree.getParameter (row.id)->getNormalisableRange();

        for (int step = 0; step < 41; ++step)
        {
            // The entries are whole numbers of at most 40000, which a float holds exactly, so the
            // comparisons below need no tolerance.
            const auto hertz = (float) (*row.table)[(size_t) step];
            EXPECT_EQ (range.convertFrom0to1 ((float) step / 40.0f), hertz) << "step " << step;
            // Shows that the table is used and not a straight line between the limits: for
            // lo_left, step 17 has to give 81, where a line from 20 to 420 would give 190.
            EXPECT_EQ (kx7::stepToValue (0.0f, 40.0f, range.start, range.end, (float) step, row.deviceIndex), hertz) << "step " << step;
            EXPECT_EQ (kx7::valueToStep (row.id, hertz, tree), step) << "step " << step;
        }
    }
}

TEST (CatalogueGolden, TheStereoModesAreOneSelectorInItsOrder)
{
    // The order matters as well as the content, since the vectors are compared element by element.
    EXPECT_EQ (kx7::stereoModeIndices(), (std::vector<int> { 34, 35, 36 })) << "dual mono, stereo, mid/side";

    // Checked in both directions: the mode rows must be recognised and the channel rows must not.
    for (const auto& row : rows)
        EXPECT_EQ (kx7::isStereoModeIndex (row.deviceIndex), row.group == Group::mode) << row.id;

    // Includes the first index past the last parameter, 37, and the -1 that stands for an unknown
    // id.
    for (int index : { -1, 37, 38, 254, 255 })
        EXPECT_FALSE (kx7::isStereoModeIndex (index)) << index;
}

TEST (CatalogueGolden, ChannelStemsInPresetAndDeviceOrder)
{
    const juce::StringArray presetOrder { "gain_hi", "gain_input", "gain_lo", "gain_mid", "gain_output", "hi_cut",
                                          "hi", "lo_cut", "lo", "mid", "in_button", "ins_button", "lo_switch",
                                          "mid_switch", "hi_switch", "lo_cut_switch", "hi_cut_switch" };
    // A position in this list is the preset slot of the rows above: hi_cut comes before hi, giving
    // them slots 5 and 6.
    EXPECT_EQ (kx7::channelStems(), presetOrder);

    for (int k = 0; k < kx7::numChannelParameters; ++k)
    {
        // Held as a copy, so it stays valid even if the list it comes from is a temporary.
        const auto stem = kx7::channelStemsInDeviceOrder()[k];
        EXPECT_EQ (kx7::indexForParameterId (kx7::channelParameterId (stem, kx7::leftChannel)), k) << stem;
        // The right channel repeats the left one 17 indices higher: the stem at position 3 has to
        // be found at 3 and at 20.
        EXPECT_EQ (kx7::indexForParameterId (kx7::channelParameterId (stem, kx7::rightChannel)), k + 17) << stem;
    }

    EXPECT_EQ (kx7::channelParameterId ("gain_lo", "left"), "gain_lo_left");
}
} // namespace
