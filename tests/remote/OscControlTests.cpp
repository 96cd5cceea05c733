/*
 * Drives remote::OscControl with ready-made OSC messages over the fixture's session on a simulated
 * unit. apply() takes one message, changes parameters, mode or sync, and returns the messages that
 * answer it, an empty list here except for a state request; changes() builds the messages that
 * report given parameters. The tests read the effect from the parameter values, from the returned
 * messages and, through settle(), from what was sent to the unit. A parameter has two addresses:
 * /kx7/ and its id takes its own unit, /kx7/norm/ and its id takes 0 to 1.
 */
#include "device/DeviceFixture.h"
#include "remote/OscControl.h"

#include "model/DeviceIndexMap.h"

#include <cmath>
#include <limits>
#include <map>
#include <set>

namespace
{
// Arguments keep the order of the list. With none given the message has only its address, which is
// how /kx7/state is asked and how a missing value is tested.
juce::OSCMessage oscMessage (const juce::String& address, std::initializer_list<juce::OSCArgument> arguments = {})
{
    juce::OSCMessage message { juce::OSCAddressPattern (address) };

    for (const auto& argument : arguments)
        message.addArgument (argument);

    return message;
}

// Shows a float by its value and any other argument by its type letter in brackets, so an int 1
// reads (i). Comparing these texts therefore also proves that an argument is a float.
juce::String describe (const juce::OSCMessage& message)
{
    auto text = message.getAddressPattern().toString();

    for (const auto& argument : message)
        text << " " << (argument.isFloat32() ? juce::String (argument.getFloat32()) : juce::String ("(") + juce::String::charToString (argument.getType()) + ")");

    return text;
}

/** A surface's messages over the product's own session, on a simulated unit that is open. */
struct OscControlTest : DeviceFixture
{
    std::unique_ptr<remote::OscControl> control;

    void SetUp() override
    {
        // The base comes first because it provides the session that control is made from. The log
        // is cleared last, so that a test starts without what opening the unit left in it.
        DeviceFixture::SetUp();
        control = std::make_unique<remote::OscControl> (session());
        session().restoreChosenUnit ("A1B2");
        openUnit();
        bus.clearLog ("A1B2");
    }

    void TearDown() override
    {
        // Goes before the fixture's own teardown, the reverse of SetUp(), while the session it was
        // made from still exists.
        control = nullptr;
        DeviceFixture::TearDown();
    }

    // A snapshot of every parameter in its own unit, keyed by id, so that two can be compared
    // whole.
    std::map<juce::String, float> allValues()
    {
        std::map<juce::String, float> values;

        for (const auto& id : kx7::parameterIds())
            values[id] = value (id);

        return values;
    }

    /** Every parameter back to its default, without sending: each case starts from the same
        place. */
    void resetAll()
    {
        session().changeWithoutSending ([this]
                                        {
                                            for (const auto& id : kx7::parameterIds())
                                            {
                                                auto* parameter = tree().getParameter (id);
                                                // Both calls work on JUCE's normalised 0 to 1 scale,
                                                // so the default needs no conversion.
                                                parameter->setValueNotifyingHost (parameter->getDefaultValue());
                                            } });
    }

