// kx7ctl, the shipped program, against simulated units through the preloaded hidapi-compatible
// library: what it prints, what it puts on the wire, and what it refuses.

#include "Kx7CtlProcess.h"
#include "device/HidControlThread.h"
#include "sim/SimTestDaemon.h"

#include "support/ParameterTree.h"
#include "model/ChannelParameters.h"
#include "model/DeviceIndexMap.h"
#include "presets/PresetStore.h"
#include "support/SimHidBackend.h"

#include <gtest/gtest.h>

namespace juce
{
// Readable failures: the lines, not the array's bytes.
inline void PrintTo (const StringArray& lines, std::ostream* stream)
{
    *stream << "[" << lines.joinIntoString ("] [") << "]";
}
} // namespace juce

namespace
{
using Report = std::pair<int, int>; // device index, raw step
using Reports = std::vector<Report>;

// The test works the units on daemon.bus directly, while kx7ctl runs as a child and reaches the
// same units through the daemon's folder. What the child sent is then read back from the bus with
// log, sent and step.
struct Kx7Ctl : testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE (daemon.startStatus.ok) << daemon.startStatus.message;
        ASSERT_TRUE (daemon.bus.plug ("A1B2").ok);
    }

    Kx7CtlRun run (const juce::StringArray& arguments) { return runKx7Ctl (arguments, daemon.directory); }

    // A serial number the bus has no log for gives an empty list, so an empty result means
    // "nothing received" only for a unit that was plugged in.
    std::vector<kx7sim::LogEntry> log (const std::string& serial = "A1B2")
    {
        return daemon.bus.log (serial).value_or (std::vector<kx7sim::LogEntry> {});
    }

    /** Every report reached the unit at least the whole-channel hold after the one before. */
    void expectPacedByTheHold()
    {
        // Times are in microseconds, so 22000 is 22 ms. State requests count as messages too. The
        // loop has nothing to compare with fewer than two entries, so callers check the number of
        // reports first.
        const auto entries = log();

        for (size_t i = 1; i < entries.size(); ++i)
            EXPECT_GE (entries[i].timeUs - entries[i - 1].timeUs, 22000) << "message " << i;
    }

    static bool isStateRequest (const kx7sim::LogEntry& entry)
    {
        // Compared byte for byte. The 0xff pair cannot be a set-value report of this unit, whose
        // indices end at 36 and whose steps end at 40.
        return entry.bytes == std::vector<uint8_t> { 0x02, 0xff, 0xff };
    }

    /** The set-value reports the unit received, state requests left out. */
    Reports sent (const std::string& serial = "A1B2")
    {
        Reports result;

        // A message that is not three bytes long becomes (-1, -1) instead of being left out, so it
        // spoils any comparison with the expected reports.
        for (const auto& entry : log (serial))
            if (! isStateRequest (entry))
                result.emplace_back (entry.bytes.size() == 3 ? entry.bytes[1] : -1, entry.bytes.size() == 3 ? entry.bytes[2] : -1);

        return result;
    }

    // The serial number must name a unit the bus knows, since the state is dereferenced directly.
    int step (int index, const std::string& serial = "A1B2") { return daemon.bus.state (serial)->steps[(size_t) index]; }

    SimTestDaemon daemon;
};

//==============================================================================
TEST_F (Kx7Ctl, ListShowsEachUnitWithItsPathAndThatItOpens)
{
    ASSERT_TRUE (daemon.bus.plug ("C3D4").ok);

    const auto text = run ({ "list" });
    EXPECT_EQ (text.exitCode, 0) << text.err;
    const juce::String folder (daemon.directory);
    // Units come in the order they were plugged in, with two spaces between the columns.
    EXPECT_EQ (text.outLines, juce::StringArray ("A1B2  " + folder + "/hidraw-sim0  can be opened", "C3D4  " + folder + "/hidraw-sim1  can be opened"));
    EXPECT_TRUE (text.err.isEmpty());

    const auto json = run ({ "list", "--json" });
    ASSERT_EQ (json.exitCode, 0) << json.err;
    const auto document = juce::JSON::parse (json.out);
    const auto* units = document["units"].getArray();
    ASSERT_NE (units, nullptr) << json.out;
    ASSERT_EQ (units->size(), 2);

    for (int i = 0; i < 2; ++i)
    {
        const auto& unit = units->getReference (i);
        const auto state = daemon.bus.state (i == 0 ? "A1B2" : "C3D4");
        EXPECT_EQ (unit["serial"].toString(), juce::String (state->serialNumber));
        EXPECT_EQ (unit["path"].toString(), juce::String (state->path));
        // The vendor number is given as hex text without a prefix.
        EXPECT_EQ (unit["vendorId"].toString(), "2f47");
        EXPECT_TRUE ((bool) unit["canOpen"]);
        EXPECT_TRUE (unit["openError"].isVoid());
    }

    // Looking is all that listing does.
    EXPECT_TRUE (log ("A1B2").empty());
    EXPECT_TRUE (log ("C3D4").empty());
}

