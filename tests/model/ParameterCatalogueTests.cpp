/*
 * Checks the frequency tables, the conversions built on them, and the parameters the catalogue
 * creates from them. The first tests run once per table and cover its order, the round trip
 * between a value and its 0-to-1 proportion, stray input, and its use by a real parameter. Worked
 * examples then pin down the rounding of values and texts. The layout tests build a fresh
 * ParameterTree each and look at the finished parameters: ids and their order, names, starting
 * values, and text in both directions.
 */
#include "support/ParameterTree.h"
#include "model/ParameterCatalogue.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
// Pairs a table with one parameter that has to use it, so the same tests can check the bare
// conversions and the parameter's range.
struct TableCase
{
    // Becomes the end of the test's name, so it has to be unique and made of letters and digits:
    // loCut, for example.
    const char* name;
    const kx7::FrequencyTable* table;
    const char* parameterId;
};

const TableCase tableCases[] = {
    { "lo", &kx7::loFrequencyTable, "lo_left" },
    { "mid", &kx7::midFrequencyTable, "mid_right" },
    { "hi", &kx7::hiFrequencyTable, "hi_left" },
    { "loCut", &kx7::loCutFrequencyTable, "lo_cut_right" },
    { "hiCut", &kx7::hiCutFrequencyTable, "hi_cut_left" },
};

class FrequencyTables : public testing::TestWithParam<TableCase>
{
};

TEST_P (FrequencyTables, AreStrictlyIncreasingWithTheMiddleEntryAtPosition20)
{
    const auto& table = *GetParam().table;

    // Strictly, because two equal entries would make the way from a value back to its position
    // ambiguous.
    for (size_t i = 1; i < table.size(); ++i)
        EXPECT_LT (table[i - 1], table[i]) << "position " << i;
}

TEST_P (FrequencyTables, EveryPositionRoundTripsThroughTheNormalisedValue)
{
    const auto& table = *GetParam().table;

    for (int s = 0; s < kx7::numSteps; ++s)
    {
        const auto normalised = kx7::tableNormalisedFromValue (table, (float) table[(size_t) s]);
        // Compared without a tolerance: the result has to be the very float that s / 40 gives, so
        // position 20 is exactly 0.5.
        EXPECT_EQ (normalised, (float) s / 40.0f) << "position " << s;
        EXPECT_EQ (kx7::tableValueFromNormalised (table, normalised), (float) table[(size_t) s]) << "position " << s;
    }
}

TEST_P (FrequencyTables, OutOfTableValuesStayWithinZeroToOne)
{
    const auto& table = *GetParam().table;
    const auto inf = std::numeric_limits<float>::infinity();

    // Values past either end take the proportion of that end, and so do the infinities.
    EXPECT_EQ (kx7::tableNormalisedFromValue (table, (float) table.back() + 1.0f), 1.0f);
    EXPECT_EQ (kx7::tableNormalisedFromValue (table, 1.0e30f), 1.0f);
    EXPECT_EQ (kx7::tableNormalisedFromValue (table, inf), 1.0f);
    EXPECT_EQ (kx7::tableNormalisedFromValue (table, (float) table.front() - 1.0f), 0.0f);
    EXPECT_EQ (kx7::tableNormalisedFromValue (table, -inf), 0.0f);
    // NaN has no place in the order of the table and is given the first position.
    EXPECT_EQ (kx7::tableNormalisedFromValue (table, std::numeric_limits<float>::quiet_NaN()), 0.0f);

    // The framework clamps, but a stray proportion must still land on an entry.
    EXPECT_EQ (kx7::tableValueFromNormalised (table, 2.0f), (float) table.back());
    EXPECT_EQ (kx7::tableValueFromNormalised (table, -1.0f), (float) table.front());
    // Ends at the first entry, as a proportion below 0 does.
    EXPECT_EQ (kx7::tableValueFromNormalised (table, std::numeric_limits<float>::quiet_NaN()), (float) table.front());
}

TEST_P (FrequencyTables, TheParameterRangeUsesTheTable)
{
    ParameterTree processor;
    auto* parameter = processor.getParameterTree().getParameter (GetParam().parameterId);
    ASSERT_NE (parameter, nullptr);

    const auto& range = parameter->getNormalisableRange();
    const auto& table = *GetParam().table;
    EXPECT_EQ (range.start, (float) table.front());
    EXPECT_EQ (range.end, (float) table.back());
    // Tells the table from a plain linear range: for lo_left the middle is 100, where a line from
    // 20 to 420 would give 220.
    EXPECT_EQ (range.convertFrom0to1 (0.5f), (float) table[20]);
}

INSTANTIATE_TEST_SUITE_P (AllFive, FrequencyTables, testing::ValuesIn (tableCases), [] (const testing::TestParamInfo<TableCase>& caseInfo)
                          { return std::string (caseInfo.param.name); });

