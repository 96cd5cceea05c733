#include "OscReceiver.h"

#include "ExclusivePort.h"
#include "OscPacket.h"

#include <vector>

namespace remote
{
namespace
{
    /** How long the thread waits for a packet before looking whether it should stop. */
    constexpr int pollMs = 100;
} // namespace

OscReceiver::OscReceiver (Listener& listenerToCall) : juce::Thread ("OSC receiver"),
                                                      listener (listenerToCall) {}

OscReceiver::~OscReceiver()
{
    stop();
}

juce::Result OscReceiver::start (const juce::String& address, int port)
{
    stop();

    // JUCE's sockets read a name they cannot parse as the broadcast address.
    if (juce::IPAddress (address).toString() != address)
        return juce::Result::fail ("Not an IPv4 address: " + address);

    auto bound = std::make_unique<juce::DatagramSocket> (false);

    if (! makePortExclusive (bound->getRawSocketHandle()) || ! bound->bindToPort (port, address))
        return juce::Result::fail ("Could not listen for OSC on " + address + " port " + juce::String (port));

    {
        const std::lock_guard<std::mutex> sl (sendLock);
        socket = std::move (bound);
        // Only to lend the sender our socket: every send names its own target.
        sender.connectToSocket (*socket, "127.0.0.1", socket->getBoundPort());
    }

    rateLimit = SenderRateLimit (messagesPerSecond, burstMessages);
    startThread();
    return juce::Result::ok();
}

void OscReceiver::stop()
{
    stopThread (pollMs * 10);

    const std::lock_guard<std::mutex> sl (sendLock);
    sender.disconnect();
    socket.reset();
}

int OscReceiver::getPort() const
{
    const std::lock_guard<std::mutex> sl (sendLock);
    return socket != nullptr ? socket->getBoundPort() : 0;
}

bool OscReceiver::send (const juce::String& address, int port, const juce::OSCMessage& message)
{
    const std::lock_guard<std::mutex> sl (sendLock);
    return socket != nullptr && sender.sendToIPAddress (address, port, message);
}

void OscReceiver::run()
{
    // One byte more than a packet may have: a datagram that fills it is too large.
    std::vector<char> buffer (maxOscPacketBytes + 1);

    while (! threadShouldExit())
    {
        // The socket is replaced only while this thread is stopped.
        const auto ready = socket->waitUntilReady (true, pollMs);

        if (ready < 0)
            break;

        if (ready == 0)
            continue;

        juce::String senderAddress;
        int senderPort = 0;
        const auto size = socket->read (buffer.data(), (int) buffer.size(), false, senderAddress, senderPort);

        if (size > 0 && (std::size_t) size <= maxOscPacketBytes)
            handlePacket (buffer.data(), size, senderAddress, senderPort);
    }
}

void OscReceiver::handlePacket (const void* data, int size, const juce::String& senderAddress, int senderPort)
{
    if (! listener.isPairedSender (senderAddress, senderPort))
        return;

    std::vector<juce::OSCMessage> messages;
    const auto wellFormed = parseOscPacket (data, (std::size_t) size, [&messages] (const juce::OSCMessage& message)
                                            { messages.push_back (message); });

    // A malformed packet costs its sender a message too, so that a flood of them is bounded.
    const auto cost = juce::jmax (1, (int) messages.size());

    if (! rateLimit.take (senderAddress, cost, juce::Time::getMillisecondCounterHiRes()) || ! wellFormed)
        return;

    for (const auto& message : messages)
        listener.oscMessageReceived (senderAddress, senderPort, message);
}
} // namespace remote