    // The ids whose value differs after the message. Starting from the defaults makes the cases
    // independent of their order, but a parameter set to the default it already has does not show:
    // /kx7/gain_* with 0 gives an empty set.
    std::set<juce::String> changedBy (const juce::OSCMessage& message)
    {
        resetAll();
        const auto before = allValues();
        EXPECT_TRUE (control->apply (message).empty()) << describe (message);

        std::set<juce::String> changed;

        for (const auto& [id, after] : allValues())
            if (after != before.at (id))
                changed.insert (id);

        return changed;
    }
};

// A fader is continuous and the unit has 41 steps: a number in the parameter's own unit goes to
// the nearest step, clamped; a normalised one is placed over the range as the desktop's knob
// places it. A switch is on from 0.5, and T/F reach it as the ints 1 and 0.
TEST_F (OscControlTest, EachAddressFormSetsItsParameterToTheNearestLegalValue)
{
    // gain_lo_left runs from -10 to 10 in steps of 0.5, so -3.4 lies nearest to -3.5, and a
    // normalised 0.66 is -10 + 0.66 * 20 = 3.2, which goes to 3. Frequencies are not spread
    // evenly: lo_left runs from 20 to 420, yet 0.5 gives 100 and not 220.
    const struct
    {
        const char* address;
        juce::OSCArgument argument;
        const char* id;
        float valueAfter;
    } cases[] = {
        { "/kx7/gain_lo_left", -3.4f, "gain_lo_left", -3.5f },
        { "/kx7/gain_lo_left", -3.25f, "gain_lo_left", -3.0f }, // halfway goes up
        { "/kx7/gain_lo_left", 3, "gain_lo_left", 3.0f },
        { "/kx7/gain_lo_left", 12.0f, "gain_lo_left", 10.0f },
        { "/kx7/gain_lo_left", -400000, "gain_lo_left", -10.0f },
        { "/kx7/gain_input_right", 0.6f, "gain_input_right", 1.0f },
        { "/kx7/lo_left", 65.0f, "lo_left", 63.0f },
        { "/kx7/hi_right", 10100.0f, "hi_right", 10112.0f },
        { "/kx7/mid_left", 1500, "mid_left", 1500.0f },
        { "/kx7/lo_cut_right", 26.0f, "lo_cut_right", 25.0f },
        { "/kx7/hi_cut_left", 1.0e6f, "hi_cut_left", 40000.0f },
        { "/kx7/hi_cut_left", -5.0f, "hi_cut_left", 8000.0f },
        { "/kx7/norm/gain_lo_left", 0.0f, "gain_lo_left", -10.0f },
        { "/kx7/norm/gain_lo_left", 1.0f, "gain_lo_left", 10.0f },
        { "/kx7/norm/gain_lo_left", 0.5f, "gain_lo_left", 0.0f },
        { "/kx7/norm/gain_lo_left", 0.66f, "gain_lo_left", 3.0f },
        { "/kx7/norm/gain_lo_left", -0.3f, "gain_lo_left", -10.0f },
        { "/kx7/norm/gain_lo_left", 1.7f, "gain_lo_left", 10.0f },
        { "/kx7/norm/gain_output_left", 0.25f, "gain_output_left", -10.0f },
        { "/kx7/norm/lo_left", 0.5f, "lo_left", 100.0f },
        { "/kx7/norm/lo_left", 0, "lo_left", 20.0f },
        { "/kx7/norm/lo_left", 1, "lo_left", 420.0f },
        { "/kx7/norm/hi_cut_right", 0.99f, "hi_cut_right", 40000.0f },
        { "/kx7/lo_switch_left", 1, "lo_switch_left", 1.0f }, // T
        { "/kx7/lo_switch_left", 0, "lo_switch_left", 0.0f }, // F
        { "/kx7/lo_switch_left", 0.7f, "lo_switch_left", 1.0f },
        { "/kx7/lo_switch_left", 0.2f, "lo_switch_left", 0.0f },
        { "/kx7/norm/hi_switch_right", 1.0f, "hi_switch_right", 1.0f },
        { "/kx7/norm/hi_switch_right", 0, "hi_switch_right", 0.0f },
    };

    // There is no reset between cases. The switch cases alternate between on and off, so each of
    // them is a real change.
    for (const auto& c : cases)
    {
        const auto message = oscMessage (c.address, { c.argument });
        EXPECT_TRUE (control->apply (message).empty()) << describe (message);
        EXPECT_FLOAT_EQ (value (c.id), c.valueAfter) << describe (message);
    }
}

// OSC 1.0's patterns as JUCE's matcher follows them, each within one part of the address.
TEST_F (OscControlTest, PatternsSetExactlyTheParametersTheyMatch)
{
    using Ids = std::set<juce::String>;

    const struct
    {
        const char* address;
        juce::OSCArgument argument;
        Ids changed;
    } cases[] = {
        { "/kx7/gain_*_left", 2.0f, { "gain_lo_left", "gain_mid_left", "gain_hi_left", "gain_input_left", "gain_output_left" } },
        { "/kx7/gain_??_left", 2.0f, { "gain_lo_left", "gain_hi_left" } },
        { "/kx7/gain_[lm]*_right", 2.0f, { "gain_lo_right", "gain_mid_right" } },
        { "/kx7/gain_[!a-l]*_right", 2.0f, { "gain_mid_right", "gain_output_right" } },
        { "/kx7/{lo,hi}_switch_{left,right}", 1, { "lo_switch_left", "lo_switch_right", "hi_switch_left", "hi_switch_right" } },
        { "/kx7/{gain_lo,gain_hi}_left", 2.0f, { "gain_lo_left", "gain_hi_left" } },
        { "/kx7/*_switch_right", 1, { "lo_switch_right", "mid_switch_right", "hi_switch_right", "lo_cut_switch_right", "hi_cut_switch_right" } },
        { "/kx7/norm/*_cut_switch_left", 1.0f, { "lo_cut_switch_left", "hi_cut_switch_left" } },
        { "/kx7/norm/gain_lo_*", 1.0f, { "gain_lo_left", "gain_lo_right" } },
        { "/*/gain_mid_?????", 2.0f, { "gain_mid_right" } },
        { "/kx7/gain_lo_left", 2.0f, { "gain_lo_left" } },
        { "/kx7/gain_*", 0.0f, {} }, // the defaults already
        { "/kx7/nothing_*", 2.0f, {} },
        { "/kx7/*/gain_lo_left", 0.75f, { "gain_lo_left" } }, // the normalised form
        { "/kx7/*/*/*", 2.0f, {} },                           // no parameter address has four parts
        // Three modes matched are no one choice: the switches are set, the mode stays.
        { "/kx7/*_button*", 1, { "in_button_left", "in_button_right", "ins_button_left", "ins_button_right" } },
    };

    for (const auto& c : cases)
        EXPECT_EQ (changedBy (oscMessage (c.address, { c.argument })), c.changed) << c.address;
}

// A mode is chosen through the session, as the desktop's selector chooses it: the others go off
// and stereo copies the left channel; a 0 switches nothing off.
TEST_F (OscControlTest, AModeMessageChoosesTheModeAndTurnsTheOthersOff)
{
    // In the order dual mono, stereo, mid/side; exactly one of the three is 1 after each message
    // here.
    const auto modes = [this]
    { return std::vector<float> { value ("dual_mono_button"), value ("stereo_button"), value ("mid_side_button") }; };

    ASSERT_EQ (modes(), (std::vector<float> { 1, 0, 0 }));

    EXPECT_TRUE (control->apply (oscMessage ("/kx7/mid_side_button", { 1 })).empty());
    EXPECT_EQ (modes(), (std::vector<float> { 0, 0, 1 }));

    EXPECT_TRUE (control->apply (oscMessage ("/kx7/mid_side_button", { 0 })).empty());
    EXPECT_EQ (modes(), (std::vector<float> { 0, 0, 1 })) << "a mode was switched off alone";

    EXPECT_TRUE (control->apply (oscMessage ("/kx7/norm/dual_mono_button", { 0.8f })).empty());
    EXPECT_EQ (modes(), (std::vector<float> { 1, 0, 0 }));

    // Sent while the mode is still dual mono, so the right channel keeps its own value until
    // stereo is chosen.
    control->apply (oscMessage ("/kx7/gain_lo_left", { 4.0f }));
    // The pattern matches one mode only, so it counts as a choice, unlike one that matches
    // several.
    EXPECT_TRUE (control->apply (oscMessage ("/kx7/{stereo,nothing}_button", { 1 })).empty());
    EXPECT_EQ (modes(), (std::vector<float> { 0, 1, 0 }));
    EXPECT_EQ (value ("gain_lo_right"), 4.0f) << "stereo did not copy the left channel";
}

TEST_F (OscControlTest, SyncFollowsItsMessage)
{
    // Numbers follow the rule for switches, and 0.5 itself is already on. The cases alternate, so
    // each from the second on has to flip the state left by the one before.
    const struct
    {
        juce::OSCArgument argument;
        bool on;
    } cases[] = { { 0, false }, { 1, true }, { 0.2f, false }, { 0.5f, true } };

    for (const auto& c : cases)
    {
        EXPECT_TRUE (control->apply (oscMessage ("/kx7/sync", { c.argument })).empty());
        EXPECT_EQ (session().isSyncOn(), c.on);
    }
}

// What a surface asks for when it starts: every parameter, in both forms, as floats.
TEST_F (OscControlTest, StateAnswersWithEveryParameterInBothForms)
{
    // Values away from the defaults, so that the answer must come from the current state.
    control->apply (oscMessage ("/kx7/gain_lo_left", { -3.5f }));
    control->apply (oscMessage ("/kx7/hi_cut_switch_left", { 1 }));
    control->apply (oscMessage ("/kx7/stereo_button", { 1 }));

    // Asked with and without an argument: the string must make no difference.
    for (const auto& asked : { oscMessage ("/kx7/state"), oscMessage ("/kx7/state", { juce::String ("please") }) })
    {
        const auto answer = control->apply (asked);
        // Two messages for each parameter. This count and the check for repeats matter for the
        // lookups below, because told[...] creates an address it does not find and reads it as 0.
        ASSERT_EQ (answer.size(), (size_t) 2 * wire::numParameters);

        std::map<juce::String, float> told;

        for (const auto& m : answer)
        {
            ASSERT_EQ (m.size(), 1) << describe (m);
            ASSERT_TRUE (m[0].isFloat32()) << describe (m);
            // emplace() refuses an address that is already there, and second is then false.
            EXPECT_TRUE (told.emplace (m.getAddressPattern().toString(), m[0].getFloat32()).second) << "twice: " << describe (m);
        }

        for (const auto& id : kx7::parameterIds())
        {
            auto* parameter = tree().getParameter (id);
            EXPECT_EQ (told["/kx7/" + id], value (id)) << id;
            EXPECT_EQ (told["/kx7/norm/" + id], parameter->getValue()) << id;
        }

        EXPECT_EQ (told["/kx7/gain_lo_left"], -3.5f);
        // (-3.5 + 10) / 20 = 0.325. The comparison allows for rounding, since the expected number
        // is written out here and not read from the parameter.
        EXPECT_FLOAT_EQ (told["/kx7/norm/gain_lo_left"], 0.325f);
        EXPECT_EQ (told["/kx7/hi_cut_switch_left"], 1.0f);
        EXPECT_EQ (told["/kx7/norm/hi_cut_switch_left"], 1.0f);
        EXPECT_EQ (told["/kx7/stereo_button"], 1.0f);
        EXPECT_EQ (told["/kx7/dual_mono_button"], 0.0f);
    }
}

// Whatever a surface sends that is not one of the messages above changes nothing, answers
// nothing and sends the unit nothing; nor does a pattern that would keep the matcher busy.
TEST_F (OscControlTest, MalformedMessagesChangeAndSendNothing)
{
    // Moves one parameter off its default, to a value none of the messages below asks for: if the
    // 1.0 in them were applied to gain_lo_left, it would show.
    control->apply (oscMessage ("/kx7/gain_lo_left", { -3.5f }));
    // Lets that change go out to the unit before the log is cleared, so that the last check sees
    // only what the refused messages cause.
    settle();
    bus.clearLog ("A1B2");

    const auto syncBefore = session().isSyncOn();
    const auto before = allValues();
    const auto nan = std::numeric_limits<float>::quiet_NaN();
    const auto infinity = std::numeric_limits<float>::infinity();
    juce::String longList;

    // Twenty names that match no parameter, the last with a trailing comma, so that gain_lo_left
    // becomes choice 21 of a pattern that would otherwise match.
    for (int i = 0; i < 20; ++i)
        longList << "choice" << i << ",";

    // In groups: arguments of the wrong type or number or not finite, then addresses that name
    // nothing or differ in case, then sync without a number. /kx7/stat? matches the state address
    // as a pattern but gets no answer, so a state request has to be spelled out.
    const std::vector<juce::OSCMessage> cases {
        oscMessage ("/kx7/gain_lo_left", { juce::String ("1") }),
        oscMessage ("/kx7/gain_lo_left"),
        oscMessage ("/kx7/gain_lo_left", { 1.0f, 2.0f }),
        oscMessage ("/kx7/gain_lo_left", { nan }),
        oscMessage ("/kx7/gain_lo_left", { infinity }),
        oscMessage ("/kx7/norm/gain_lo_left", { -infinity }),
        oscMessage ("/kx7/gain_lo_left", { juce::MemoryBlock ("\x01\x02\x03\x04", 4) }),
        oscMessage ("/kx7/lo_switch_left", { juce::OSCColour { 1, 2, 3, 4 } }),
        oscMessage ("/kx7/no_such_knob", { 1.0f }),
        oscMessage ("/kx7", { 1.0f }),
        oscMessage ("/kx7/norm", { 1.0f }),
        oscMessage ("/other/gain_lo_left", { 1.0f }),
        oscMessage ("/KX7/gain_lo_left", { 1.0f }),
        oscMessage ("/kx7/gain_lo_left/more", { 1.0f }),
        oscMessage ("/kx7/norm/gain_lo_left/more", { 1.0f }),
        oscMessage ("/kx7/sync"),
        oscMessage ("/kx7/sync", { juce::String ("on") }),
        oscMessage ("/kx7/stat?"),
        // Patterns that match gain_lo_left but are refused before matching.
        oscMessage ("/kx7/gain_lo_{left,left}", { 1.0f }),
        oscMessage ("/kx7/gain_[ll]o_left", { 1.0f }),
        oscMessage ("/kx7/g*_*o*_*t", { 1.0f }),
        oscMessage ("/kx7/{" + longList + "gain_lo_left}", { 1.0f }),
        // Without the bound, JUCE's matcher would try each of the 2^40 ways.
        oscMessage ("/kx7/" + juce::String::repeatedString ("{,}", 40) + "x", { 1.0f }),
    };

    // Nothing is restored between messages, so one that slipped through would fail the later
    // comparisons too; the first failure names the culprit.
    for (const auto& message : cases)
    {
        EXPECT_TRUE (control->apply (message).empty()) << describe (message);
        EXPECT_EQ (allValues(), before) << describe (message);
        EXPECT_EQ (session().isSyncOn(), syncBefore) << describe (message);
    }

    // Checked once for the whole list, so a failure here does not say which message caused it.
    EXPECT_TRUE (settle().empty()) << "a refused message reached the unit";
}

// A surface's move takes the same way to the unit as the desktop's knob: the nearest step is sent.
TEST_F (OscControlTest, WhatIsSetReachesTheUnit)
{
    control->apply (oscMessage ("/kx7/gain_lo_left", { -3.4f }));
    control->apply (oscMessage ("/kx7/norm/lo_switch_right", { 1 }));

    // The pairs are parameter index and step, in the order sent, with -3.4 expected as the step of
    // -3.5. Comparing the whole list also shows that each message causes one write and touches no
    // other parameter.
    EXPECT_EQ (settle(), (std::vector<std::pair<int, int>> { { kx7::indexForParameterId ("gain_lo_left"), kx7::valueToStep ("gain_lo_left", -3.5f, tree()) },
                                                             { kx7::indexForParameterId ("lo_switch_right"), kx7::valueToStep ("lo_switch_right", 1.0f, tree()) } }));
}

TEST_F (OscControlTest, ChangesGivesBothFormsForTheIdsGiven)
{
    control->apply (oscMessage ("/kx7/hi_left", { 12000 }));

    // Answers come in the order of the ids, own unit first and then normalised; an unknown id is
    // left out. The int 12000 sent above comes back as a float, which the texts show by printing
    // its value.
    const auto messages = control->changes ({ "hi_left", "no_such_knob", "mid_side_button" });
    std::vector<juce::String> told;

    for (const auto& m : messages)
        told.push_back (describe (m));

    EXPECT_EQ (told, (std::vector<juce::String> { "/kx7/hi_left 12000", "/kx7/norm/hi_left 0.5",
                                                  "/kx7/mid_side_button 0", "/kx7/norm/mid_side_button 0" }));
}
} // namespace
