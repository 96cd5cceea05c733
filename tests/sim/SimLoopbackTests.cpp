/*
    The daemon's loopback TCP port, which the Windows library under Wine reaches it by: written
    with its key to the port file, bound to 127.0.0.1 only, and serving a connection only once
    it has given that key.
*/

#include "SimProtocol.h"
#include "SimServer.h"
#include "SimTestDaemon.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kx7sim;

namespace
{
std::string readFile (const std::string& path)
{
    std::ifstream in (path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

/** A plain TCP connection to 127.0.0.1:port, as the Windows library makes it; invalidSocket if refused. */
SocketHandle connectToPort (uint16_t port)
{
    const int fd = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    address.sin_port = htons (port);

    if (fd >= 0 && ::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) == 0)
        return fd;

    if (fd >= 0)
        ::close (fd);

    return invalidSocket;
}

class SimLoopbackTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (daemon.startStatus.ok) << daemon.startStatus.message;
        daemon.bus.plug ("A1B2");
        const auto parsed = parsePortFile (readFile (daemon.server->getPortFilePath()));
        ASSERT_TRUE (parsed.has_value()) << readFile (daemon.server->getPortFilePath());
        endpoint = *parsed;
    }

    SimTestDaemon daemon;
    LoopbackEndpoint endpoint;
};
} // namespace

TEST_F (SimLoopbackTest, ThePortFileIsInTheDirectoryAndOnlyItsUserCanReadIt)
{
    EXPECT_EQ (daemon.server->getPortFilePath(), daemon.directory + "/control.port");

    struct stat info = {};
    ASSERT_EQ (::stat (daemon.server->getPortFilePath().c_str(), &info), 0);
    EXPECT_EQ (info.st_mode & 0777, 0600u);
    EXPECT_EQ (info.st_uid, ::getuid());

    SimTestDaemon other;
    ASSERT_TRUE (other.startStatus.ok) << other.startStatus.message;
    const auto otherEndpoint = parsePortFile (readFile (other.server->getPortFilePath()));
    ASSERT_TRUE (otherEndpoint.has_value());
    EXPECT_NE (otherEndpoint->port, endpoint.port);
    EXPECT_NE (otherEndpoint->key, endpoint.key) << "every daemon makes a key of its own";
}

TEST_F (SimLoopbackTest, TheListenerIsBoundToLoopbackOnly)
{
    // /proc/net/tcp lists each socket's local address as hex ADDRESS:PORT, the address in host
    // byte order on this little-endian machine (127.0.0.1 is 0100007F); 0A is LISTEN.
    char port[8];
    std::snprintf (port, sizeof (port), ":%04X", endpoint.port);
    std::istringstream table (readFile ("/proc/net/tcp"));
    std::vector<std::string> listening;

    for (std::string line; std::getline (table, line);)
    {
        std::istringstream fields (line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;

        if (state == "0A" && local.size() > 5 && local.substr (local.size() - 5) == port)
            listening.push_back (local.substr (0, local.size() - 5));
    }

    EXPECT_EQ (listening, std::vector<std::string> { "0100007F" });
}

TEST_F (SimLoopbackTest, AConnectionIsServedOnlyOnceItHasGivenTheKey)
{
    const std::string wrongKeys[] = {
        "ping",
        "list",
        "hello",
        "hello " + std::string (endpoint.key.size(), '0'),
        "hello " + endpoint.key.substr (1),
        "hello " + endpoint.key + " " + endpoint.key,
        "HELLO " + endpoint.key,
    };

    for (auto& first : wrongKeys)
    {
        LineChannel channel (connectToPort (endpoint.port));
        const auto reply = exchange (channel, first, false, 10000);
        EXPECT_FALSE (reply.ok) << first;
        EXPECT_NE (reply.text.find ("control.port"), std::string::npos) << first << ": " << reply.text;

        // The connection is over: nothing else it sends is served.
        channel.sendLine ("plug X" + std::to_string (&first - wrongKeys));
        EXPECT_FALSE (channel.readLine (10000).has_value()) << first;
    }

    EXPECT_EQ (daemon.bus.units().size(), 1u) << "no request after a wrong first line reached the bus";

    LineChannel channel (connectToPort (endpoint.port));
    ASSERT_TRUE (exchange (channel, "hello " + endpoint.key, false, 10000).ok);
    EXPECT_TRUE (exchange (channel, "ping", false, 10000).ok);
    ASSERT_TRUE (exchange (channel, "open 2f47 0701 A1B2", false, 10000).ok);
    EXPECT_EQ (exchange (channel, "write 020314", false, 10000).text, "3");

    const auto log = daemon.bus.log ("A1B2");
    ASSERT_TRUE (log.has_value());
    ASSERT_EQ (log->size(), 1u);
    EXPECT_EQ (log->front().bytes, (std::vector<uint8_t> { 0x02, 0x03, 0x14 }));
}

TEST_F (SimLoopbackTest, ThePortFileAndThePortGoWithTheDaemon)
{
    daemon.server->stop();

    EXPECT_NE (::access (daemon.server->getPortFilePath().c_str(), F_OK), 0);
    const auto s = connectToPort (endpoint.port);
    EXPECT_EQ (s, invalidSocket);

    if (s != invalidSocket)
        closeSocket (s);
}

TEST_F (SimLoopbackTest, APortFileLeftByAKilledDaemonIsReplaced)
{
    daemon.server->stop();

    for (auto name : { "/control.port", "/control.port.new" })
        std::ofstream (daemon.directory + name) << "1 stale\n";

    SimBus bus;
    SimServer next (bus, daemon.directory);
    ASSERT_TRUE (next.start().ok);

    const auto replaced = parsePortFile (readFile (next.getPortFilePath()));
    ASSERT_TRUE (replaced.has_value());
    LineChannel channel (connectToPort (replaced->port));
    EXPECT_TRUE (exchange (channel, "hello " + replaced->key, false, 10000).ok);
}
