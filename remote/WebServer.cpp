// All of Boost.Beast in the program is here: it is heavy to compile, and nothing else needs it.

#include "WebServer.h"

#include "HostNames.h"
#include "LatestPerKeyQueue.h"
#include "Utf8.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

// Asio's and Beast's function templates default their enable_if pointers to 0, which is reported
// where our calls instantiate them.
#pragma GCC diagnostic ignored "-Wzero-as-null-pointer-constant"

#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace remote
{
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace
{
    /** A connection past the limit gets this long to send the request that is answered 503. */
    constexpr auto turnAwayTimeout = std::chrono::seconds (2);

    /** How many connections past the limit may be waiting for their 503 at once; beyond them, a
        connection is closed as soon as it is accepted. */
    constexpr int maxBeingTurnedAway = 8;

    /** For the WebSocket handshake, and for the closing handshake. */
    constexpr auto handshakeTimeout = std::chrono::seconds (5);

    /** How long stop() waits for the clients to answer their close frames before it ends every
        connection. */
    constexpr int stopTimeoutMs = 1000;

    /** After an accept fails (no file handles left, say), before the next. */
    constexpr auto acceptRetryDelay = std::chrono::milliseconds (100);

    /** Whether bytes from the network are text the Handler can be given. */
    bool isText (beast::string_view bytes)
    {
        return bytes.find ('\0') == beast::string_view::npos && isStrictUtf8 (bytes.data(), bytes.size());
    }

    juce::String toString (beast::string_view bytes)
    {
        return juce::String::fromUTF8 (bytes.data(), (int) bytes.size());
    }

    bool hasLineBreak (const juce::String& text)
    {
        return text.containsAnyOf ("\r\n") || text.containsChar (0);
    }

    class Connection;
    class WebSocketSession;

    /** What the network thread's connections share with the server: they hold it, so it outlives
        them. Touched on the network thread only, or once that thread has ended. */
    struct Shared
    {
        Shared (WebServer::Handler& handlerToCall, net::io_context& context)
            : handler (handlerToCall),
              io (context) {}

        WebServer::Handler& handler;
        net::io_context& io;
        std::optional<tcp::acceptor> acceptor; // reset before the context is destroyed
        std::optional<net::steady_timer> acceptRetry;
        HostNames hostNames = HostNames::ofThisComputer();
        int port = 0;
        bool stopping = false;

        struct Open
        {
            std::weak_ptr<Connection> connection;
            bool counts = true; // false for one being turned away
        };

        std::map<std::uint64_t, Open> open;
        std::uint64_t lastSerial = 0;

        std::map<WebServer::ClientId, std::weak_ptr<WebSocketSession>> clients;
        WebServer::ClientId lastClientId = 0;

        int count (bool counted) const
        {
            int n = 0;

            for (const auto& entry : open)
                n += entry.second.counts == counted ? 1 : 0;

            return n;
        }
    };

    /** One TCP connection, known to Shared for as long as it lives. */
    class Connection : public std::enable_shared_from_this<Connection>
    {
    public:
        Connection (std::shared_ptr<Shared> sharedState, bool counts)
            : shared (std::move (sharedState)),
              serial (++shared->lastSerial)
        {
            shared->open[serial].counts = counts;
        }

        virtual ~Connection() { leave(); }

        /** No longer counted against the limit: the connection has ended, though the object
            may live a little longer. */
        void leave() { shared->open.erase (serial); }

        /** Ends the connection because the server stops. */
        virtual void shutDown() = 0;

        /** Makes a connection and lets Shared know of it. */
        template <typename Kind, typename... Args>
        static std::shared_ptr<Kind> make (Args&&... args)
        {
            auto connection = std::make_shared<Kind> (std::forward<Args> (args)...);
            connection->shared->open[connection->serial].connection = connection;
            return connection;
        }

    protected:
        template <typename Kind>
        std::shared_ptr<Kind> self (Kind* kind)
        {
            jassert (kind == this);
            juce::ignoreUnused (kind);
            return std::static_pointer_cast<Kind> (shared_from_this());
        }

        std::shared_ptr<Shared> shared;

    private:
        const std::uint64_t serial;
    };

    //==============================================================================
    /** A client that was upgraded to WebSocket: a read loop, and one write at a time from its
        latest-per-key queue. */
    class WebSocketSession final : public Connection
    {
    public:
        WebSocketSession (tcp::socket&& socket, std::shared_ptr<Shared> sharedState, WebServer::ClientId clientId)
            : Connection (std::move (sharedState), true),
              ws (std::move (socket)),
              id (clientId) {}

        ~WebSocketSession() override { shared->clients.erase (id); }

        void begin (http::request<http::string_body> request)
        {
            shared->clients[id] = self (this);
            upgradeRequest = std::move (request);

            // The stream's own timeouts, with pings to a client that says nothing, take over
            // from the HTTP connection's.
            beast::get_lowest_layer (ws).expires_never();
            auto timeouts = websocket::stream_base::timeout::suggested (beast::role_type::server);
            timeouts.handshake_timeout = handshakeTimeout;
            timeouts.idle_timeout = std::chrono::seconds (WebServer::webSocketIdleSeconds);
            timeouts.keep_alive_pings = true;
            ws.set_option (timeouts);
            // Counted over a message's fragments together; a larger message fails the
            // connection, and the stream sends the close frame with 1009 itself.
            ws.read_message_max (WebServer::maxMessageBytes);

            ws.async_accept (upgradeRequest, [session = self (this)] (beast::error_code ec)
                             { session->onAccepted (ec); });
        }

        void queue (const std::string& key, std::string text)
        {
            if (closing)
                return;

            pending.push (key, std::move (text));

            if ((int) pending.size() > WebServer::maxQueuedMessages)
                closeWith (websocket::close_code::try_again_later);
            else
                writeNext();
        }

        void closeWith (websocket::close_code code)
        {
            if (closing)
                return;

            closing = true;
            closeCode = code;
            pending.clear();

            // Before the handshake has finished, the close waits for it (onAccepted).
            if (accepted)
                startClose();
        }

        void shutDown() override { closeWith (websocket::close_code::going_away); }

    private:
        void onAccepted (beast::error_code ec)
        {
            if (ec)
                return end();

            accepted = true;
            readNext();

            if (closing)
                startClose();
            else
                writeNext();
        }

        void readNext()
        {
            ws.async_read (incoming, [session = self (this)] (beast::error_code ec, std::size_t)
                           { session->onMessage (ec); });
        }

        void onMessage (beast::error_code ec)
        {
            // Closed by either side, timed out, or a message too big (the stream has sent 1009).
            if (ec)
                return end();

            if (! closing && ! shared->stopping)
            {
                const beast::string_view text (static_cast<const char*> (incoming.cdata().data()), incoming.size());

                // The stream checks a text message's UTF-8 itself; this is JUCE's stricter need.
                if (! ws.got_text())
                    closeWith (websocket::close_code::unknown_data);
                else if (! isText (text))
                    closeWith (websocket::close_code::bad_payload);
                else
                    shared->handler.clientMessage (id, toString (text));
            }

            incoming.consume (incoming.size());
            // The closing handshake ends with a read that fails.
            readNext();
        }

        void writeNext()
        {
            if (! accepted || writing || closing || pending.isEmpty())
                return;

            writing = true;
            current = pending.pop();
            ws.text (true);
            ws.async_write (net::buffer (current), [session = self (this)] (beast::error_code ec, std::size_t)
                            {
                                session->writing = false;

                                if (! ec)
                                    session->writeNext(); });
        }

        void startClose()
        {
            ws.async_close (closeCode, [session = self (this)] (beast::error_code ec)
                            {
                                if (ec)
                                    beast::get_lowest_layer (session->ws).close(); });
        }

        void end()
        {
            if (ended)
                return;

            ended = true;
            shared->clients.erase (id);
            leave();

            if (! shared->stopping)
                shared->handler.clientClosed (id);
        }

        websocket::stream<beast::tcp_stream> ws;
        const WebServer::ClientId id;
        http::request<http::string_body> upgradeRequest;
        beast::flat_buffer incoming;
        LatestPerKeyQueue pending;
        std::string current; // the message being written
        websocket::close_code closeCode = websocket::close_code::normal;
        bool accepted = false, writing = false, closing = false, ended = false;
    };

    //==============================================================================
    /** An HTTP connection: requests read and answered one at a time, until it closes, idles,
        or is upgraded to a WebSocket. One past the limit answers its one request with 503. */
    class HttpSession final : public Connection
    {
    public:
        HttpSession (tcp::socket&& socket, std::shared_ptr<Shared> sharedState, bool turnAway)
            : Connection (std::move (sharedState), ! turnAway),
              stream (std::move (socket)),
              turningAway (turnAway) {}

        void begin() { readNext(); }

        void shutDown() override { stream.close(); }

    private:
        using Request = http::request<http::string_body>;

        void readNext()
        {
            parser.emplace();
            parser->header_limit ((std::uint32_t) WebServer::maxHeaderBytes);
            parser->body_limit ((std::uint64_t) WebServer::maxBodyBytes);

            if (turningAway)
                stream.expires_after (turnAwayTimeout);
            else
                stream.expires_after (std::chrono::seconds (WebServer::httpIdleSeconds));

            http::async_read (stream, buffer, *parser, [session = self (this)] (beast::error_code ec, std::size_t)
                              { session->onRequest (ec); });
        }

        void onRequest (beast::error_code ec)
        {
            if (ec == http::error::end_of_stream)
                return finish();

            if (ec == http::error::body_limit)
                return fail (413, "The request's body is too large.");

            if (ec == http::error::header_limit)
                return fail (431, "The request's header is too large.");

            // Anything else from the parser is a malformed request; the rest (a timeout, a
            // reset, the server stopping) ends the connection without an answer.
            if (ec)
            {
                if (ec.category() == http::make_error_code (http::error::bad_version).category())
                    fail (400, "The request is malformed.");

                return;
            }

            if (turningAway || shared->stopping)
                return fail (503, "Too many connections; try again later.");

            const auto& request = parser->get();
            const auto host = request[http::field::host];

            if (! isText (host) || ! shared->hostNames.accepts (toString (host), shared->port))
                return fail (421, "This server answers only to this computer's own names.");

            if (websocket::is_upgrade (request))
                return upgrade();

            if (request.method() != http::verb::get && request.method() != http::verb::post)
                return fail (405, "Only GET and POST are answered.");

            const auto described = describe (request);

            if (! described.has_value())
                return fail (400, "The request is not text.");

            const auto keepAlive = request.keep_alive();
            reply (shared->handler.respond (*described), keepAlive);
        }

        void upgrade()
        {
            const auto& request = parser->get();

            if (request.target() != "/ws")
                return fail (404, "Not found.");

            // A browser always sends the page's origin; another site's page cannot pass for ours.
            const auto origin = request[http::field::origin];

            if (origin.empty() || origin != "http://" + std::string (request[http::field::host]))
                return fail (403, "The WebSocket's origin is not this server.");

            const auto described = describe (request);

            if (! described.has_value())
                return fail (400, "The request is not text.");

            const auto id = ++shared->lastClientId;

            if (! shared->handler.acceptClient (*described, id))
                return fail (403, "Not allowed.");

            auto client = Connection::make<WebSocketSession> (stream.release_socket(), shared, id);
            client->begin (parser->release());
        }

        std::optional<WebServer::Request> describe (const Request& request)
        {
            const auto cookie = request[http::field::cookie];

            if (! isText (request.target()) || ! isText (cookie) || ! isText (request.body()))
                return std::nullopt;

            beast::error_code ec;
            const auto peer = stream.socket().remote_endpoint (ec);

            WebServer::Request described;
            described.method = toString (request.method_string());
            described.target = toString (request.target());
            described.cookie = toString (cookie);
            described.peerAddress = ec ? juce::String() : juce::String (peer.address().to_string());
            described.body = toString (request.body());
            return described;
        }

        void fail (int status, const char* text)
        {
            WebServer::Response response;
            response.status = status;
            response.body = std::string (text) + "\n";
            reply (response, false);
        }

        void reply (const WebServer::Response& answer, bool keepAlive)
        {
            auto response = std::make_shared<http::response<http::string_body>>();
            response->version (parser->get().version() == 10 ? 10 : 11);
            response->result ((unsigned) answer.status);

            if (! hasLineBreak (answer.contentType))
                response->set (http::field::content_type, answer.contentType.toStdString());

            for (const auto& [name, value] : answer.headers)
            {
                // A line break in a header would let its text write headers of its own.
                jassert (! hasLineBreak (name) && ! hasLineBreak (value));

                if (name.isNotEmpty() && ! hasLineBreak (name) && ! hasLineBreak (value))
                    response->insert (name.toStdString(), value.toStdString());
            }

            response->body() = answer.body;
            response->keep_alive (keepAlive && ! shared->stopping);
            response->prepare_payload();

            stream.expires_after (std::chrono::seconds (WebServer::httpIdleSeconds));
            http::async_write (stream, *response, [session = self (this), response] (beast::error_code ec, std::size_t)
                               {
                                   if (ec)
                                       return;

                                   if (response->keep_alive())
                                       session->readNext();
                                   else
                                       session->finish(); });
        }

        /** Closes our side; the socket goes with the session. */
        void finish()
        {
            beast::error_code ignored;
            stream.socket().shutdown (tcp::socket::shutdown_send, ignored);
        }

        beast::tcp_stream stream;
        const bool turningAway;
        beast::flat_buffer buffer;
        std::optional<http::request_parser<http::string_body>> parser;
    };

    //==============================================================================
    void acceptNext (const std::shared_ptr<Shared>& shared);

    void admit (const std::shared_ptr<Shared>& shared, tcp::socket&& socket)
    {
        if (shared->count (true) < WebServer::maxConnections)
            Connection::make<HttpSession> (std::move (socket), shared, false)->begin();
        else if (shared->count (false) < maxBeingTurnedAway)
            Connection::make<HttpSession> (std::move (socket), shared, true)->begin();
        // Otherwise the socket closes here.
    }

    void acceptNext (const std::shared_ptr<Shared>& shared)
    {
        shared->acceptor->async_accept ([shared] (beast::error_code ec, tcp::socket socket)
                                        {
                                            if (shared->stopping || ! shared->acceptor->is_open())
                                                return;

                                            if (! ec)
                                            {
                                                admit (shared, std::move (socket));
                                                acceptNext (shared);
                                                return;
                                            }

                                            shared->acceptRetry->expires_after (acceptRetryDelay);
                                            shared->acceptRetry->async_wait ([shared] (beast::error_code)
                                                                             {
                                                                                 if (! shared->stopping)
                                                                                     acceptNext (shared);
                                                                             }); });
    }

    /** Ends every connection, on the network thread; the context then runs out of work. */
    void shutDownAll (Shared& shared)
    {
        shared.stopping = true;
        beast::error_code ignored;
        shared.acceptor->close (ignored);
        shared.acceptRetry->cancel();

        std::vector<std::shared_ptr<Connection>> connections;

        for (const auto& entry : shared.open)
            if (auto connection = entry.second.connection.lock())
                connections.push_back (std::move (connection));

        for (const auto& connection : connections)
            connection->shutDown();
    }

    std::shared_ptr<WebSocketSession> findClient (const Shared& shared, WebServer::ClientId id)
    {
        const auto found = shared.clients.find (id);
        return found != shared.clients.end() ? found->second.lock() : nullptr;
    }
} // namespace

//==============================================================================
struct WebServer::Impl
{
    explicit Impl (Handler& handlerToCall) : handler (handlerToCall) {}

    Handler& handler;

    // The context and Shared, while running; guarded so that any thread may post to them.
    std::mutex lock;
    std::unique_ptr<net::io_context> io;
    std::shared_ptr<Shared> shared;

    std::thread thread;
    juce::WaitableEvent finished { true };
    std::atomic<int> port { 0 };

    /** Hands work to the network thread, if it runs. */
    template <typename Work>
    void post (Work&& work)
    {
        const std::lock_guard<std::mutex> sl (lock);

        if (io != nullptr)
            net::post (*io, [sharedState = shared, work = std::forward<Work> (work)]() mutable
                       { work (*sharedState); });
    }
};

WebServer::WebServer (Handler& handlerToCall) : impl (std::make_unique<Impl> (handlerToCall)) {}

WebServer::~WebServer()
{
    stop();
}

juce::Result WebServer::start (const juce::String& address, int port)
{
    stop();

    if (port < 0 || port > 65535)
        return juce::Result::fail ("No such port: " + juce::String (port));

    // Declared before what belongs to it, so that it is destroyed after.
    auto io = std::make_unique<net::io_context> (1);
    auto shared = std::make_shared<Shared> (impl->handler, *io);
    const auto failure = [&] (const beast::error_code& ec)
    {
        return juce::Result::fail ("Could not listen on " + address + " port " + juce::String (port) + ": " + ec.message());
    };

    beast::error_code ec;
    const auto ip = net::ip::make_address (address.toStdString(), ec);

    if (ec)
        return failure (ec);

    const tcp::endpoint endpoint (ip, (unsigned short) port);
    auto& acceptor = shared->acceptor.emplace (*io);
    shared->acceptRetry.emplace (*io);

    if (acceptor.open (endpoint.protocol(), ec); ec)
        return failure (ec);

#if defined(_WIN32)
    // On Windows address reuse would let a second server take this port too: the port is asked
    // for alone instead (a restarted server gets it back without waiting there).
    using ExclusiveAddressUse = net::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;

    if (acceptor.set_option (ExclusiveAddressUse (true), ec); ec)
        return failure (ec);
#else
    // On Linux this only lets a restarted server have its port back while the last run's closed
    // connections linger; it never lets two servers share a port.
    if (acceptor.set_option (net::socket_base::reuse_address (true), ec); ec)
        return failure (ec);
#endif

    if (acceptor.bind (endpoint, ec); ec)
        return failure (ec);

    if (acceptor.listen (net::socket_base::max_listen_connections, ec); ec)
        return failure (ec);

    shared->port = acceptor.local_endpoint (ec).port();
    acceptNext (shared);

    impl->port = shared->port;
    impl->finished.reset();
    impl->thread = std::thread ([context = io.get(), &finished = impl->finished]
                                {
                                    juce::Thread::setCurrentThreadName ("Web server");
                                    context->run();
                                    finished.signal(); });

    const std::lock_guard<std::mutex> sl (impl->lock);
    impl->io = std::move (io);
    impl->shared = std::move (shared);
    return juce::Result::ok();
}

void WebServer::stop()
{
    std::unique_ptr<net::io_context> io;
    std::shared_ptr<Shared> shared;

    {
        const std::lock_guard<std::mutex> sl (impl->lock);
        io = std::move (impl->io);
        shared = std::move (impl->shared);
    }

    if (io == nullptr)
        return;

    net::post (*io, [shared]
               { shutDownAll (*shared); });

    // Connections that do not close in time (a client that never answers the close frame) are
    // ended with the context.
    if (! impl->finished.wait (stopTimeoutMs))
        io->stop();

    impl->thread.join();
    shared->acceptRetry.reset();
    shared->acceptor.reset();
    io.reset();
    impl->port = 0;
}

int WebServer::getPort() const
{
    return impl->port;
}

void WebServer::send (ClientId id, const juce::String& key, const juce::String& text)
{
    impl->post ([id, key = key.toStdString(), text = text.toStdString()] (Shared& shared) mutable
                {
                    if (auto client = findClient (shared, id))
                        client->queue (key, std::move (text)); });
}

void WebServer::broadcast (const juce::String& key, const juce::String& text)
{
    impl->post ([key = key.toStdString(), text = text.toStdString()] (Shared& shared)
                {
                    std::vector<std::shared_ptr<WebSocketSession>> clients;

                    for (const auto& entry : shared.clients)
                        if (auto client = entry.second.lock())
                            clients.push_back (std::move (client));

                    for (const auto& client : clients)
                        client->queue (key, text); });
}

void WebServer::close (ClientId id, std::uint16_t code)
{
    impl->post ([id, code] (Shared& shared)
                {
                    if (auto client = findClient (shared, id))
                        client->closeWith (static_cast<websocket::close_code> (code)); });
}
} // namespace remote