TEST_F (Kx7Ctl, ListWithNoUnitIsEmptyAndFine)
{
    ASSERT_TRUE (daemon.bus.unplug ("A1B2").ok);

    const auto text = run ({ "list" });
    EXPECT_EQ (text.exitCode, 0);
    EXPECT_TRUE (text.out.isEmpty());

    // Finding no unit is a normal answer for list, unlike for get, which fails. The JSON form
    // still holds its array, so a reader needs no special case.
    const auto json = run ({ "list", "--json" });
    EXPECT_EQ (json.exitCode, 0);
    const auto parsed = juce::JSON::parse (json.out);
    const auto* units = parsed["units"].getArray();
    ASSERT_NE (units, nullptr) << json.out;
    EXPECT_EQ (units->size(), 0);
}

//==============================================================================
TEST_F (Kx7Ctl, GetPrintsEveryParameterInItsOwnUnitAndSendsOnlyTheStateRequest)
{
    // Steps run from 0 to 40. This gain rises by half a dB from -10, so 13 * 0.5 - 10 = -3.5; the
    // input gain at index 23 rises by whole dB from -20, so 25 - 20 = 5.
    daemon.bus.turn ("A1B2", 3, 13);  // gain_lo_left -3.5 dB
    daemon.bus.turn ("A1B2", 2, 16);  // hi_left 10112 Hz, shown in kHz
    daemon.bus.turn ("A1B2", 17, 20); // lo_right 100 Hz
    daemon.bus.turn ("A1B2", 10, 40); // in_button_left on
    daemon.bus.turn ("A1B2", 23, 25); // gain_input_right 5 dB

    const auto result = run ({ "get" });
    ASSERT_EQ (result.exitCode, 0) << result.err;
    ASSERT_EQ (result.outLines.size(), wire::numParameters) << result.out;

    // The last two lines concern controls that were not turned: they must appear with the state
    // the unit started in.
    for (const auto* line : { "gain_lo_left  -3.5 dB", "hi_left  10.1 kHz", "lo_right  100 Hz", "in_button_left  on",
                              "gain_input_right  5 dB", "in_button_right  off", "dual_mono_button  on" })
        EXPECT_TRUE (result.outLines.contains (line)) << line << "\n"
                                                      << result.out;

    // In the unit's own order: the left channel, the right one, the stereo modes.
    for (int index = 0; index < wire::numParameters; ++index)
        EXPECT_TRUE (result.outLines[index].startsWith (kx7::parameterIdForIndex (index) + "  ")) << result.outLines[index];

    // sent leaves out state requests and log does not. Empty here and not empty there means that
    // state requests were the only traffic.
    EXPECT_TRUE (sent().empty());
    EXPECT_FALSE (log().empty());
}

TEST_F (Kx7Ctl, GetNamedParametersOnly)
{
    daemon.bus.turn ("A1B2", 3, 13);

    const auto result = run ({ "get", "lo_left", "gain_lo_left" });
    EXPECT_EQ (result.exitCode, 0) << result.err;
    EXPECT_EQ (result.outLines, juce::StringArray ("lo_left  100 Hz", "gain_lo_left  -3.5 dB"));
}

TEST_F (Kx7Ctl, GetJsonHoldsTheUnitsStepsAndValues)
{
    // As 7 and 41 have no common factor, the 37 turns all use different steps, such as 35 for
    // index 5 and 1 for index 6. A mixed-up index would therefore show.
    for (int index = 0; index < wire::numParameters; ++index)
        daemon.bus.turn ("A1B2", index, (index * 7) % 41);

    const auto result = run ({ "--json", "get" });
    ASSERT_EQ (result.exitCode, 0) << result.err;

    const auto document = juce::JSON::parse (result.out);
    EXPECT_EQ (document["unit"].toString(), "A1B2");
    EXPECT_EQ (document["path"].toString(), juce::String (daemon.bus.state ("A1B2")->path));

    auto* parameters = document["parameters"].getDynamicObject();
    ASSERT_NE (parameters, nullptr) << result.out;
    EXPECT_EQ (parameters->getProperties().size(), wire::numParameters);

    // The unit holds one stereo mode: the one whose step is not 0 (dual mono if none is).
    int modeInUse = 34;

    // Counting down makes the lowest index with a step other than 0 win. The steps are read back
    // from the unit, because turning one mode also changes the others.
    for (int index = 36; index >= 34; --index)
        if (step (index) != 0)
            modeInUse = index;

    for (const auto& info : kx7::catalogue())
    {
        const auto entry = parameters->getProperty (info.id);
        const auto rawStep = step (info.deviceIndex);
        const auto range = info.makeRange();
        // The expected value comes from the shared conversion: step 13 on a range from -10 to 10
        // is -3.5. The index is passed along because some parameters do not rise evenly.
        const auto expected = kx7::stepToValue (0.0f, 40.0f, range.start, range.end, (float) rawStep, info.deviceIndex);

        EXPECT_EQ ((int) entry["step"], rawStep) << info.id;

        // Modes are judged by which one is in use, not by their own step, so exactly one of the
        // three has the value 1. Other toggles read as on from the middle of their range upwards.
        if (info.deviceIndex >= 34)
            EXPECT_EQ ((float) entry["value"], info.deviceIndex == modeInUse ? 1.0f : 0.0f) << info.id;
        else if (info.kind == kx7::ParameterKind::toggle)
            EXPECT_EQ ((float) entry["value"], expected >= 0.5f ? 1.0f : 0.0f) << info.id;
        else
            EXPECT_FLOAT_EQ ((float) entry["value"], expected) << info.id;

        EXPECT_TRUE (entry["text"].toString().isNotEmpty()) << info.id;
    }

    // JSON values stay in the base unit. hi_left is given in Hz here although get prints it in kHz
    // as text.
    EXPECT_EQ (parameters->getProperty ("lo_left")["unit"].toString(), "Hz");
    EXPECT_EQ (parameters->getProperty ("hi_left")["unit"].toString(), "Hz");
    EXPECT_EQ (parameters->getProperty ("gain_lo_left")["unit"].toString(), "dB");
    // An on/off parameter has no unit, and the property is left out rather than given empty.
    EXPECT_FALSE (parameters->getProperty ("in_button_left").hasProperty ("unit"));
}