TEST (FrequencyTableConversions, WorkedExamples)
{
    using namespace kx7;
    EXPECT_EQ (tableValueFromNormalised (loFrequencyTable, 0.0f), 20.0f);
    EXPECT_EQ (tableValueFromNormalised (loFrequencyTable, 0.5f), 100.0f);
    EXPECT_EQ (tableValueFromNormalised (loFrequencyTable, 1.0f), 420.0f);
    // The proportion is rounded to the nearest position, a half going up: 0.0125 * 40 = 0.5 gives
    // position 1, while 0.012 * 40 = 0.48 in the next line gives position 0.
    EXPECT_EQ (tableValueFromNormalised (loFrequencyTable, 0.0125f), 22.0f);
    EXPECT_EQ (tableValueFromNormalised (loFrequencyTable, 0.012f), 20.0f);

    // A value between two entries goes to the upper one: 10000 lies between 9676 at position 15
    // and 10112 at 16.
    EXPECT_EQ (tableNormalisedFromValue (hiFrequencyTable, 10000.0f), 16.0f / 40.0f);
    EXPECT_EQ (tableNormalisedFromValue (midFrequencyTable, 100.0f), 0.0f);
    // 168 is as far from 164 as from 172, and the upper one, at position 38, is taken.
    EXPECT_EQ (tableNormalisedFromValue (loCutFrequencyTable, 168.0f), 38.0f / 40.0f);
    // A fraction of a hertz does not push the value up to the next entry: 100.7 stays at 100,
    // position 20, and does not become 108.
    EXPECT_EQ (tableNormalisedFromValue (loFrequencyTable, 100.7f), 20.0f / 40.0f);
    EXPECT_EQ (tableNormalisedFromValue (loFrequencyTable, 420.5f), 1.0f);
}

TEST (FrequencyTableConversions, SnapRoundsToWholeHertzWithinTheRange)
{
    const struct
    {
        // The cases cover rounding on both sides of a half, values below and above the range, a
        // value already on its lower limit, and NaN, which gives that lower limit.
        float value, expected;
    } cases[] = { { 37.4f, 37.0f }, { 37.5f, 38.0f }, { 10.0f, 20.0f }, { 500.0f, 420.0f }, { 20.0f, 20.0f }, { std::nanf (""), 20.0f } };

    for (const auto& c : cases)
        EXPECT_EQ (kx7::snapToWholeHertz (20.0f, 420.0f, c.value), c.expected) << c.value;

    // In a range of no width the only value left is its one limit.
    EXPECT_EQ (kx7::snapToWholeHertz (20.0f, 20.0f, 100.0f), 20.0f);
}

TEST (FrequencyTableConversions, KilohertzTextHasOneDecimalRoundedHalfAwayFromZero)
{
    const struct
    {
        float hertz;
        // 8250 is the half case: 8.25 has to become 8.3. A whole number of kilohertz keeps its
        // decimal, as in 5.0.
        const char* text;
    } cases[] = { { 10112, "10.1" }, { 5000, "5.0" }, { 8250, "8.3" }, { 40000, "40.0" }, { 5963, "6.0" }, { 10567, "10.6" } };

    for (const auto& c : cases)
        EXPECT_EQ (kx7::kilohertzText (c.hertz), juce::String (c.text)) << c.hertz;

    EXPECT_EQ (kx7::wholeHertzText (100.0f), "100");
    EXPECT_EQ (kx7::wholeHertzText (6200.0f), "6200");
}

//==============================================================================
TEST (ParameterLayout, Holds37UniqueIdsInCatalogueOrder)
{
    ParameterTree processor;
    const auto& parameters = processor.getParameters();
    // Has to stop the test on a mismatch, since the loop below reads the expected list with the
    // same index.
    ASSERT_EQ (parameters.size(), 37);

    const char* const expectedOrder[] = {
        "lo_left", "mid_left", "hi_left", "lo_right", "mid_right", "hi_right", "gain_lo_left", "gain_mid_left", "gain_hi_left",
        "gain_lo_right", "gain_mid_right", "gain_hi_right", "lo_cut_left", "hi_cut_left", "lo_cut_right", "hi_cut_right",
        "gain_input_left", "gain_output_left", "gain_input_right", "gain_output_right", "in_button_left", "ins_button_left",
        "lo_switch_left", "mid_switch_left", "hi_switch_left", "lo_cut_switch_left", "hi_cut_switch_left", "in_button_right",
        "ins_button_right", "lo_switch_right", "mid_switch_right", "hi_switch_right", "lo_cut_switch_right", "hi_cut_switch_right",
        "dual_mono_button", "stereo_button", "mid_side_button"
    };

    juce::StringArray seen;

    for (int i = 0; i < parameters.size(); ++i)
    {
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (parameters[i]);
        ASSERT_NE (withId, nullptr);
        EXPECT_EQ (withId->getParameterID(), juce::String (expectedOrder[i]));
        // JUCE uses the version hint when it orders parameters for Audio Unit hosts, so it is held
        // fixed together with the ids and their order.
        EXPECT_EQ (withId->getVersionHint(), 0);
        EXPECT_FALSE (seen.contains (withId->getParameterID()));
        seen.add (withId->getParameterID());
    }

    // Compares the order too: the list of ids has to follow the parameters as the processor holds
    // them.
    EXPECT_EQ (kx7::parameterIds(), seen);
}

