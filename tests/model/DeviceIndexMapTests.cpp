/*
 * Checks the translation between device indices, parameter ids and steps from 0 to 40. An index
 * leads to an id, the id to a parameter's range in the tree, and the range with a step to a value;
 * the way back goes from id and value to a step. The tests first establish that indices and ids
 * pair up one to one, then that the two step rules undo each other, and last what happens to input
 * outside the table or the range.
 */
#include "support/ParameterTree.h"
#include "model/DeviceIndexMap.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
struct IndexMapFixture : testing::Test
{
    ParameterTree processor;
    // Refers into the processor above, which therefore has to be declared, and so constructed,
    // first.
    juce::AudioProcessorValueTreeState& tree = processor.getParameterTree();

    // The index has to be that of a real parameter, 0 to 36: for another one the id is empty, no
    // parameter is found and the range cannot be read.
    float valueOfStep (int index, float step)
    {
        const auto& range = tree.getParameter (kx7::parameterIdForIndex (index))->getNormalisableRange();
        return kx7::stepToValue (0.0f, 40.0f, range.start, range.end, step, index);
    }
};

TEST_F (IndexMapFixture, EveryParameterStandsOnceInTheIndexTable)
{
    juce::StringArray seen;

    for (int k = 0; k < wire::numParameters; ++k)
    {
        const auto id = kx7::parameterIdForIndex (k);
        EXPECT_TRUE (kx7::parameterIds().contains (id)) << k;
        EXPECT_FALSE (seen.contains (id)) << k;
        EXPECT_EQ (kx7::indexForParameterId (id), k);
        seen.add (id);
    }

    // With the checks in the loop, this shows that the indices cover the whole catalogue without a
    // repeat.
    EXPECT_EQ (seen.size(), 37);
    EXPECT_EQ (kx7::parameterIdForIndex (17), "lo_right");
    EXPECT_EQ (kx7::parameterIdForIndex (35), "stereo_button");
}

TEST_F (IndexMapFixture, IndicesOutsideTheTableAreNoParameter)
{
    for (int index : { -1, 37, 38, 40, 255, 1000 })
    {
        EXPECT_TRUE (kx7::parameterIdForIndex (index).isEmpty()) << index;
        EXPECT_EQ (kx7::frequencyTableForIndex (index), nullptr) << index;
    }

    // Ids are matched with their case and in full, so neither capitals nor a stem without its
    // channel finds a parameter.
    EXPECT_EQ (kx7::indexForParameterId ("LO_LEFT"), -1);
    EXPECT_EQ (kx7::indexForParameterId ("lo"), -1);
    EXPECT_EQ (kx7::indexForParameterId (""), -1);
}

// Both rules for all 37 indices and all 41 steps: step -> value -> step is the identity, and
// every value reached that way goes back to the same value.
TEST_F (IndexMapFixture, StepRulesAreInversesForAllIndicesAndSteps)
{
    for (int index = 0; index < wire::numParameters; ++index)
    {
        const auto id = kx7::parameterIdForIndex (index);
        auto* parameter = tree.getParameter (id);
        const bool isSwitch = dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr;

        for (int step = 0; step <= 40; ++step)
        {
            const auto value = valueOfStep (index, (float) step);
            EXPECT_EQ (kx7::valueToStep (id, value, tree), step) << id << " step " << step;

            // A toggle's range holds only 0 and 1, so the in-between value of a step, such as
            // 0.025 for step 1, would not come back from it.
            if (! isSwitch)
            {
                EXPECT_EQ (parameter->convertFrom0to1 (parameter->convertTo0to1 (value)), value) << id << " step " << step;
            }
        }
    }
}

TEST_F (IndexMapFixture, WorkedExamples)
{
    EXPECT_EQ (valueOfStep (0, 20), 100.0f);
    EXPECT_EQ (valueOfStep (17, 20), 100.0f);
    EXPECT_EQ (valueOfStep (25, 38), 172.0f);
    EXPECT_EQ (valueOfStep (9, 0), 8000.0f);
    // Gains run in a straight line over their range: -10 + 21 * 20 / 40 = 0.5.
    EXPECT_EQ (valueOfStep (3, 21), 0.5f);
    EXPECT_EQ (valueOfStep (3, 1), -9.5f);
    EXPECT_EQ (valueOfStep (6, 0), -20.0f);
    EXPECT_EQ (valueOfStep (10, 40), 1.0f);
    EXPECT_EQ (valueOfStep (10, 0), 0.0f);
    EXPECT_EQ (valueOfStep (10, 1), 0.025f);
    // A fractional step is cut down, not rounded: 20.9 still reads position 20.
    EXPECT_EQ (valueOfStep (0, 20.9f), 100.0f);

    EXPECT_EQ (kx7::valueToStep ("lo_left", 100.0f, tree), 20);
    EXPECT_EQ (kx7::valueToStep ("hi_cut_right", 26500.0f, tree), 34);
    // 10000 is not an entry of the table and gives step 0, while 10112, which is one, gives its
    // position 16.
    EXPECT_EQ (kx7::valueToStep ("hi_left", 10000.0f, tree), 0);
    EXPECT_EQ (kx7::valueToStep ("hi_left", 10112.0f, tree), 16);
    // Cut down as well: 0.3 above the minimum is 0.6 of a step, which gives 0.
    EXPECT_EQ (kx7::valueToStep ("gain_lo_left", -9.7f, tree), 0);
    EXPECT_EQ (kx7::valueToStep ("gain_lo_left", 0.0f, tree), 20);
    EXPECT_EQ (kx7::valueToStep ("gain_lo_left", 10.0f, tree), 40);
    EXPECT_EQ (kx7::valueToStep ("gain_input_left", 5.0f, tree), 25);
    EXPECT_EQ (kx7::valueToStep ("stereo_button", 1.0f, tree), 40);
    EXPECT_EQ (kx7::valueToStep ("stereo_button", 0.0f, tree), 0);
}

TEST_F (IndexMapFixture, StepsPastTheTableReadTheLastEntry)
{
    for (int index : { 0, 1, 2, 8, 9, 17, 18, 19, 25, 26 })
    {
        const auto* table = kx7::frequencyTableForIndex (index);
        ASSERT_NE (table, nullptr) << index;

        // In C++ converting infinity or NaN to an int is undefined, so the limit has to be applied
        // while the step is still a float.
        for (float step : { 41.0f, 100.0f, 255.0f, 1.0e9f, std::numeric_limits<float>::infinity() })
            EXPECT_EQ (valueOfStep (index, step), (float) table->back()) << index << " step " << step;

        // NaN compares false with everything, yet has to end up at the first entry like a negative
        // step.
        for (float step : { -1.0f, -1.0e9f, std::nanf ("") })
            EXPECT_EQ (valueOfStep (index, step), (float) table->front()) << index << " step " << step;
    }
}

TEST_F (IndexMapFixture, ValuesOutsideARangeNeverGiveAStepOutside0To40)
{
    for (float value : { -1000.0f, 1000.0f, std::nanf (""), std::numeric_limits<float>::infinity() })
    {
        for (const char* id : { "gain_lo_left", "gain_output_right", "mid_side_button", "lo_left", "hi_cut_right" })
        {
            // Only the limits are required here, not a particular step.
            const auto step = kx7::valueToStep (id, value, tree);
            EXPECT_GE (step, 0) << id << " " << value;
            EXPECT_LE (step, 40) << id << " " << value;
        }
    }
}
} // namespace
