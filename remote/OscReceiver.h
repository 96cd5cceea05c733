#pragma once

#include "SenderRateLimit.h"

#include <juce_osc/juce_osc.h>

#include <memory>
#include <mutex>

namespace remote
{
/**
    OSC over UDP from the control surfaces, in front of JUCE's OSC types: a socket bound to the
    chosen address (127.0.0.1 for this computer only, 0.0.0.0 for the studio network) and port,
    read on the receiver's own thread.

    Each packet is taken only from a sender the listener says is paired, and only while that
    sender stays within its rate (messagesPerSecond, with bursts of burstMessages); it is read
    with parseOscPacket, so a malformed one is dropped whole, T and F arrive as ints and the
    messages inside bundles (nested too) arrive one by one. The listener is called on the
    receiver's thread only, one call at a time, and never after stop() has returned.

    send() may be called from any thread; replies leave from the receiving socket, so a surface
    sees them come from the port it sends to.
*/
class OscReceiver final : private juce::Thread
{
public:
    /** A sender's steady rate, and the burst it may send at once (a fader's sweep). */
    static constexpr double messagesPerSecond = 500.0;
    static constexpr double burstMessages = 1000.0;

    class Listener
    {
    public:
        virtual ~Listener() = default;

        /** Whether packets from this sender are taken at all. Called for every packet. */
        virtual bool isPairedSender (const juce::String& address, int port) = 0;

        /** A message from a paired sender. */
        virtual void oscMessageReceived (const juce::String& address, int port, const juce::OSCMessage& message) = 0;
    };

    explicit OscReceiver (Listener& listenerToCall);
    ~OscReceiver() override;

    /** Binds to address and port (0: any free port) and starts the thread; an error if the
        address or port cannot be had. A receiver already started is stopped first. */
    juce::Result start (const juce::String& address, int port);

    /** Stops the thread and closes the socket; returns within about a second. Never call it
        from the listener. */
    void stop();

    /** The port bound, or 0 when stopped. */
    int getPort() const;

    /** Sends a message to a surface; false if stopped or the message could not be written. */
    bool send (const juce::String& address, int port, const juce::OSCMessage& message);

private:
    void run() override;
    void handlePacket (const void* data, int size, const juce::String& senderAddress, int senderPort);

    Listener& listener;
    std::unique_ptr<juce::DatagramSocket> socket;
    SenderRateLimit rateLimit { messagesPerSecond, burstMessages };

    // The socket's writes (juce::DatagramSocket keeps the last target) and its lifetime.
    mutable std::mutex sendLock;
    juce::OSCSender sender;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OscReceiver)
};
} // namespace remote
