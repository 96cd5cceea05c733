/*
 * Pins down how the command line turns typed text into parameter values and back, and which
 * parameter ids it proposes for a mistyped one. The fixture owns a processor and looks up each
 * parameter together with its catalogue entry by id, and both go to the parser or the formatter.
 * Separate tables cover accepted text, refused text and printed text, and a sweep over the
 * catalogue joins the two directions by parsing what was just printed. The id suggestions are
 * tested without the fixture because they need no processor.
 */
#include "cli/ParameterText.h"

#include "support/ParameterTree.h"
#include "model/DeviceIndexMap.h"

#include <gtest/gtest.h>

namespace
{
// GoogleTest builds a new fixture for each TEST_F, so no parameter state carries over from one
// test to the next.
struct ParameterText : testing::Test
{
    // The lookup result is dereferenced directly, so id must name an existing parameter; the same
    // holds for info() below.
    juce::RangedAudioParameter& parameter (const char* id) { return *processor.getParameterTree().getParameter (id); }
    const kx7::ParameterInfo& info (const char* id) { return *kx7::findParameter (id); }

    // Looks up both halves of the parser's input from one id, so a case can't pair a parameter
    // with another one's catalogue entry. The result comes back through value, the verdict through
    // the returned Outcome.
    kx7ctl::Outcome parse (const char* id, const juce::String& text, float& value)
    {
        return kx7ctl::parseValue (parameter (id), info (id), text, value);
    }

