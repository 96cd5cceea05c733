// kx7ctl.exe under Wine against the simulated unit SIM1: it sees the unit, writes and reads it,
// and its exit codes reach the shell as the Linux program's do.

#include "WineRun.h"

#include "sim/SimTestDaemon.h"

#include <gtest/gtest.h>

namespace
{
struct Kx7CtlExe : testing::Test
{
    void SetUp() override
    {
        ASSERT_EQ (kx7wine::whyNot(), juce::String());
        ASSERT_TRUE (daemon.startStatus.ok) << daemon.startStatus.message;
        ASSERT_TRUE (daemon.bus.plug ("SIM1").ok);
        ASSERT_TRUE (kx7wine::stageWithSimulatedUnit (folder.getFile()));
    }

    kx7desktop::Ran run (const std::vector<std::string>& arguments)
    {
        return kx7desktop::runProgram (kx7wine::underWine (folder.getFile().getChildFile ("kx7ctl.exe"), arguments, daemon.directory), 120000);
    }

    /** The set-value reports SIM1 received, state requests left out. */
    std::vector<std::pair<int, int>> sent()
    {
        std::vector<std::pair<int, int>> result;

        for (const auto& entry : daemon.bus.log ("SIM1").value_or (std::vector<kx7sim::LogEntry> {}))
            if (entry.bytes.size() == 3 && entry.bytes[1] != 0xff)
                result.emplace_back (entry.bytes[1], entry.bytes[2]);

        return result;
    }

    SimTestDaemon daemon;
    juce::TemporaryFile folder;
};

TEST_F (Kx7CtlExe, ListsTheSimulatedUnitAndTouchesNothing)
{
    const auto listed = run ({ "list" });
    ASSERT_EQ (listed.status, 0) << listed.output;
    EXPECT_TRUE (listed.output.contains ("SIM1")) << listed.output;
    EXPECT_TRUE (listed.output.contains ("can be opened")) << listed.output;
    EXPECT_TRUE (daemon.bus.log ("SIM1").value_or (std::vector<kx7sim::LogEntry> {}).empty());
}

TEST_F (Kx7CtlExe, SetReachesTheUnitAndGetReadsItBack)
{
    const auto set = run ({ "set", "gain_lo_left=-3.5", "in_button_left=on" });
    ASSERT_EQ (set.status, 0) << set.output;
    EXPECT_EQ (sent(), (std::vector<std::pair<int, int>> { { 3, 13 }, { 10, 40 } }));

    ASSERT_TRUE (daemon.bus.turn ("SIM1", 2, 16).ok); // hi_left, turned on the unit itself
    const auto got = run ({ "get", "gain_lo_left", "hi_left" });
    ASSERT_EQ (got.status, 0) << got.output;
    EXPECT_TRUE (got.output.contains ("gain_lo_left  -3.5 dB")) << got.output;
    EXPECT_TRUE (got.output.contains ("hi_left  10.1 kHz")) << got.output;
}

// A table of the exit codes a script sees: they pass through Wine unchanged.
TEST_F (Kx7CtlExe, ExitCodesReachTheShell)
{
    const struct
    {
        std::vector<std::string> arguments;
        int status;
        const char* says;
    } cases[] = {
        { { "set", "gain_lo_left=12" }, 2, "nearest allowed value is 10.0 dB" },
        { { "set", "lo_left=loud" }, 2, "not a number" },
        { { "--unit", "NOPE", "get" }, 1, "NOPE" },
    };

    for (const auto& c : cases)
    {
        const auto ran = run (c.arguments);
        EXPECT_EQ (ran.status, c.status) << c.arguments.back() << ": " << ran.output;
        EXPECT_TRUE (ran.output.contains (c.says)) << ran.output;
    }

    EXPECT_TRUE (sent().empty()) << "a refused command sent something";
}
} // namespace
