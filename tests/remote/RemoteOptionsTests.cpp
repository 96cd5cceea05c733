/*
 * Runs a table of command lines through RemoteServer::optionsFromCommandLine over one fixed set of
 * settings. A row says whether options come back at all, what they hold and how many problems are
 * named, so accepted, ignored and malformed arguments go through the same checks.
 */
#include "remote/RemoteServer.h"

#include <gtest/gtest.h>

namespace
{
using remote::Reach;
using remote::RemoteOptions;
using remote::RemoteServer;

// The command line's options over what the settings say: each given one replaces its own part,
// 0 switches a server off, and a malformed one is named and changes nothing.
TEST (RemoteOptionsFromTheCommandLine, ReplaceWhatTheyNameAndNothingElse)
{
    // No row asks for port 8000 or 9000, so a port that was replaced can be told from one that was
    // kept.
    RemoteOptions settings;
    settings.reach = Reach::studioNetwork;
    settings.httpPort = 8000;
    settings.oscOn = true;
    settings.oscPort = 9000;

    const struct
    {
        const char* arguments;
        // False if no argument was usable, even when problems were named.
        bool given;
        Reach reach;
        int httpPort;
        bool oscOn;
        int oscPort;
        // One for each malformed argument: the row with -1, abc and an empty osc-port counts 3,
        // though two of them name the same option.
        int problems;
    } cases[] = {
        { "", false, Reach::studioNetwork, 8000, true, 9000, 0 },
        { "--simulated --other=1", false, Reach::studioNetwork, 8000, true, 9000, 0 },
        { "--remote=off", true, Reach::off, 8000, true, 9000, 0 },
        { "--remote=local", true, Reach::thisComputer, 8000, true, 9000, 0 },
        { "--remote=network --remote-port=8470 --osc-port=9470", true, Reach::studioNetwork, 8470, true, 9470, 0 },
        { "--remote-port=0", true, Reach::off, 8000, true, 9000, 0 },
        { "--osc-port=0", true, Reach::studioNetwork, 8000, false, 9000, 0 },
        { "--remote=everywhere", false, Reach::studioNetwork, 8000, true, 9000, 1 },
        { "--remote-port=65536", false, Reach::studioNetwork, 8000, true, 9000, 1 },
        { "--remote-port=-1 --osc-port=abc --osc-port=", false, Reach::studioNetwork, 8000, true, 9000, 3 },
        { "--remote=local --remote-port=12x", true, Reach::thisComputer, 8000, true, 9000, 1 },
    };

    for (const auto& c : cases)
    {
        juce::StringArray problems;
        const auto options = RemoteServer::optionsFromCommandLine (juce::StringArray::fromTokens (c.arguments, true), settings, problems);

        EXPECT_EQ (options.has_value(), c.given) << c.arguments;
        EXPECT_EQ (problems.size(), c.problems) << c.arguments << ": " << problems.joinIntoString ("; ");

        // Without options the settings themselves are compared, which is why those rows expect
        // 8000 and 9000.
        const auto result = options.value_or (settings);
        EXPECT_EQ (result.reach, c.reach) << c.arguments;
        EXPECT_EQ (result.httpPort, c.httpPort) << c.arguments;
        EXPECT_EQ (result.oscOn, c.oscOn) << c.arguments;
        EXPECT_EQ (result.oscPort, c.oscPort) << c.arguments;
    }
}
} // namespace