//==============================================================================
TEST_F (Kx7Ctl, SetSendsEachValueInItsOwnUnitPacedLikeAChannel)
{
    // The values come with a unit, without one, and with a space before it. A rounded value is
    // matched to its step: 10.1kHz means step 16, which is 10112 Hz.
    const auto result = run ({ "set", "gain_lo_left=-3.5", "hi_left=10.1kHz", "in_button_left=on", "lo_right=100 Hz", "gain_input_right=-20dB" });
    ASSERT_EQ (result.exitCode, 0) << result.err;
    EXPECT_TRUE (result.out.isEmpty());
    EXPECT_TRUE (result.err.isEmpty());

    // The reports follow the order of the command line, not that of the indices. "on" is sent as
    // step 40, and -20 dB, the bottom of the input gain, as step 0.
    EXPECT_EQ (sent(), (Reports { { 3, 13 }, { 2, 16 }, { 10, 40 }, { 17, 20 }, { 23, 0 } }));

    expectPacedByTheHold();

    EXPECT_EQ (step (3), 13);
    EXPECT_EQ (step (2), 16);
}

TEST_F (Kx7Ctl, WhatGetPrintsSetTakesBack)
{
    // 2 x 17 = 34 values, which leaves out the three stereo modes. get prints the unused ones as
    // off, and set does not accept a mode being turned off.
    const auto channelIndices = 2 * kx7::numChannelParameters;

    // Toggles get only 0 or 40, because the words on and off cannot carry a step in between. Other
    // indices get scattered steps: index 4 gets 47 % 41 = 6.
    for (int index = 0; index < channelIndices; ++index)
        daemon.bus.turn ("A1B2", index, kx7::parameterAtIndex (index)->kind == kx7::ParameterKind::toggle ? (index % 2) * 40 : (index * 11 + 3) % 41);

    const auto before = run ({ "get" });
    ASSERT_EQ (before.exitCode, 0) << before.err;
    const auto stepsBefore = daemon.bus.state ("A1B2")->steps;

    // Both channels, as printed, back to the unit: the same steps come out.
    juce::StringArray pairs { "set" };

    // "gain_lo_left  -3.5 dB" becomes "gain_lo_left=-3.5 dB". This relies on two spaces occurring
    // just once in a line; the single one before the unit stays.
    for (int index = 0; index < channelIndices; ++index)
        pairs.add (before.outLines[index].replace ("  ", "="));

    daemon.bus.clearLog ("A1B2");
    const auto result = run (pairs);
    ASSERT_EQ (result.exitCode, 0) << result.err;

    const auto received = sent();
    // The count is checked first, since the loop below looks only at reports that arrived and
    // would not notice a lost one.
    ASSERT_EQ (received.size(), (size_t) channelIndices);

    for (const auto& [index, rawStep] : received)
        EXPECT_EQ (rawStep, stepsBefore[(size_t) index]) << kx7::parameterIdForIndex (index);
}

TEST_F (Kx7Ctl, ChoosesTheUnitBySerialNumberAndRefusesToGuess)
{
    ASSERT_TRUE (daemon.bus.plug ("C3D4").ok);

    // With two units and no --unit the command line itself is incomplete, hence exit code 2 and
    // one line that names both.
    const auto several = run ({ "set", "lo_left=100" });
    EXPECT_EQ (several.exitCode, 2);
    EXPECT_EQ (several.errLines.size(), 1) << several.err;
    EXPECT_TRUE (several.err.contains ("A1B2") && several.err.contains ("C3D4")) << several.err;

    const auto chosen = run ({ "--unit", "C3D4", "set", "gain_lo_left=1" });
    EXPECT_EQ (chosen.exitCode, 0) << chosen.err;
    // 1 dB is (1 + 10) / 0.5 = step 22.
    EXPECT_EQ (sent ("C3D4"), (Reports { { 3, 22 } }));
    EXPECT_TRUE (sent ("A1B2").empty());

    // The command is well formed but the unit is not there, so the code is 1. The message names
    // the serial number asked for and those attached.
    const auto missing = run ({ "set", "--unit=Z9", "lo_left=100" });
    EXPECT_EQ (missing.exitCode, 1);
    EXPECT_TRUE (missing.err.contains ("Z9") && missing.err.contains ("A1B2, C3D4")) << missing.err;

    ASSERT_TRUE (daemon.bus.unplug ("A1B2").ok);
    ASSERT_TRUE (daemon.bus.unplug ("C3D4").ok);
    const auto none = run ({ "get" });
    EXPECT_EQ (none.exitCode, 1);
    EXPECT_EQ (none.errLines, juce::StringArray ("kx7ctl: no unit is attached"));
}

