/*
 * Tests remote::WebServer over real TCP connections, with a Boost.Beast client on the test's side
 * and a recording handler on the server's. Client drives each network step itself, on the calling
 * thread, and gives up after a bound. RecordingHandler answers the server's callbacks and stores
 * what they bring under a lock; the tests read that as copies or wait on it with waitUntil. The
 * fixture starts the server on a free port, and request texts name that port as %p until withPort
 * fills it in.
 */
#include "remote/WebServer.h"
#include "support/WaitUntil.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <gtest/gtest.h>

// Asio's function templates default their enable_if pointers to 0, which is reported where our
// calls instantiate them.
#pragma GCC diagnostic ignored "-Wzero-as-null-pointer-constant"

#include <chrono>
#include <mutex>
#include <optional>
#include <thread>

namespace
{
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

/** The longest any one step of a client may take before it counts as failed. */
constexpr auto stepBound = std::chrono::seconds (10);
constexpr int waitMs = 10000;

/** A browser's side of one connection, on its own context; every step is bounded in time, and a
    step that runs out fails with timed_out. */
class Client
{
public:
    // As for the other steps, an error code that tests false means success, so tests check the
    // result with ASSERT_FALSE.
    beast::error_code connect (int port)
    {
        const tcp::endpoint server (net::ip::make_address ("127.0.0.1"), (unsigned short) port);
        return await ([&] (auto done)
                      { stream().async_connect (server, done); });
    }

    /** Sends the request's text as it is and reads the answer. */
    http::response<http::string_body> request (const std::string& text, beast::error_code& ec)
    {
        http::response<http::string_body> response;
        ec = await ([&] (auto done)
                    { net::async_write (stream(), net::buffer (text), done); });

        if (! ec)
            ec = await ([&] (auto done)
                        { http::async_read (stream(), buffer, response, done); });

        return response;
    }

    /** The status of a request on a connection of its own, 0 if none came. */
    static unsigned statusOf (int port, const std::string& text)
    {
        Client client;
        beast::error_code ec;

        // A failed connection gives 0 as well, which no HTTP status is.
        if (client.connect (port))
            return 0;

        const auto response = client.request (text, ec);
        return ec ? 0 : response.result_int();
    }

    /** The WebSocket handshake on /ws with this Host and Origin (none if empty); the answer's
        status is 101 when it succeeded. */
    unsigned handshake (const std::string& host, const std::string& origin)
    {
        // The decorator stays in the stream until the handshake runs, so it holds its own copy of
        // origin.
        ws.set_option (websocket::stream_base::decorator ([origin] (websocket::request_type& request)
                                                          {
                                                              if (! origin.empty())
                                                                  request.set (http::field::origin, origin); }));
        websocket::response_type response;
        const auto ec = await ([&] (auto done)
                               { ws.async_handshake (response, host, "/ws", done); });
        // A refusal sets ec too, so ec alone cannot decide: 403 with an error returns 403, but a
        // 101 that the client could not accept returns 0.
        return ec && response.result_int() == 101 ? 0 : response.result_int();
    }

    beast::error_code write (const std::string& text)
    {
        ws.text (true);
        return await ([&] (auto done)
                      { ws.async_write (net::buffer (text), done); });
    }

    /** One message in frames of these sizes. */
    beast::error_code writeFragments (const std::vector<size_t>& sizes)
    {
        ws.text (true);
        std::vector<std::string> parts;

        for (auto size : sizes)
            parts.emplace_back (size, 'x');

        // The flag marks the final frame and is true for the last part alone: sizes of 1366, 1365
        // and 1365 go out with false, false, true and arrive as one message.
        for (size_t i = 0; i < parts.size(); ++i)
            if (const auto ec = await ([&] (auto done)
                                       { ws.async_write_some (i + 1 == parts.size(), net::buffer (parts[i]), done); }))
                return ec;

        return {};
    }

