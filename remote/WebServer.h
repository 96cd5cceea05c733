#pragma once

#include <juce_core/juce_core.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace remote
{
/**
    HTTP and WebSocket on one port, for browsers on this computer or on the studio network.

    Threads: everything runs on one network thread, which the server owns from start() to
    stop(). The Handler is called on that thread only, one call at a time; it must return
    promptly and must never wait on the thread that calls stop(). send(), broadcast() and close()
    may be called from any thread: they hand their work to the network thread and return at once.
    After stop() has returned the Handler is not called again.

    Limits: at most maxConnections connections at once, HTTP and WebSocket together (every
    connection holds a socket and buffers, whatever it speaks; the next one is answered 503); a
    request's header and body are capped (maxHeaderBytes, maxBodyBytes); a WebSocket message is
    capped at maxMessageBytes whole or in fragments, and a larger one closes its client with 1009;
    an idle HTTP connection is closed after httpIdleSeconds, and a WebSocket whose client answers
    no ping for webSocketIdleSeconds is closed.

    Checks: a request whose Host header is not one of this computer's names or addresses (with
    or without the port) is answered 421, so a page from another site cannot reach the server by
    a name of its own that resolves here. A WebSocket upgrade on /ws proceeds only if its Origin
    is exactly http://<Host> (else 403) and the Handler accepts the client.

    Each WebSocket client's messages wait in a queue of their own that keeps only the latest
    message of each key, so a slow client holds up no other; a client that lets more than
    maxQueuedMessages wait is closed.
*/
class WebServer final
{
public:
    static constexpr int maxConnections = 32;
    static constexpr int maxHeaderBytes = 8 * 1024;
    static constexpr int maxBodyBytes = 8 * 1024;
    static constexpr int maxMessageBytes = 4 * 1024;
    static constexpr int maxQueuedMessages = 1024;
    static constexpr int httpIdleSeconds = 15;
    static constexpr int webSocketIdleSeconds = 30;

    using ClientId = std::uint64_t;

    /** What the Handler is told of a request. A request whose target, cookie or body is not
        UTF-8 text is answered 400 without asking the Handler. */
    struct Request
    {
        juce::String method;      // GET or POST
        juce::String target;      // the path and query, as sent
        juce::String cookie;      // the Cookie header; empty if none
        juce::String peerAddress; // the client's IP address
        juce::String body;        // a POST's body (at most maxBodyBytes)
    };

    /** The Handler's answer to a request. */
    struct Response
    {
        int status = 404;
        juce::String contentType = "text/plain; charset=utf-8";
        std::string body;

        /** Extra headers (Set-Cookie, say); a header with a line break in it is left out. */
        std::vector<std::pair<juce::String, juce::String>> headers;
    };

    class Handler
    {
    public:
        virtual ~Handler() = default;

        /** Answers a GET or POST that is not a WebSocket upgrade. */
        virtual Response respond (const Request& request) = 0;

        /** Whether a WebSocket upgrade on /ws may proceed; the client will be known by id. */
        virtual bool acceptClient (const Request& request, ClientId id) = 0;

        /** A text message from a client that was accepted. */
        virtual void clientMessage (ClientId id, const juce::String& text) = 0;

        /** A client that was accepted is gone (it left, timed out or was closed); nothing more
            comes from it, and messages sent to it go nowhere. Not called for the clients that
            stop() ends. */
        virtual void clientClosed (ClientId id) = 0;
    };

    explicit WebServer (Handler& handlerToCall);
    ~WebServer();

    /** Listens on address (127.0.0.1 or 0.0.0.0, say) and port (0: any free one) and starts the
        network thread; an error if the address or port cannot be had. A running server is
        stopped first. Call start() and stop() from one thread, never from the Handler. */
    juce::Result start (const juce::String& address, int port);

    /** Closes every connection and stops the network thread; returns within about a second. */
    void stop();

    /** The port listened on, or 0 when stopped. */
    int getPort() const;

    /** Queues a text message for a client, dropping a waiting message of the same non-empty key.
        A message with an empty key is never dropped. */
    void send (ClientId id, const juce::String& key, const juce::String& text);

    /** Queues a text message for every client, as send() does. */
    void broadcast (const juce::String& key, const juce::String& text);

    /** Ends a client at once: nothing more from it reaches the Handler, its queue is dropped and
        it is sent a close frame with code (1008, policy violation, unless told; 4000-4999 are
        the application's own), after which its connection ends. */
    void close (ClientId id, std::uint16_t code = 1008);

private:
    struct Impl;
    std::unique_ptr<Impl> impl;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebServer)
};
} // namespace remote