//==============================================================================
TEST_F (Kx7Ctl, BadInputGetsOneLineAndSendsNothing)
{
    // Exit code 2 is for a command line that is wrong in itself, 1 for one that is right but names
    // a unit that is not attached. Several cases put a good value before a bad one: a program that
    // sent values as it read them would leave a report on the wire and fail the count at the end.
    const struct
    {
        juce::StringArray arguments;
        int exitCode;
        // Part of the message, often the values or names the user may have meant. Values between
        // two steps are refused, not rounded: -3.7 dB lies between step 12 at -4.0 dB and step 13
        // at -3.5 dB.
        const char* mentions;
    } cases[] = {
        { { "set", "gain_lo_left=1", "lo_left=101" }, 2, "100 Hz and 108 Hz" },
        { { "set", "gain_lo_left=1", "gain_lo_lft=2" }, 2, "nearest: gain_lo_left" },
        { { "set", "gain_lo=1" }, 2, "gain_lo_left, gain_lo_right" },
        { { "set", "gain_lo_left" }, 2, "PARAM=VALUE" },
        { { "set", "=3" }, 2, "PARAM=VALUE" },
        { { "set", "gain_lo_left=" }, 2, "no value" },
        { { "set", "gain_lo_left=12" }, 2, "nearest allowed value is 10.0 dB" },
        { { "set", "gain_lo_left=-3.7" }, 2, "-4.0 dB and -3.5 dB" },
        { { "set", "gain_output_left=2.5" }, 2, "2 dB and 3 dB" },
        { { "set", "hi_left=10000" }, 2, "9676 Hz" },
        { { "set", "hi_left=10.1" }, 2, "10.1 kHz" },
        { { "set", "hi_cut_left=41kHz" }, 2, "40.0 kHz" },
        { { "set", "lo_left=loud" }, 2, "not a number" },
        { { "set", "lo_left=100dB" }, 2, "Hz or kHz" },
        { { "set", "in_button_left=maybe" }, 2, "neither on nor off" },
        { { "set", "lo_left=100", "lo_left=108" }, 2, "more than once" },
        { { "set", "dual_mono_button=off" }, 2, "stereo mode" },
        { { "set", "stereo_button=on", "mid_side_button=on" }, 2, "only one stereo mode" },
        { { "get", "stereo" }, 2, "stereo_button" },
        { { "set" }, 2, "PARAM=VALUE" },
        { { "frobnicate" }, 2, "unknown command" },
        { {}, 2, "no command" },
        { { "get", "--bogus" }, 2, "unknown option" },
        { { "get", "--unit" }, 2, "needs a value" },
        { { "set", "--json", "lo_left=100" }, 2, "--json" },
        { { "watch", "now" }, 2, "no arguments" },
        { { "load", "Warm" }, 2, "--channel" },
        { { "load", "--channel", "centre", "Warm" }, 2, "left or right" },
        { { "save", "--channel", "left", "../Warm" }, 2, "not a preset name" },
        { { "save", "--channel", "left", "Two\nLines" }, 2, "not a preset name" },
        { { "--unit", "Z9", "set", "lo_left=100" }, 1, "A1B2" },
    };

    for (const auto& c : cases)
    {
        const auto result = run (c.arguments);
        const auto what = c.arguments.joinIntoString (" ").toStdString();

        EXPECT_EQ (result.exitCode, c.exitCode) << what << "\n"
                                                << result.err;
        // One line even for the preset name that itself contains a line break.
        ASSERT_EQ (result.errLines.size(), 1) << what << "\n"
                                              << result.err;
        EXPECT_TRUE (result.err.startsWith ("kx7ctl: ")) << result.err;
        EXPECT_TRUE (result.err.contains (c.mentions)) << what << "\n"
                                                       << result.err;
        EXPECT_TRUE (result.out.isEmpty()) << what;
    }

    // A good command afterwards: its report is the first and only one the unit got.
    ASSERT_EQ (run ({ "set", "gain_mid_left=0.5" }).exitCode, 0);
    // 0.5 dB is (0.5 + 10) / 0.5 = step 21.
    EXPECT_EQ (sent(), (Reports { { 4, 21 } }));
    // log counts state requests as well, so this also shows that neither the refused commands nor
    // the final set asked the unit for its state.
    EXPECT_EQ (log().size(), 1u);
}

TEST_F (Kx7Ctl, AUnitThatDoesNotAnswerTheStateRequestIsReported)
{
    // A latency of -1 keeps the unit from answering at all. It stays plugged in and can be opened,
    // so the message has to differ from the one for an unplugged unit.
    ASSERT_TRUE (daemon.bus.setStateLatency ("A1B2", -1).ok);

    for (const auto& command : { juce::StringArray { "get" }, juce::StringArray { "get", "--json" }, juce::StringArray { "watch" } })
    {
        const auto result = run (command);
        EXPECT_EQ (result.exitCode, 1) << command.joinIntoString (" ");
        EXPECT_EQ (result.errLines, juce::StringArray ("kx7ctl: unit A1B2 did not answer the state request"));
        EXPECT_TRUE (result.out.isEmpty());
    }

    // A unit that is merely slow gets its answer taken.
    ASSERT_TRUE (daemon.bus.setStateLatency ("A1B2", 60).ok);
    EXPECT_EQ (run ({ "get", "lo_left" }).outLines, juce::StringArray ("lo_left  100 Hz"));
    EXPECT_TRUE (sent().empty());
}