    /** Reads a message; on an error, the close code the server sent (if any) is in closeCode(). */
    beast::error_code read (std::string& text)
    {
        beast::flat_buffer message;
        const auto ec = await ([&] (auto done)
                               { ws.async_read (message, done); });
        // Set even on an error, so the text means something only when the code returned is empty.
        text = beast::buffers_to_string (message.data());
        return ec;
    }

    /** Reads until the connection ends, and returns the close code it ended with (0 if none). */
    int readUntilClosed()
    {
        std::string ignored;

        // Messages before the close are skipped, up to 1000 of them so that the loop ends. A read
        // that times out ends it too, with code 0 as no close frame came.
        for (int i = 0; i < 1000; ++i)
            if (read (ignored))
                return (int) ws.reason().code;

        return 0;
    }

    beast::error_code close()
    {
        return await ([&] (auto done)
                      { ws.async_close (websocket::close_code::normal, done); });
    }

    /** Reads the bare connection until it ends; true if it ended (not timed out). */
    bool readsToTheEnd()
    {
        char byte = 0;

        // A read error is the sign of the end. Only one that ran out of time shows that the server
        // left the connection open.
        for (int i = 0; i < 100000; ++i)
            if (const auto ec = await ([&] (auto done)
                                       { stream().async_read_some (net::buffer (&byte, 1), done); }))
                return ec != net::error::timed_out;

        return false;
    }

private:
    // The TCP stream under the WebSocket: plain HTTP, the handshake and the frames all use this
    // one connection.
    beast::tcp_stream& stream() { return beast::get_lowest_layer (ws); }

    // Starts one asynchronous operation and runs the context here until its handler has stored a
    // result or stepBound has passed. The operation gets the handler as done; extra arguments such
    // as a byte count are dropped.
    template <typename Start>
    beast::error_code await (Start&& start)
    {
        std::optional<beast::error_code> result;
        // The handler writes through a reference to this function's local, so it must not run
        // after the function returns.
        start ([&result] (beast::error_code ec, auto&&...)
               { result = ec; });

        // A context that ran out of work stays stopped until it is restarted, and the step before
        // may have left it so.
        io.restart();
        const auto deadline = std::chrono::steady_clock::now() + stepBound;

        // One handler at a time, since an operation such as the handshake needs several. A count
        // of 0 means that the deadline passed or no work is left.
        while (! result.has_value() && io.run_one_until (deadline) > 0)
        {
        }

        if (result.has_value())
            return *result;

        // Ends the step, so that its handler runs before `result` goes.
        stream().socket().close();
        // Closing cancels the operation, and this run delivers its handler. The connection is gone
        // afterwards, so a client that timed out cannot go on.
        io.restart();
        io.run();
        return net::error::timed_out;
    }

    // First, because ws is built on it and has to be destroyed before it.
    net::io_context io;
    websocket::stream<beast::tcp_stream> ws { io };
    // Kept between requests: a read may take in bytes beyond one answer, and they belong to the
    // next.
    beast::flat_buffer buffer;
};

/** Serves a page, a pairing form's POST and every WebSocket client, and keeps what it sees. */
struct RecordingHandler final : remote::WebServer::Handler
{
    using Request = remote::WebServer::Request;
    using Response = remote::WebServer::Response;
    using ClientId = remote::WebServer::ClientId;

    // The two known requests get a page; for the rest the response goes back as constructed, which
    // a client sees as 404.
    Response respond (const Request& request) override
    {
        record (requests, request);
        Response response;

        if (request.method == "GET" && request.target == "/")
        {
            response.status = 200;
            response.contentType = "text/html; charset=utf-8";
            response.body = "<p>front panel</p>";
            response.headers.emplace_back ("Set-Cookie", "kx7=abc; HttpOnly; SameSite=Strict");
        }
        else if (request.method == "POST" && request.target == "/pair")
        {
            response.status = 200;
            response.body = "paired " + request.body.toStdString();
        }

        return response;
    }

