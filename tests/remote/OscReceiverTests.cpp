/*
 * Exercises a remote::OscReceiver over real UDP sockets on loopback addresses. The fixture starts
 * the receiver on a port the system picks, and one Surface on a paired address and one on an
 * unpaired address send it packets. What passes the pairing check reaches the RecordingListener as
 * text, which the tests wait for and compare. The last tests cover replies, restarting, and starts
 * that must fail.
 */
#include "OscBytes.h"
#include "remote/OscPacket.h"
#include "remote/OscReceiver.h"
#include "support/WaitUntil.h"

#include <gtest/gtest.h>

#include <mutex>

namespace
{
using namespace oscbytes;

// Bounds both the wait for a heard message and the wait for a reply, so a lost datagram fails a
// test instead of hanging it.
constexpr int waitMs = 10000;

/** Pairs the one sender address it is given and keeps what it hears. */
struct RecordingListener final : remote::OscReceiver::Listener
{
    explicit RecordingListener (juce::String pairedAddress) : paired (std::move (pairedAddress)) {}

    bool isPairedSender (const juce::String& address, int) override { return address == paired; }

    void oscMessageReceived (const juce::String& address, int port, const juce::OSCMessage& message) override
    {
        const std::lock_guard<std::mutex> sl (lock);
        heard.push_back (address.toStdString() + ":" + std::to_string (port) + " " + describe (message));
    }

    // Returns a copy, so the caller can walk it after the lock is released.
    std::vector<std::string> getHeard()
    {
        const std::lock_guard<std::mutex> sl (lock);
        return heard;
    }

    /** Waits until a message whose text ends with `text` has been heard. */
    bool waitFor (const std::string& text)
    {
        // Only the end is compared because the sender's port differs from run to run. The size
        // check comes first, since the subtraction would wrap around for an entry shorter than the
        // text.
        return waitUntil ([this, text]
                          {
                              for (const auto& entry : getHeard())
                                  if (entry.size() >= text.size() && entry.compare (entry.size() - text.size(), text.size(), text) == 0)
                                      return true;
                              return false; },
                          waitMs);
    }

    const juce::String paired;
    std::mutex lock;
    std::vector<std::string> heard;
};

/** A surface on a loopback address of its own. */
struct Surface
{
    explicit Surface (const juce::String& address)
    {
        // Port 0 lets the system choose a free one. This is an EXPECT because a constructor cannot
        // contain a fatal gtest assertion.
        EXPECT_TRUE (socket.bindToPort (0, address)) << address;
    }

    void send (const Bytes& packet, int port)
    {
        ASSERT_EQ (socket.write ("127.0.0.1", port, packet.data(), (int) packet.size()), (int) packet.size());
    }

    std::string prefix() const { return std::to_string (socket.getBoundPort()) + " "; }

    juce::DatagramSocket socket;
};

struct OscReceiverTest : testing::Test
{
    void SetUp() override
    {
        ASSERT_TRUE (receiver.start ("127.0.0.1", 0).wasOk());
        port = receiver.getPort();
        ASSERT_GT (port, 0);
    }

    // Declared before the receiver, so it is destroyed after it and outlives the reference the
    // receiver was given.
    RecordingListener listener { "127.0.0.2" };
    remote::OscReceiver receiver { listener };
    int port = 0;
    Surface paired { "127.0.0.2" }, unpaired { "127.0.0.3" };
};

TEST_F (OscReceiverTest, OnlyAPairedSendersMessagesReachTheListener)
{
    unpaired.send (message ("/ch/1/gain", ",f", { float32 (0.25f) }), port);
    unpaired.send (message ("/ch/2/gain", ",f", { float32 (0.5f) }), port);
    // The paired marker goes last: once it is heard, the two earlier packets have had their turn,
    // and the exact list below shows that neither got through.
    paired.send (message ("/marker", ",i", { int32 (1) }), port);

    ASSERT_TRUE (listener.waitFor ("/marker i:1"));
    EXPECT_EQ (listener.getHeard(), (std::vector<std::string> { "127.0.0.2:" + paired.prefix() + "/marker i:1" }));
}

TEST_F (OscReceiverTest, ABundleArrivesAsItsMessagesAndAMalformedPacketNotAtAll)
{
    // The inner bundle's message must follow the outer one's, and the T and F tags are heard as
    // i:1 and i:0. The truncated packet after it must not stop the marker from being read.
    paired.send (bundle ({ message ("/ch/1/bypass", ",T"), bundle ({ message ("/ch/2/bypass", ",F") }) }), port);
    paired.send (cutShort (message ("/ch/1/gain", ",f", { float32 (0.25f) })), port);
    paired.send (message ("/marker", ","), port);

    ASSERT_TRUE (listener.waitFor ("/marker"));
    const auto from = "127.0.0.2:" + paired.prefix();
    EXPECT_EQ (listener.getHeard(), (std::vector<std::string> { from + "/ch/1/bypass i:1", from + "/ch/2/bypass i:0", from + "/marker" }));
}

TEST_F (OscReceiverTest, RepliesLeaveFromTheReceiversPort)
{
    juce::OSCMessage reply ("/ch/1/gain");
    reply.addFloat32 (0.75f);
    ASSERT_TRUE (receiver.send ("127.0.0.2", paired.socket.getBoundPort(), reply));

    ASSERT_EQ (paired.socket.waitUntilReady (true, waitMs), 1);
    std::vector<char> buffer (remote::maxOscPacketBytes);
    juce::String from;
    int fromPort = 0;
    const auto size = paired.socket.read (buffer.data(), (int) buffer.size(), false, from, fromPort);

    std::vector<std::string> read;
    // A failed read gives a negative size, which would become a huge size_t; jmax turns it into an
    // empty packet that fails the checks instead.
    EXPECT_TRUE (remote::parseOscPacket (buffer.data(), (size_t) juce::jmax (0, size), [&read] (const juce::OSCMessage& message)
                                         { read.push_back (describe (message)); }));
    EXPECT_EQ (read, (std::vector<std::string> { "/ch/1/gain f:0.75" }));
    EXPECT_EQ (from, "127.0.0.1");
    EXPECT_EQ (fromPort, port);
}

TEST_F (OscReceiverTest, StopsAndStartsAgain)
{
    receiver.stop();
    EXPECT_EQ (receiver.getPort(), 0);
    EXPECT_FALSE (receiver.send ("127.0.0.2", paired.socket.getBoundPort(), juce::OSCMessage ("/a")));

    ASSERT_TRUE (receiver.start ("127.0.0.1", 0).wasOk());
    // The restart asked for port 0 again and may have got another port, so the fixture's port
    // field no longer applies.
    paired.send (message ("/marker", ","), receiver.getPort());
    EXPECT_TRUE (listener.waitFor ("/marker"));
}

TEST (OscReceiver, APortTakenIsAnError)
{
    struct Silent final : remote::OscReceiver::Listener
    {
        bool isPairedSender (const juce::String&, int) override { return false; }
        void oscMessageReceived (const juce::String&, int, const juce::OSCMessage&) override {}
    } silent;

    remote::OscReceiver first (silent), second (silent);
    ASSERT_TRUE (first.start ("127.0.0.1", 0).wasOk());
    // The first receiver still holds its port here, which is what makes the second start fail.
    EXPECT_FALSE (second.start ("127.0.0.1", first.getPort()).wasOk());
    EXPECT_FALSE (second.start ("not an address", 0).wasOk());
}
} // namespace
