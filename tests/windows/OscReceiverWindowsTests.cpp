// The OSC receiver in the Windows build, with its surfaces told apart by port: under Wine a UDP
// socket bound to 127.0.0.2 sends from 127.0.0.1 (the Linux socket under it is bound to every
// address), so the paired and the unpaired surface of tests/remote/OscReceiverTests.cpp look
// alike here, and its cases that wait on the paired one are left out (CMakeLists.txt).

#include "remote/OscBytes.h"
#include "remote/OscReceiver.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace
{
using namespace oscbytes;

/** Pairs the one port it is given and keeps what it hears, as "port /address arguments". */
struct PortPairingListener final : remote::OscReceiver::Listener
{
    bool isPairedSender (const juce::String& address, int port) override
    {
        return address == "127.0.0.1" && port == pairedPort;
    }

    void oscMessageReceived (const juce::String&, int port, const juce::OSCMessage& message) override
    {
        const std::lock_guard<std::mutex> sl (lock);
        heard.push_back (std::to_string (port) + " " + describe (message));
    }

    std::vector<std::string> getHeard()
    {
        const std::lock_guard<std::mutex> sl (lock);
        return heard;
    }

    bool waitForCount (std::size_t count)
    {
        return waitUntil ([this, count]
                          { return getHeard().size() >= count; },
                          10000);
    }

    int pairedPort = 0;
    std::mutex lock;
    std::vector<std::string> heard;
};

struct Surface
{
    Surface() { EXPECT_TRUE (socket.bindToPort (0, "127.0.0.1")); }

    void send (const Bytes& packet, int port)
    {
        ASSERT_EQ (socket.write ("127.0.0.1", port, packet.data(), (int) packet.size()), (int) packet.size());
    }

    juce::DatagramSocket socket;
};

TEST (OscReceiverWindows, HearsOnlyThePairedSurfaceWholePacketsAndAgainAfterARestart)
{
    PortPairingListener listener;
    remote::OscReceiver receiver (listener);
    Surface paired, unpaired;
    listener.pairedPort = paired.socket.getBoundPort();
    const auto from = std::to_string (listener.pairedPort) + " ";

    ASSERT_TRUE (receiver.start ("127.0.0.1", 0).wasOk());
    unpaired.send (message ("/ch/1/gain", ",f", { float32 (0.25f) }), receiver.getPort());
    paired.send (bundle ({ message ("/ch/1/bypass", ",T"), bundle ({ message ("/ch/2/bypass", ",F") }) }), receiver.getPort());
    paired.send (cutShort (message ("/ch/1/gain", ",f", { float32 (0.25f) })), receiver.getPort());
    paired.send (message ("/marker", ","), receiver.getPort());

    ASSERT_TRUE (listener.waitForCount (3));
    EXPECT_EQ (listener.getHeard(), (std::vector<std::string> { from + "/ch/1/bypass i:1", from + "/ch/2/bypass i:0", from + "/marker" }));

    receiver.stop();
    ASSERT_TRUE (receiver.start ("127.0.0.1", 0).wasOk());
    paired.send (message ("/again", ","), receiver.getPort());
    ASSERT_TRUE (listener.waitForCount (4));
    EXPECT_EQ (listener.getHeard().back(), from + "/again");
}

// JUCE's sockets ask for address reuse, which on Windows would let one bind a port held by a
// socket that did not ask for the port alone.
TEST (OscReceiverWindows, NoOtherSocketTakesTheReceiversPort)
{
    PortPairingListener listener;
    remote::OscReceiver receiver (listener);
    ASSERT_TRUE (receiver.start ("127.0.0.1", 0).wasOk());

    for (const auto* address : { "127.0.0.1", "0.0.0.0" })
    {
        juce::DatagramSocket other;
        EXPECT_FALSE (other.bindToPort (receiver.getPort(), address)) << address;
    }
}
} // namespace