    ParameterTree processor;
};

TEST_F (ParameterText, ValuesAreTypedAsTheTextBoxesTakeThem)
{
    const struct
    {
        const char* id;
        const char* text;
        float value;
    } cases[] = {
        { "gain_lo_left", "-3.5", -3.5f },
        { "gain_lo_left", "-3.5 dB", -3.5f },
        { "gain_lo_left", " -3.5db ", -3.5f },
        { "gain_lo_left", "+10", 10.0f },
        { "gain_lo_left", "-10.0", -10.0f },
        { "gain_lo_left", "0", 0.0f },
        { "gain_input_right", "-20", -20.0f },
        { "gain_output_left", "7dB", 7.0f },
        { "lo_left", "100", 100.0f },
        { "lo_left", "100 Hz", 100.0f },
        { "lo_left", "20", 20.0f },
        { "lo_left", "420hz", 420.0f },
        { "lo_cut_right", "18", 18.0f },
        { "mid_left", "1.5kHz", 1500.0f },
        { "hi_left", "10112", 10112.0f },
        { "hi_left", "10.112 kHz", 10112.0f },
        { "hi_left", "10.1 kHz", 10112.0f }, // the panel's text for 10112 Hz
        { "hi_left", "10.1k", 10112.0f },
        { "hi_left", "25kHz", 25000.0f },
        { "hi_cut_left", "10kHz", 10000.0f },
        { "hi_cut_left", "8.3 kHz", 8250.0f },
        { "hi_cut_left", "8000", 8000.0f },
        { "in_button_left", "on", 1.0f },
        { "in_button_left", "OFF", 0.0f },
        { "in_button_left", "yes", 1.0f },
        { "in_button_left", "false", 0.0f },
        { "in_button_left", "1", 1.0f },
        { "stereo_button", "0", 0.0f },
    };

    for (const auto& c : cases)
    {
        // No case expects -1234, so a parse that reports success without writing a value still
        // fails the comparison below.
        float value = -1234.0f;
        const auto outcome = parse (c.id, c.text, value);
        EXPECT_TRUE (outcome.ok()) << c.id << " = '" << c.text << "': " << outcome.message;
        // The comparison is exact because parsing must land on a step of the control: "8.3 kHz"
        // has to give 8250, not 8300.
        EXPECT_EQ (value, c.value) << c.id << " = '" << c.text << "'";
    }
}

// A bare number counts as Hz, so "10.1" for hi_left lies far below the range and the message names
// 5000 Hz, along with '10.1 kHz' as another reading. "10 kHz" falls between the steps 9676 and
// 10112 and equals neither one's panel text, so both neighbours are named.
TEST_F (ParameterText, WhatTheUnitCannotTakeIsRefusedWithTheNearestValues)
{
    const struct
    {
        const char* id;
        const char* text;
        // Fragments that must all occur in the message; the rest of its wording is free to change.
        std::vector<const char*> mentions;
    } cases[] = {
        { "gain_lo_left", "-3.7", { "-4.0 dB", "-3.5 dB" } },
        { "gain_lo_left", "0.25", { "0.0 dB", "0.5 dB" } },
        { "gain_lo_left", "10.5", { "nearest allowed value is 10.0 dB" } },
        { "gain_lo_left", "-11", { "nearest allowed value is -10.0 dB" } },
        { "gain_input_left", "5.5", { "5 dB", "6 dB" } },
        { "gain_input_left", "21", { "20 dB" } },
        { "lo_left", "101", { "100 Hz", "108 Hz" } },
        { "lo_left", "100.5", { "100 Hz", "108 Hz" } },
        { "lo_left", "19", { "nearest allowed value is 20 Hz" } },
        { "lo_left", "500", { "420 Hz" } },
        { "hi_left", "10000", { "9.7 kHz (9676 Hz)", "10.1 kHz (10112 Hz)" } },
        { "hi_left", "10 kHz", { "9676 Hz", "10112 Hz" } },
        { "hi_left", "10.1", { "5000 Hz", "'10.1 kHz'" } },
        { "hi_cut_left", "41 kHz", { "40.0 kHz" } },
        { "mid_left", "2.1kHz", { "1996 Hz", "2143 Hz" } }, // shown in Hz: no panel text to match
        { "lo_left", "", { "no value" } },
        { "lo_left", "abc", { "not a number in Hz" } },
        { "lo_left", "1e2", { "cannot read" } },
        { "lo_left", "nan", { "not a number" } },
        { "lo_left", "inf", { "not a number" } },
        { "lo_left", "100 dB", { "Hz or kHz" } },
        { "lo_left", "0x64", { "cannot read" } },
        { "gain_lo_left", "3 Hz", { "gain in dB" } },
        { "gain_lo_left", "-", { "not a number" } },
        { "gain_lo_left", ".", { "not a number" } },
        { "in_button_left", "maybe", { "neither on nor off" } },
        { "in_button_left", "2", { "neither on nor off" } },
        { "in_button_left", "0.5", { "neither on nor off" } },
    };

    for (const auto& c : cases)
    {
        float value = -1234.0f;
        const auto outcome = parse (c.id, c.text, value);
        EXPECT_EQ (outcome.exitCode, kx7ctl::Outcome::usageError) << c.id << " = '" << c.text << "'";
        // A refused text must leave the caller's variable untouched.
        EXPECT_EQ (value, -1234.0f) << c.id << " = '" << c.text << "'";

        for (const auto* mention : c.mentions)
            EXPECT_TRUE (outcome.message.contains (mention)) << c.id << " = '" << c.text << "': " << outcome.message;
    }
}

TEST_F (ParameterText, EveryStepReadsBackAsItIsShown)
{
    // The text printed for each of the 41 steps of every control is typed back to the same value,
    // so what one command prints another takes.
    for (const auto& row : kx7::catalogue())
    {
        auto& p = parameter (row.id);
        const auto& range = p.getNormalisableRange();

        // Toggles have only their two ends, so they jump from step 0 to 40, while other controls
        // visit every step.
        for (int step = 0; step <= kx7::lastStep; step += row.kind == kx7::ParameterKind::toggle ? 40 : 1)
        {
            const auto value = kx7::stepToValue (0.0f, 40.0f, range.start, range.end, (float) step, row.deviceIndex);
            const auto text = kx7ctl::describeValue (p, row, value);
            float parsed = -1234.0f;
            const auto outcome = kx7ctl::parseValue (p, row, text, parsed);

            EXPECT_TRUE (outcome.ok()) << row.id << " step " << step << " '" << text << "': " << outcome.message;
            // Exact equality also means no two steps of a control may share a printed text, since
            // one text can't parse to two values.
            EXPECT_EQ (parsed, value) << row.id << " step " << step << " '" << text << "'";
        }
    }
}

// Checks the printed text against literals, which the round trip above can't do: it would also
// pass if printing and parsing agreed on a wrong format.
TEST_F (ParameterText, ValuesAreShownInTheirOwnUnit)
{
    const struct
    {
        const char* id;
        float value;
        const char* text;
    } cases[] = {
        { "gain_lo_left", -3.5f, "-3.5 dB" },
        { "gain_input_left", 5.0f, "5 dB" },
        { "lo_right", 100.0f, "100 Hz" },
        { "hi_left", 10112.0f, "10.1 kHz" },
        { "hi_cut_left", 8250.0f, "8.3 kHz" },
        { "in_button_left", 1.0f, "on" },
        { "dual_mono_button", 0.0f, "off" },
    };

    for (const auto& c : cases)
        EXPECT_EQ (kx7ctl::describeValue (parameter (c.id), info (c.id), c.value), c.text) << c.id;
}

TEST (NearestParameterIds, SuggestWhatWasMostLikelyMeant)
{
    const struct
    {
        const char* typed;
        // Expected at the front of the result in this order; further suggestions may follow.
        juce::StringArray firstSuggestions;
    } cases[] = {
        { "gain_lo_lft", { "gain_lo_left" } },
        { "GAIN_LO_LEFT", { "gain_lo_left" } },
        { "gain_lo", { "gain_lo_left", "gain_lo_right" } },
        { "hi_cut", { "hi_cut_left", "hi_cut_right" } },
        { "stereo", { "stereo_button" } },
        { "mid_side", { "mid_side_button" } },
        { "lo_rigth", { "lo_right" } },
    };

    for (const auto& c : cases)
    {
        const auto nearest = kx7ctl::nearestParameterIds (c.typed);
        // ASSERT ends the test on a short list, so the loop below only indexes entries that exist.
        ASSERT_GE (nearest.size(), c.firstSuggestions.size()) << c.typed;

        for (int i = 0; i < c.firstSuggestions.size(); ++i)
            EXPECT_EQ (nearest[i], c.firstSuggestions[i]) << c.typed << ": " << nearest.joinIntoString (", ");

        EXPECT_LE (nearest.size(), 3);
    }

    // An id that resembles nothing gets an empty list rather than a poor guess.
    EXPECT_TRUE (kx7ctl::nearestParameterIds ("volume").isEmpty());
}
} // namespace