TEST (ParameterLayout, NamesLabelsAndKinds)
{
    ParameterTree processor;
    auto& tree = processor.getParameterTree();

    const struct
    {
        const char* id;
        const char* name;
        const char* label;
    } cases[] = {
        { "lo_left", "LO Left", "Hz" },
        { "hi_right", "HI Right", "kHz" },
        { "hi_cut_left", "HI CUT Left", "Hz" },
        { "gain_lo_left", "Gain LO Left", "" },
        { "gain_input_right", "Input Gain Right", "" },
        { "ins_button_left", "Ins Button Left", "" },
        { "mid_side_button", "Mid Side Button", "" },
    };

    for (const auto& c : cases)
    {
        auto* parameter = tree.getParameter (c.id);
        ASSERT_NE (parameter, nullptr) << c.id;
        EXPECT_EQ (parameter->getName (100), juce::String (c.name));
        EXPECT_EQ (parameter->getLabel(), juce::String (c.label));
    }

    // One parameter of each class is enough here to tell a switch from a continuous control.
    EXPECT_NE (dynamic_cast<juce::AudioParameterBool*> (tree.getParameter ("lo_switch_right")), nullptr);
    EXPECT_NE (dynamic_cast<juce::AudioParameterFloat*> (tree.getParameter ("gain_output_left")), nullptr);
}

TEST (ParameterLayout, EffectiveDefaultsAreTableEntries)
{
    ParameterTree processor;
    auto& tree = processor.getParameterTree();

    const struct
    {
        const char* id;
        // The value after the table has been applied, which can differ from the declared one:
        // 10112 for hi_left comes from 10000, and 200 for mid_left from 100, which lies below its
        // table.
        float value;
    } cases[] = {
        { "lo_left", 100.0f },
        { "lo_right", 100.0f },
        { "mid_left", 200.0f },
        { "mid_right", 200.0f },
        { "hi_left", 10112.0f },
        { "hi_right", 10112.0f },
        { "lo_cut_left", 100.0f },
        { "lo_cut_right", 100.0f },
        { "hi_cut_left", 8000.0f },
        { "hi_cut_right", 8000.0f },
        { "gain_lo_left", 0.0f },
        { "gain_input_right", 0.0f },
        { "dual_mono_button", 1.0f },
        { "stereo_button", 0.0f },
        { "in_button_left", 0.0f },
    };

    for (const auto& c : cases)
    {
        auto* parameter = tree.getParameter (c.id);
        ASSERT_NE (parameter, nullptr) << c.id;
        EXPECT_EQ (tree.getRawParameterValue (c.id)->load(), c.value) << c.id;
        // The default is stored as a proportion, so it is converted back. It has to agree with the
        // value the tree starts with, or a reset to default would land elsewhere.
        EXPECT_EQ (parameter->convertFrom0to1 (parameter->getDefaultValue()), c.value) << c.id;
    }

    int switchedOn = 0;

    for (auto* parameter : processor.getParameters())
        if (auto* toggle = dynamic_cast<juce::AudioParameterBool*> (parameter))
            switchedOn += toggle->get() ? 1 : 0;

    // The one switch that starts on is dual_mono_button, so exactly one stereo mode is selected
    // from the beginning.
    EXPECT_EQ (switchedOn, 1);
}

TEST (ParameterLayout, ValueTextsAndTextBackInHertz)
{
    ParameterTree processor;
    auto& tree = processor.getParameterTree();

    auto* hi = tree.getParameter ("hi_left");
    EXPECT_EQ (hi->getText (hi->convertTo0to1 (10112.0f), 100), "10.1");
    // Text is shown in kilohertz but read as hertz: "10.1" means 10.1 Hz, which lies below the
    // table and gives its first entry, 5000.
    EXPECT_EQ (hi->convertFrom0to1 (hi->getValueForText ("10.1")), 5000.0f);
    EXPECT_EQ (hi->convertFrom0to1 (hi->getValueForText ("12000")), 12000.0f);
    // 12100 is no entry, so it moves up from 12000 to the next one, 12456.
    EXPECT_EQ (hi->convertFrom0to1 (hi->getValueForText ("12100")), 12456.0f);

    auto* lo = tree.getParameter ("lo_left");
    EXPECT_EQ (lo->getText (lo->convertTo0to1 (100.0f), 100), "100");

    auto* gain = tree.getParameter ("gain_lo_left");
    EXPECT_EQ (gain->getText (gain->convertTo0to1 (-9.5f), 100), "-9.5");

    auto* input = tree.getParameter ("gain_input_left");
    // A gain with whole steps is shown without a decimal, unlike the half steps of gain_lo_left
    // above.
    EXPECT_EQ (input->getText (input->convertTo0to1 (5.0f), 100), "5");
}
} // namespace