TEST_F (Kx7Ctl, AUnitPulledOutDuringASetIsReported)
{
    // Seventeen values take at least 17 x 22 ms; the cable goes after the first.
    const juce::StringArray pairs { "set", "lo_left=20", "mid_left=200", "hi_left=5000", "gain_lo_left=0", "gain_mid_left=0",
                                    "gain_hi_left=0", "gain_input_left=0", "gain_output_left=0", "lo_cut_left=18",
                                    "hi_cut_left=8000", "in_button_left=on", "ins_button_left=on", "lo_switch_left=on",
                                    "mid_switch_left=on", "hi_switch_left=on", "lo_cut_switch_left=on", "hi_cut_switch_left=on" };

    Kx7CtlProcess process (pairs, daemon.directory);
    ASSERT_TRUE (process.started);
    // Polled every millisecond so that the cable goes soon after the first report, with most of
    // the values still waiting for their turn.
    ASSERT_TRUE (waitUntil ([&]
                            { return ! sent().empty(); },
                            10000,
                            1));
    ASSERT_TRUE (daemon.bus.unplug ("A1B2").ok);

    EXPECT_EQ (process.waitForExit(), 1) << process.err();
    EXPECT_EQ (process.errLines().size(), 1) << process.err();
    EXPECT_TRUE (process.err().contains ("unplugged")) << process.err();
    // Fewer than 17 reports shows that the unit really went away in the middle of the command.
    EXPECT_LT (sent().size(), (size_t) kx7::numChannelParameters);
}

TEST_F (Kx7Ctl, AValueTheUnitDidNotTakeIsSentAgainOrReportedByName)
{
    // ins_button_left is index 11. One failed write is made good by the next one; a unit that
    // takes none of them is named, with the value, and the command fails.
    const struct
    {
        // How many writes the unit fails before it takes them again.
        int failures;
        int exitCode;
    } cases[] = {
        { 1, 0 },
        { HidControlThread::failuresBeforeLettingGo, 1 },
        { HidControlThread::failuresBeforeLettingGo + 3, 1 },
    };

    for (const auto& c : cases)
    {
        // Turned off before the failures are set, so that this command is not hit by them.
        // Starting from step 0, any other step afterwards proves that the "on" arrived.
        ASSERT_EQ (run ({ "set", "ins_button_left=off" }).exitCode, 0);
        ASSERT_EQ (step (11), 0);
        ASSERT_TRUE (daemon.bus.failWrites ("A1B2", c.failures).ok);

        const auto result = run ({ "--unit", "A1B2", "set", "ins_button_left=on" });
        EXPECT_EQ (result.exitCode, c.exitCode) << c.failures << " failures\n"
                                                << result.err;

        if (c.exitCode == 0)
        {
            EXPECT_NE (step (11), 0) << "reported as sent, but the unit does not hold it";
            EXPECT_TRUE (result.err.isEmpty()) << result.err;
        }
        else
        {
            EXPECT_EQ (step (11), 0);
            // A single line, although the program tried more than one write.
            EXPECT_EQ (result.errLines.size(), 1) << result.err;
            EXPECT_TRUE (result.err.contains ("ins_button_left")) << result.err;
        }

        // Clears failures that the run did not use up, so that they cannot hit the first command
        // of the next round.
        ASSERT_TRUE (daemon.bus.failWrites ("A1B2", 0).ok);
    }
}

TEST_F (Kx7Ctl, AUnitPulledOutWhileItIsAskedForItsStateIsReportedAsGone)
{
    // The silent unit keeps get waiting, which leaves time to pull the cable during the wait.
    ASSERT_TRUE (daemon.bus.setStateLatency ("A1B2", -1).ok);

    Kx7CtlProcess process ({ "get" }, daemon.directory);
    ASSERT_TRUE (process.started);
    // The first message in the log is the state request, so from here on the program is waiting
    // for an answer.
    ASSERT_TRUE (waitUntil ([&]
                            { return ! log().empty(); },
                            10000,
                            1));
    ASSERT_TRUE (daemon.bus.unplug ("A1B2").ok);

    EXPECT_EQ (process.waitForExit(), 1);
    // Names the unplugging, not the missing answer, although both are true by now.
    EXPECT_EQ (process.errLines(), juce::StringArray ("kx7ctl: unit A1B2 was unplugged"));
    EXPECT_TRUE (process.out().isEmpty());
}