    bool acceptClient (const Request& request, ClientId id) override
    {
        if (! acceptClients)
            return false;

        // The request is stored before the id, so a test that has waited for the client finds its
        // upgrade there too.
        record (upgrades, request);
        record (accepted, id);
        return true;
    }

    void clientMessage (ClientId id, const juce::String& text) override { record (messages, std::make_pair (id, text.toStdString())); }

    void clientClosed (ClientId id) override { record (closed, id); }

    // One lock covers all the lists, so this and get() are the way to touch them while the server
    // runs.
    template <typename Item>
    void record (std::vector<Item>& items, Item item)
    {
        const std::lock_guard<std::mutex> sl (lock);
        items.push_back (std::move (item));
    }

    // Returns a copy, so the caller can look through it while callbacks go on adding.
    template <typename Item>
    std::vector<Item> get (const std::vector<Item>& items)
    {
        const std::lock_guard<std::mutex> sl (lock);
        return items;
    }

    /** The id of the latest client accepted, once there are `count`. */
    std::optional<ClientId> waitForClient (size_t count)
    {
        if (! waitUntil ([&]
                         { return get (accepted).size() >= count; },
                         waitMs))
            return std::nullopt;

        // The newest client, even if more than count have been accepted, so a test takes each id
        // before it connects the next.
        return get (accepted).back();
    }

    bool waitForClosed (ClientId id)
    {
        return waitUntil ([&]
                          {
                              const auto ids = get (closed);
                              return std::find (ids.begin(), ids.end(), id) != ids.end(); },
                          waitMs);
    }

    // Atomic because a test may switch it while the server is running.
    std::atomic<bool> acceptClients { true };
    std::mutex lock;
    std::vector<Request> requests, upgrades;
    std::vector<ClientId> accepted, closed;
    std::vector<std::pair<ClientId, std::string>> messages;
};

struct WebServerTest : testing::Test
{
    void SetUp() override
    {
        const auto started = server.start ("127.0.0.1", 0);
        ASSERT_TRUE (started.wasOk()) << started.getErrorMessage();
        port = server.getPort();
        ASSERT_GT (port, 0);
    }

    /** The text with every "%p" replaced by the server's port. */
    std::string withPort (std::string text) const
    {
        // Byte by byte: the requests carry bytes that are not UTF-8 on purpose.
        for (auto at = text.find ("%p"); at != std::string::npos; at = text.find ("%p", at))
            text.replace (at, 2, std::to_string (port));

        return text;
    }

