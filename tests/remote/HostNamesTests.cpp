/*
 * Checks which Host header values remote::HostNames accepts for a given port. One test builds the
 * names from a fixed list and runs a table of good and bad headers against them; the other takes
 * the names from the machine the test runs on, so its result depends on that machine's name and
 * addresses.
 */
#include "remote/HostNames.h"

#include <gtest/gtest.h>

namespace
{
TEST (HostNames, AHostHeaderIsTakenOnlyForAKnownNameAndOurPort)
{
    const remote::HostNames names ({ "localhost", "127.0.0.1", "[::1]", "studio-mac", "192.168.1.20" });
    constexpr int port = 8470;

    struct Case
    {
        const char* host;
        bool accepted;
    };

    // The port may be left out, but after a colon it must be exactly 8470: empty, signed and
    // longer ones are refused. A known name at the start of a longer one does not count.
    const Case cases[] = {
        { "localhost", true },
        { "localhost:8470", true },
        { "LocalHost:8470", true },
        { "127.0.0.1:8470", true },
        { "[::1]:8470", true },
        { "[::1]", true },
        { "studio-mac:8470", true },
        { "192.168.1.20", true },
        { "localhost:8471", false },
        { "localhost:", false },
        { "localhost:+8470", false },
        { "localhost:8470:8470", false },
        { "localhost:84700", false },
        { "localhost.", false },
        { "evil.example", false },
        { "evil.example:8470", false },
        { "localhost.evil.example:8470", false },
        { "127.0.0.1.evil.example", false },
        { "[::2]:8470", false },
        { "::1", false },
        { "", false },
        { ":8470", false },
    };

    for (const auto& c : cases)
        EXPECT_EQ (names.accepts (c.host, port), c.accepted) << c.host;
}

TEST (HostNames, ThisComputerAnswersToItsLoopbackNamesAndItsOwnName)
{
    const auto names = remote::HostNames::ofThisComputer();
    constexpr int port = 1234;

    for (const auto* host : { "localhost:1234", "127.0.0.1:1234", "localhost" })
        EXPECT_TRUE (names.accepts (host, port)) << host;

    const auto computer = juce::SystemStats::getComputerName();
    ASSERT_TRUE (computer.isNotEmpty());
    EXPECT_TRUE (names.accepts (computer + ":1234", port));

    // The false leaves out IPv6 addresses, which a Host header writes in brackets.
    for (const auto& address : juce::IPAddress::getAllAddresses (false))
        EXPECT_TRUE (names.accepts (address.toString(), port)) << address.toString();

    EXPECT_FALSE (names.accepts ("evil.example:1234", port));
}
} // namespace