//==============================================================================
struct Watch : Kx7Ctl
{
    /** Starts watching and returns once the program follows the unit's controls: a marker turned
        on the unit until one change is printed, and then one more to know which lines are ours. */
    std::unique_ptr<Kx7CtlProcess> startWatching()
    {
        auto process = std::make_unique<Kx7CtlProcess> (juce::StringArray { "watch" }, daemon.directory);

        // At most 100 rounds of up to 100 ms, so about ten seconds. The marker alternates between
        // 40 and 0, because turning a control to the step it already has prints nothing.
        for (int attempt = 0; attempt < 100 && process->out().isEmpty(); ++attempt)
        {
            // A change read while the program asks for the state becomes part of that state and
            // is not printed, so the marker (ins_button_right) moves until one is.
            daemon.bus.turn ("A1B2", 28, attempt % 2 == 0 ? 40 : 0);
            process->waitForOutput ([] (const juce::String& out)
                                    { return out.isNotEmpty(); },
                                    100);
        }

        // Changes are printed in order, so once this second marker shows, the lines of the first
        // one are all out and the count below is final. Index 11 must not be on already, or the
        // turn would be no change and the wait would fail.
        daemon.bus.turn ("A1B2", 11, 40);
        EXPECT_TRUE (process->waitForOutput ([] (const juce::String& out)
                                             { return out.contains ("ins_button_left  on"); }))
            << process->out() << process->err();
        linesBefore = process->outLines().size();
        return process;
    }

    juce::StringArray linesSince (const Kx7CtlProcess& process) const
    {
        auto lines = process.outLines();
        // Drops the marker lines counted in startWatching, so a test sees only what its own turns
        // caused.
        lines.removeRange (0, linesBefore);
        return lines;
    }

    int linesBefore = 0;
};

TEST_F (Watch, PrintsEachChangeOnTheUnitUntilInterrupted)
{
    daemon.bus.turn ("A1B2", 3, 30); // before the watch: part of the state, not a change
    const auto process = startWatching();

    daemon.bus.turn ("A1B2", 3, 13);
    daemon.bus.turn ("A1B2", 2, 16);
    daemon.bus.turn ("A1B2", 27, 40);
    daemon.bus.turn ("A1B2", 3, 13); // no change: nothing printed

    // A marker after the repeated turn: once it is printed, the repeat would have been too. The
    // unit's one mode selector turned to stereo turns dual mono off with it.
    daemon.bus.turn ("A1B2", 35, 40);
    EXPECT_TRUE (process->waitForOutput ([] (const juce::String& out)
                                         { return out.contains ("dual_mono_button  off"); }))
        << process->out();
    // The whole list is compared, in order, so an extra line for the repeated turn would fail
    // here. One turn of the mode selector gives two lines, the new mode first.
    EXPECT_EQ (linesSince (*process), juce::StringArray ("gain_lo_left  -3.5 dB", "hi_left  10.1 kHz", "in_button_right  on", "stereo_button  on", "dual_mono_button  off"));

    process->sendSignal (SIGINT);
    // An interrupt is the normal way to end a watch. A program killed by SIGINT, number 2, would
    // show as 130 instead.
    EXPECT_EQ (process->waitForExit(), 0);
    EXPECT_TRUE (process->err().isEmpty()) << process->err();

    // Watching only listens: nothing is sent back to the unit.
    EXPECT_TRUE (sent().empty());
}

TEST_F (Watch, EndsWithAnErrorWhenTheUnitIsPulledOut)
{
    const auto process = startWatching();
    // Step 0 is -10.0 dB. Waiting for that line shows that the watch is still running normally
    // just before the cable goes.
    daemon.bus.turn ("A1B2", 4, 0);
    ASSERT_TRUE (process->waitForOutput ([] (const juce::String& out)
                                         { return out.contains ("gain_mid_left  -10.0 dB"); }));

    ASSERT_TRUE (daemon.bus.unplug ("A1B2").ok);
    EXPECT_EQ (process->waitForExit(), 1);
    EXPECT_EQ (process->errLines(), juce::StringArray ("kx7ctl: unit A1B2 was unplugged"));
}

//==============================================================================
/** Presets in a folder of the test's own, read and written by the app's own store. */
struct Presets : Kx7Ctl
{
    Kx7CtlRun runWithPresets (juce::StringArray arguments)
    {
        // Options may stand anywhere, so the folder is simply added after the test's own words.
        // The arguments were taken by value, and the caller's list stays as it was.
        arguments.addArray ({ "--preset-folder", presets.folder.getFullPathName() });
        return run (arguments);
    }

    juce::AudioProcessorValueTreeState& tree() { return processor.getParameterTree(); }

    void setValue (const juce::String& id, float value)
    {
        auto* parameter = tree().getParameter (id);
        // The host interface takes values from 0 to 1, so the real value is converted to the
        // parameter's own range first.
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
    }

    float value (const juce::String& id) { return tree().getRawParameterValue (id)->load(); }

    juce::File presetFile (const juce::String& name) { return presets.folder.getChildFile (name + ".preset"); }

    ScratchFolder presets;
    ParameterTree processor;
    // Built from the tree and the folder, so it is declared after both. It reads and writes the
    // same files as the kx7ctl runs that are given this folder.
    PresetStore store { tree(), presets.folder };
};