    // extra is put in as it is, so each header in it has to bring its own line end; the blank line
    // after it ends the request.
    std::string get (const std::string& target, const std::string& host, const std::string& extra = {}) const
    {
        return withPort ("GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + extra + "\r\n");
    }

    /** A WebSocket client on localhost, accepted. */
    std::unique_ptr<Client> connectClient()
    {
        // EXPECT, not ASSERT, because ASSERT can only be used in a function that returns void. A
        // client that failed is therefore still returned.
        auto client = std::make_unique<Client>();
        EXPECT_FALSE (client->connect (port));
        EXPECT_EQ (client->handshake (withPort ("localhost:%p"), withPort ("http://localhost:%p")), 101u);
        return client;
    }

    // Before the server, which refers to it and so has to be destroyed first.
    RecordingHandler handler;
    remote::WebServer server { handler };
    int port = 0;
};

TEST_F (WebServerTest, ServesPagesAndPostsThroughTheHandler)
{
    Client client;
    ASSERT_FALSE (client.connect (port));
    beast::error_code ec;

    const auto page = client.request (get ("/", "localhost:%p", "Cookie: kx7=abc\r\n"), ec);
    ASSERT_FALSE (ec) << ec.message();
    EXPECT_EQ (page.result_int(), 200u);
    EXPECT_EQ (page[http::field::content_type], "text/html; charset=utf-8");
    EXPECT_EQ (page[http::field::set_cookie], "kx7=abc; HttpOnly; SameSite=Strict");
    EXPECT_EQ (page.body(), "<p>front panel</p>");

    // The same connection, kept alive.
    const auto post = client.request (withPort ("POST /pair HTTP/1.1\r\nHost: localhost:%p\r\nContent-Length: 9\r\n\r\ncode=1234"), ec);
    ASSERT_FALSE (ec) << ec.message();
    EXPECT_EQ (post.result_int(), 200u);
    EXPECT_EQ (post.body(), "paired code=1234");

    const auto requests = handler.get (handler.requests);
    ASSERT_EQ (requests.size(), 2u);
    EXPECT_EQ (requests[0].method, "GET");
    EXPECT_EQ (requests[0].target, "/");
    EXPECT_EQ (requests[0].cookie, "kx7=abc");
    EXPECT_EQ (requests[0].peerAddress, "127.0.0.1");
    EXPECT_EQ (requests[1].method, "POST");
    EXPECT_EQ (requests[1].body, "code=1234");

    // Only now, because the count above would take in this request too.
    EXPECT_EQ (Client::statusOf (port, get ("/missing", "localhost:%p")), 404u);
    EXPECT_EQ (Client::statusOf (port, withPort ("DELETE / HTTP/1.1\r\nHost: localhost:%p\r\n\r\n")), 405u);
}

TEST_F (WebServerTest, AnswersOnlyToThisComputersOwnNames)
{
    struct Case
    {
        std::string request;
        unsigned status;
    };

    const auto computer = juce::SystemStats::getComputerName().toStdString();
    // The name counts without regard to case, and the port may be left out but not be wrong:
    // localhost passes, localhost:1 gives 421.
    const Case cases[] = {
        { get ("/", "localhost:%p"), 200 },
        { get ("/", "127.0.0.1:%p"), 200 },
        { get ("/", "localhost"), 200 },
        { get ("/", "LOCALHOST:%p"), 200 },
        { get ("/", computer + ":%p"), 200 },
        { get ("/", "evil.example"), 421 },
        { get ("/", "evil.example:%p"), 421 },
        { get ("/", "localhost.evil.example:%p"), 421 },
        { get ("/", "localhost:1"), 421 },
        { "GET / HTTP/1.0\r\n\r\n", 421 }, // no Host at all
    };

    for (const auto& c : cases)
        EXPECT_EQ (Client::statusOf (port, c.request), c.status) << c.request;

    // Refused before the handler is asked.
    EXPECT_EQ (handler.get (handler.requests).size(), 5u);
}

TEST_F (WebServerTest, RefusesRequestsPastTheirLimits)
{
    const auto post = [this] (size_t bodySize)
    {
        return withPort ("POST /pair HTTP/1.1\r\nHost: localhost:%p\r\nContent-Length: " + std::to_string (bodySize) + "\r\n\r\n" + std::string (bodySize, 'x'));
    };

    struct Case
    {
        const char* name;
        std::string request;
        unsigned status;
    };

    // The cookie value alone is as long as the whole header may be, so its name and the other
    // lines push it past the limit.
    const Case cases[] = {
        { "a body at the limit", post (remote::WebServer::maxBodyBytes), 200 },
        { "a body past the limit", post (remote::WebServer::maxBodyBytes + 1), 413 },
        { "a header past the limit", get ("/", "localhost:%p", "Cookie: " + std::string (remote::WebServer::maxHeaderBytes, 'c') + "\r\n"), 431 },
        { "a malformed request line", "GET\r\n\r\n", 400 },
        { "a path that is not UTF-8", get ("/\xff", "localhost:%p"), 400 },
        { "a path with an overlong form", get ("/\xc1\x9d", "localhost:%p"), 400 },
        { "a cookie with an overlong form", get ("/", "localhost:%p", "Cookie: a=\xc0\xaf\r\n"), 400 },
    };

    for (const auto& c : cases)
        EXPECT_EQ (Client::statusOf (port, c.request), c.status) << c.name;
}

TEST_F (WebServerTest, UpgradesOnlyWithThisServersOriginAndTheHandlersConsent)
{
    struct Case
    {
        const char* host;
        const char* origin;
        unsigned status;
    };

    const Case cases[] = {
        { "localhost:%p", "http://localhost:%p", 101 },
        { "127.0.0.1:%p", "http://127.0.0.1:%p", 101 },
        { "localhost:%p", "", 403 },
        { "localhost:%p", "http://evil.example", 403 },
        { "localhost:%p", "http://evil.example:%p", 403 },
        { "localhost:%p", "http://127.0.0.1:%p", 403 },
        { "localhost:%p", "https://localhost:%p", 403 },
        { "localhost:%p", "http://localhost:%p/", 403 },
        { "localhost:%p", "null", 403 },
        { "evil.example:%p", "http://evil.example:%p", 421 },
    };

    for (const auto& c : cases)
    {
        Client client;
        ASSERT_FALSE (client.connect (port));
        EXPECT_EQ (client.handshake (withPort (c.host), withPort (c.origin)), c.status) << c.host << " " << c.origin;
    }

    EXPECT_EQ (handler.get (handler.accepted).size(), 2u);

    // Host and origin are right this time, so the refusal is the handler's.
    handler.acceptClients = false;
    Client refused;
    ASSERT_FALSE (refused.connect (port));
    EXPECT_EQ (refused.handshake (withPort ("localhost:%p"), withPort ("http://localhost:%p")), 403u);
}

TEST_F (WebServerTest, CapsMessagesWholeOrInFragments)
{
    constexpr size_t limit = (size_t) remote::WebServer::maxMessageBytes;

    struct Case
    {
        const char* name;
        std::vector<size_t> frames;
        bool passes;
    };

    // 1366 + 1365 + 1365 is 4096, the limit, and 1707 + 1707 + 1706 is 5120. Each of these frames
    // is small enough alone, so the cap has to count the whole message.
    const Case cases[] = {
        { "4 KiB whole", { limit }, true },
        { "4 KiB in three frames", { 1366, 1365, 1365 }, true },
        { "5 KiB whole", { 5 * 1024 }, false },
        { "5 KiB in three frames", { 1707, 1707, 1706 }, false },
        { "a byte past the limit in two frames", { limit, 1 }, false },
    };

    for (const auto& c : cases)
    {
        const auto client = connectClient();
        // The handler recorded the id before the 101 went out, so the latest client is this row's.
        const auto id = handler.waitForClient (handler.get (handler.accepted).size());
        ASSERT_TRUE (id.has_value()) << c.name;
        // Writing succeeds in the refused rows too; the refusal shows in what the client reads
        // next.
        ASSERT_FALSE (client->writeFragments (c.frames)) << c.name;

        if (c.passes)
        {
            // The message reaches the handler whole, and the client is still served.
            ASSERT_TRUE (waitUntil ([&]
                                    {
                                        const auto messages = handler.get (handler.messages);
                                        // The id tells this row's message from those of the rows
                                        // before.
                                        return ! messages.empty() && messages.back().first == *id; },
                                    waitMs))
                << c.name;
            EXPECT_EQ (handler.get (handler.messages).back().second.size(), limit) << c.name;

            server.send (*id, "", "still here");
            std::string text;
            EXPECT_FALSE (client->read (text)) << c.name;
            EXPECT_EQ (text, "still here") << c.name;
        }
        else
        {
            EXPECT_EQ (client->readUntilClosed(), (int) websocket::close_code::too_big) << c.name;
            EXPECT_TRUE (handler.waitForClosed (*id)) << c.name;
        }
    }
}

TEST_F (WebServerTest, SendsToOneClientOrToAllAndHearsEach)
{
    const auto first = connectClient();
    // Taken before the second client connects, so that the id belongs to the first.
    const auto firstId = handler.waitForClient (1);
    const auto second = connectClient();
    const auto secondId = handler.waitForClient (2);
    ASSERT_TRUE (firstId.has_value() && secondId.has_value());
    ASSERT_NE (*firstId, *secondId);

    // Each key's latest and every keyless message, in the order of the last writes.
    server.send (*firstId, "", "to the first");
    server.broadcast ("", "to all");

    std::string text;
    ASSERT_FALSE (first->read (text));
    EXPECT_EQ (text, "to the first");
    ASSERT_FALSE (first->read (text));
    EXPECT_EQ (text, "to all");
    // The broadcast is the first thing the second client reads, so the message to the first did
    // not reach it.
    ASSERT_FALSE (second->read (text));
    EXPECT_EQ (text, "to all");

    ASSERT_FALSE (second->write ("hello from the second"));
    ASSERT_TRUE (waitUntil ([&]
                            { return ! handler.get (handler.messages).empty(); },
                            waitMs));
    EXPECT_EQ (handler.get (handler.messages).front(), std::make_pair (*secondId, std::string ("hello from the second")));

    const auto upgrade = handler.get (handler.upgrades).front();
    EXPECT_EQ (upgrade.target, "/ws");
    EXPECT_EQ (upgrade.peerAddress, "127.0.0.1");
}

TEST_F (WebServerTest, TheConnectionPastTheLimitIsAnswered503)
{
    std::vector<std::unique_ptr<Client>> clients;

    for (int i = 0; i < remote::WebServer::maxConnections; ++i)
        clients.push_back (connectClient());

    ASSERT_TRUE (handler.waitForClient ((size_t) remote::WebServer::maxConnections).has_value());
    EXPECT_EQ (Client::statusOf (port, get ("/", "localhost:%p")), 503u);

    // One leaves, and its place is free again.
    const auto leaving = handler.get (handler.accepted).front();
    ASSERT_FALSE (clients.front()->close());
    // The place is free once the server has seen the client go, so the next request waits for
    // that.
    ASSERT_TRUE (handler.waitForClosed (leaving));
    EXPECT_EQ (Client::statusOf (port, get ("/", "localhost:%p")), 200u);
}

TEST_F (WebServerTest, AClientClosedFromAnotherThreadIsEnded)
{
    const auto client = connectClient();
    const auto id = handler.waitForClient (1);
    ASSERT_TRUE (id.has_value());

    std::thread ([this, id]
                 { server.close (*id); })
        .join();

    EXPECT_EQ (client->readUntilClosed(), (int) websocket::close_code::policy_error);
    EXPECT_TRUE (handler.waitForClosed (*id));

    // Whatever is sent to it now goes nowhere.
    server.send (*id, "", "too late");
}

TEST_F (WebServerTest, StopClosesEveryConnectionAndTheServerStartsAgainOnItsPort)
{
    const auto webSocket = connectClient();
    // An answered request leaves this connection open and idle, so stop() has both kinds to close.
    Client keptAlive;
    ASSERT_FALSE (keptAlive.connect (port));
    beast::error_code ec;
    ASSERT_EQ (keptAlive.request (get ("/", "localhost:%p"), ec).result_int(), 200u);

    server.stop();
    EXPECT_EQ (server.getPort(), 0);
    EXPECT_EQ (webSocket->readUntilClosed(), (int) websocket::close_code::going_away);
    EXPECT_TRUE (keptAlive.readsToTheEnd());
    EXPECT_TRUE (handler.get (handler.closed).empty()); // stop() reports no client

    // port still holds the number from SetUp, though getPort() is 0 by now.
    const auto restarted = server.start ("127.0.0.1", port);
    ASSERT_TRUE (restarted.wasOk()) << restarted.getErrorMessage();
    EXPECT_EQ (Client::statusOf (port, get ("/", "localhost:%p")), 200u);

    // The port is taken by the first server, and the second address cannot be parsed; both come
    // back as a failed result.
    remote::WebServer second { handler };
    EXPECT_FALSE (second.start ("127.0.0.1", port).wasOk());
    EXPECT_FALSE (second.start ("not an address", 0).wasOk());
}
} // namespace
