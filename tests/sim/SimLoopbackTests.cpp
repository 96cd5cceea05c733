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
#include <chrono>
#include <fstream>
#include <memory>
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

//==============================================================================
namespace
{
/** What a connection that has sent nothing since shows within timeoutMs. */
enum class Peer
{
    open,   // nothing came
    closed, // the daemon ended it (end of stream or reset), perhaps after an error line
    spoke   // a line came and the connection is still open
};

Peer waitOnPeer (SocketHandle s, int timeoutMs)
{
    if (waitUntilReadable (s, timeoutMs) <= 0)
        return Peer::open;

    // An error line may come first; the end follows it at once.
    char buffer[512];

    if (receiveSome (s, buffer, sizeof (buffer)) <= 0)
        return Peer::closed;

    if (waitUntilReadable (s, 10000) <= 0)
        return Peer::spoke;

    return receiveSome (s, buffer, sizeof (buffer)) <= 0 ? Peer::closed : Peer::spoke;
}

struct Sockets
{
    ~Sockets()
    {
        for (auto s : all)
            closeSocket (s);
    }

    std::vector<SocketHandle> all;
};
} // namespace

// Anyone on the machine may connect without the key; at most the cap of such connections wait at
// once, each ending the oldest one waiting, so they cannot pile up threads nor keep a client with
// the key out.
TEST (SimLoopbackKeyWait, AtMostTheCapWaitForTheirKeyAndAClientWithTheKeyIsStillServed)
{
    constexpr size_t cap = KeyWaitLimits().maxWaiting;
    constexpr size_t extra = 5;
    SimTestDaemon daemon (KeyWaitLimits { cap, 120000 }); // a deadline far beyond this test
    ASSERT_TRUE (daemon.startStatus.ok) << daemon.startStatus.message;
    const auto endpoint = parsePortFile (readFile (daemon.server->getPortFilePath()));
    ASSERT_TRUE (endpoint.has_value());

    Sockets idle;

    for (size_t i = 0; i < cap + extra; ++i)
    {
        idle.all.push_back (connectToPort (endpoint->port));
        ASSERT_NE (idle.all.back(), invalidSocket) << "connection " << i;
    }

    // The daemon takes its connections in order, so once this one is answered, every idle one
    // before it has been taken, and the oldest have made room for it.
    LineChannel keyed (connectToPort (endpoint->port));
    ASSERT_TRUE (exchange (keyed, "hello " + endpoint->key, false, 10000).ok);
    EXPECT_TRUE (exchange (keyed, "ping", false, 10000).ok);

    for (size_t i = 0; i < idle.all.size(); ++i)
    {
        const bool madeRoom = i <= extra; // the oldest extra ones, and one more for the keyed client
        EXPECT_EQ (waitOnPeer (idle.all[i], madeRoom ? 10000 : 0), madeRoom ? Peer::closed : Peer::open) << "connection " << i;
    }

    // Those still waiting are not served without the key either.
    ASSERT_TRUE (sendAll (idle.all.back(), "plug X1\n", 8));
    EXPECT_EQ (waitOnPeer (idle.all.back(), 10000), Peer::closed);
    EXPECT_TRUE (daemon.bus.units().empty());

    // Connections that have given the key are not counted: as many again are served.
    std::vector<std::unique_ptr<LineChannel>> served;

    for (size_t i = 0; i < cap + extra; ++i)
    {
        served.push_back (std::make_unique<LineChannel> (connectToPort (endpoint->port)));
        ASSERT_TRUE (exchange (*served.back(), "hello " + endpoint->key, false, 10000).ok) << "client " << i;
    }

    for (auto& client : served)
        EXPECT_TRUE (exchange (*client, "ping", false, 10000).ok);

    EXPECT_TRUE (exchange (keyed, "ping", false, 10000).ok);
}

// A connection has a deadline for its key, however it spends the time: saying nothing, or
// trickling a line that never ends. One that gave its key in time is served as long as it likes.
TEST (SimLoopbackKeyWait, AConnectionWithoutItsKeyByTheDeadlineIsEnded)
{
    constexpr int deadlineMs = 300;
    SimTestDaemon daemon (KeyWaitLimits { 8, deadlineMs });
    ASSERT_TRUE (daemon.startStatus.ok) << daemon.startStatus.message;
    const auto endpoint = parsePortFile (readFile (daemon.server->getPortFilePath()));
    ASSERT_TRUE (endpoint.has_value());

    LineChannel keyed (connectToPort (endpoint->port));
    ASSERT_TRUE (exchange (keyed, "hello " + endpoint->key, false, 10000).ok);

    struct Case
    {
        const char* name;
        std::string trickle; // sent a byte at a time, 50 ms apart, while the connection lasts
    };

    const Case cases[] = {
        { "silent", "" },
        { "half a greeting", "hello " + endpoint->key.substr (0, 8) },
        { "a line that never ends", std::string (200, 'x') },
    };

    for (const auto& c : cases)
    {
        Sockets s;
        s.all.push_back (connectToPort (endpoint->port));
        ASSERT_NE (s.all[0], invalidSocket) << c.name;
        const auto start = std::chrono::steady_clock::now();
        auto peer = Peer::open;

        // Bounded by the trickle's length and by time: 200 bytes at 50 ms, or 20 s of waiting.
        for (size_t sent = 0; peer == Peer::open && std::chrono::steady_clock::now() - start < std::chrono::seconds (20);)
        {
            if (sent < c.trickle.size() && ! sendAll (s.all[0], &c.trickle[sent++], 1))
                peer = Peer::closed;
            else
                peer = waitOnPeer (s.all[0], 50);
        }

        EXPECT_EQ (peer, Peer::closed) << c.name;
        EXPECT_GE (std::chrono::steady_clock::now() - start, std::chrono::milliseconds (deadlineMs)) << c.name;
    }

    // Well past the deadline, the connection that gave its key is still served.
    EXPECT_TRUE (exchange (keyed, "ping", false, 10000).ok);
}