TEST_F (Presets, SaveWritesTheUnitsChannelAsAPresetTheAppLists)
{
    daemon.bus.turn ("A1B2", 3, 13);  // gain_lo_left -3.5 dB
    daemon.bus.turn ("A1B2", 2, 16);  // hi_left 10112 Hz
    daemon.bus.turn ("A1B2", 15, 40); // lo_cut_switch_left on
    // Index 20 is 17 + 3, the right channel's gain_lo, set here to -10 dB. If save mixed up the
    // channels, that value would turn up in place of -3.5.
    daemon.bus.turn ("A1B2", 20, 0);  // the right channel is not saved

    const auto saved = runWithPresets ({ "save", "--channel", "left", "Kick Drum" });
    ASSERT_EQ (saved.exitCode, 0) << saved.err;
    EXPECT_TRUE (saved.err.isEmpty()) << saved.err;
    EXPECT_EQ (saved.out.trim(), "saved the left channel as preset 'Kick Drum': " + presetFile ("Kick Drum").getFullPathName()) << "says what it saved and where";
    EXPECT_TRUE (sent().empty());

    EXPECT_EQ (store.listPresetNames(), juce::StringArray ("Kick Drum"));
    ASSERT_TRUE (store.loadPreset ("Kick Drum", kx7::rightChannel));

    // The preset was saved from the left channel and loaded into the right one. Each right value
    // in the tree is compared with the step the unit holds on the left, converted to that
    // parameter's range.
    for (const auto& stem : kx7::channelStems())
    {
        const auto id = kx7::channelParameterId (stem, kx7::rightChannel);
        const auto& info = *kx7::findParameter (kx7::channelParameterId (stem, kx7::leftChannel));
        const auto range = info.makeRange();
        EXPECT_EQ (value (id), kx7::stepToValue (0.0f, 40.0f, range.start, range.end, (float) step (info.deviceIndex), info.deviceIndex)) << id;
    }

    // An existing preset is kept unless replacing it is asked for.
    const auto before = presetFile ("Kick Drum").loadFileAsString();
    // Changes the unit first, so that a preset overwritten by mistake would differ from the text
    // kept above.
    daemon.bus.turn ("A1B2", 3, 40);
    const auto refused = runWithPresets ({ "save", "--channel", "left", "Kick Drum" });
    EXPECT_EQ (refused.exitCode, 1);
    EXPECT_EQ (refused.errLines.size(), 1);
    EXPECT_TRUE (refused.err.contains ("--force")) << refused.err;
    EXPECT_EQ (presetFile ("Kick Drum").loadFileAsString(), before);

    ASSERT_EQ (runWithPresets ({ "save", "--force", "--channel", "left", "Kick Drum" }).exitCode, 0);
    ASSERT_TRUE (store.loadPreset ("Kick Drum", kx7::leftChannel));
    // Step 40 is 40 * 0.5 - 10 = 10 dB, the value turned after the first save, so the file really
    // was replaced.
    EXPECT_EQ (value ("gain_lo_left"), 10.0f);
}

TEST_F (Presets, LoadSendsTheWholeChannelInTheUnitsOrderPacedLikeTheApp)
{
    setValue ("gain_lo_left", -3.5f);
    setValue ("hi_left", 10112.0f);
    setValue ("lo_cut_left", 172.0f);
    setValue ("ins_button_left", 1.0f);
    // Saved from the left channel and loaded into the right one below: a preset is not tied to the
    // channel it came from.
    ASSERT_TRUE (store.savePreset ("Vocal", kx7::leftChannel).wasOk());

    const auto loaded = runWithPresets ({ "load", "--channel", "right", "Vocal" });
    ASSERT_EQ (loaded.exitCode, 0) << loaded.err;
    EXPECT_TRUE (loaded.out.isEmpty() && loaded.err.isEmpty());

    // Indices 17 to 33 in order, each the step of the saved value, at least 22 ms apart.
    Reports expected;

    for (const auto& stem : kx7::channelStemsInDeviceOrder())
    {
        const auto id = kx7::channelParameterId (stem, kx7::rightChannel);
        // Takes the value from the left channel, where it was set, and the index and step from the
        // right one, where it is to be sent.
        expected.emplace_back (kx7::indexForParameterId (id), kx7::valueToStep (id, value (kx7::channelParameterId (stem, kx7::leftChannel)), tree()));
    }

    EXPECT_EQ (sent(), expected);
    // The list above is made with the program's own conversion, so two entries are also checked
    // against fixed numbers: index 17 + 3 at -3.5 dB is step 13, and index 17 + 8 at 172 Hz is
    // step 38.
    EXPECT_EQ (expected[3], Report (20, 13));
    EXPECT_EQ (expected[8], Report (25, 38));

    expectPacedByTheHold();
}

TEST_F (Presets, AMissingOrDamagedPresetSendsNothing)
{
    ASSERT_TRUE (store.savePreset ("Kick Drum", kx7::leftChannel).wasOk());
    // The text of a preset that loads well. Most of the damaged ones below are this text with one
    // spot changed, so that the message can be pinned to that spot.
    const auto good = presetFile ("Kick Drum").loadFileAsString();

    const struct
    {
        const char* name;
        juce::String content; // empty: no file of that name is written
        const char* mentions;
    } cases[] = {
        { "Snare", {}, "no preset 'Snare'" },
        { "Kick Drun", {}, "nearest: Kick Drum" },
        { "Noise", "not a preset at all", "cannot be read" },
        { "Empty", " ", "cannot be read" },
        { "NoGainHi", good.replace ("id=\"gain_hi\"", "id=\"gain_high\""), "no value for gain_hi" },
        { "NoValue", good.replace ("id=\"lo\" value=", "id=\"lo\" level="), "no value for lo" },
        { "Between", good.replace ("id=\"gain_lo\" value=\"0.0\"", "id=\"gain_lo\" value=\"-3.7\""), "-4.0 dB and -3.5 dB" },
        { "OffTable", good.replace ("id=\"lo\" value=\"100.0\"", "id=\"lo\" value=\"101\""), "100 Hz and 108 Hz" },
        { "TooHigh", good.replace ("id=\"gain_input\" value=\"0.0\"", "id=\"gain_input\" value=\"21\""), "20 dB" },
        { "Words", good.replace ("id=\"gain_mid\" value=\"0.0\"", "id=\"gain_mid\" value=\"loud\""), "not a number" },
        { "HalfOn", good.replace ("id=\"in_button\" value=\"0.0\"", "id=\"in_button\" value=\"0.5\""), "neither 0 nor 1" },
    };

    for (const auto& c : cases)
    {
        if (c.content.isNotEmpty())
        {
            // replace returns the text unchanged if it does not find the pattern, and the case
            // would then load a perfectly good preset.
            ASSERT_NE (c.content, good) << c.name << ": the fixture no longer matches the saved preset";
            ASSERT_TRUE (presetFile (c.name).replaceWithText (c.content));
        }

        const auto result = runWithPresets ({ "load", "--channel", "left", c.name });
        // Code 1 throughout, even for a bad value: the command line is right, and the fault lies
        // in the file.
        EXPECT_EQ (result.exitCode, 1) << c.name << "\n"
                                       << result.err;
        EXPECT_EQ (result.errLines.size(), 1) << c.name << "\n"
                                              << result.err;
        EXPECT_TRUE (result.err.contains (c.mentions)) << c.name << "\n"
                                                       << result.err;
    }

    const auto noFolder = run ({ "load", "--channel", "left", "--preset-folder", presets.folder.getChildFile ("absent").getFullPathName(), "Kick Drum" });
    EXPECT_EQ (noFolder.exitCode, 1);
    EXPECT_TRUE (noFolder.err.contains ("no preset folder")) << noFolder.err;
    // Loading must not create the folder it was told to look in.
    EXPECT_FALSE (presets.folder.getChildFile ("absent").exists());

    // The good preset afterwards: its 17 reports are all the unit ever got.
    ASSERT_EQ (runWithPresets ({ "load", "--channel", "left", "Kick Drum" }).exitCode, 0);
    EXPECT_EQ (sent().size(), (size_t) kx7::numChannelParameters);
    // log also counts state requests, so with both counts at 17 the failed loads put nothing at
    // all on the wire, and the good one sent just its values.
    EXPECT_EQ (log().size(), (size_t) kx7::numChannelParameters);
}

TEST_F (Presets, SaveFromASilentUnitWritesNothing)
{
    ASSERT_TRUE (daemon.bus.setStateLatency ("A1B2", -1).ok);

    const auto result = runWithPresets ({ "save", "--channel", "right", "Ghost" });
    EXPECT_EQ (result.exitCode, 1);
    EXPECT_EQ (result.errLines, juce::StringArray ("kx7ctl: unit A1B2 did not answer the state request"));
    // The unit's state has to be in hand before a file is made; a failed save must not leave an
    // empty or partial preset behind.
    EXPECT_FALSE (presetFile ("Ghost").exists());
}

//==============================================================================
TEST (Kx7CtlDocumentation, HelpAndManualPageDescribeEveryCommandAndOption)
{
    // Started directly, with no simulated units set up for it: help must work without a unit.
    juce::ChildProcess help;
    ASSERT_TRUE (help.start (juce::StringArray { KX7CTL_BINARY, "--help" }));
    // Reads until the program closes its output, which is why the exit code is asked for
    // afterwards.
    const auto helpText = help.readAllProcessOutput();
    EXPECT_EQ (help.getExitCode(), 0u);

    const auto manual = juce::File (KX7CTL_MANUAL).loadFileAsString();
    ASSERT_TRUE (manual.startsWith (".TH KX7CTL 1"));

    for (const auto* word : { "list", "get", "set", "load", "save", "watch", "--unit", "--json", "--channel", "--preset-folder", "--force", "--help", "--version" })
    {
        EXPECT_TRUE (helpText.contains (word)) << word;
        // Manual pages write a literal hyphen as "\-", so "\-\-unit" has to be turned back into
        // "--unit" before the search.
        EXPECT_TRUE (manual.replace ("\\-", "-").contains (word)) << word;
    }

    // The page is well-formed roff: groff finds nothing to warn about.
    juce::ChildProcess groff;

    // With -z groff drops the formatted page and with -ww it gives all its warnings, so any text
    // that arrives is a complaint. The shell is there to join standard error to the output that is
    // read.
    if (groff.start (juce::StringArray { "sh", "-c", "groff -man -Tutf8 -ww -z '" KX7CTL_MANUAL "' 2>&1" }))
    {
        EXPECT_EQ (groff.readAllProcessOutput(), "");
    }
}
} // namespace
