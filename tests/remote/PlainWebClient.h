/*
 * Speaks just enough HTTP and WebSocket over a plain TCP socket to test a server from the outside.
 * A single request builds its text, reads until the server closes and splits head from body. A
 * WebSocket has to be opened first; after that, arriving bytes collect in a buffer, whole frames
 * are cut from it, and finished texts are added to the public message list. Both paths share the
 * parsing of the response head.
 */
#pragma once

#include "support/MessagePump.h"

#include <juce_core/juce_core.h>

#include <map>
#include <string>
#include <vector>

/**
    A browser's requests, as bytes on a socket: HTTP/1.1 with Connection: close, and a WebSocket
    that sends masked text frames and reads the server's frames. Small and blocking, for tests
    whose server answers on threads of its own; a WebSocket's reads are polled while the test's
    message loop runs, since the server's messages come from it.
*/
namespace plainweb
{
struct Reply
{
    // Stays 0 when the connection failed or no complete head arrived, so a test sees a missing
    // answer as a wrong status.
    int status = 0;
    // A header sent more than once, such as Set-Cookie, keeps each of its values in order.
    std::map<juce::String, juce::StringArray> headers; // names in lower case
    std::string body;

    juce::String header (const juce::String& name) const
    {
        // The name is lowered to match the stored keys, so a caller may write it in any case.
        // Repeated values come back joined by commas, and an absent header looks the same as an
        // empty one.
        const auto found = headers.find (name.toLowerCase());
        return found == headers.end() ? juce::String() : found->second.joinIntoString (", ");
    }
};

/** Parses a response head ("HTTP/1.1 200 OK\r\nName: value\r\n...") into reply. */
inline void parseHead (const std::string& head, Reply& reply)
{
    const auto lines = juce::StringArray::fromLines (juce::String (head));
    // Takes what follows the first space: "HTTP/1.1 200 OK" leaves "200 OK", which reads as 200.
    reply.status = lines[0].fromFirstOccurrenceOf (" ", false, false).getIntValue();

    // Splits at the first colon only, so a value with colons of its own stays whole: "Name: a:b"
    // gives "name" and "a:b". Lines without a colon are skipped.
    for (int i = 1; i < lines.size(); ++i)
        if (lines[i].contains (":"))
            reply.headers[lines[i].upToFirstOccurrenceOf (":", false, false).trim().toLowerCase()].add (lines[i].fromFirstOccurrenceOf (":", false, false).trim());
}

/** Sends one request to 127.0.0.1:port and reads the whole answer (the server closes after it). */
inline Reply request (int port, const juce::String& method, const juce::String& target, const juce::String& body = {},
                      const juce::StringArray& extraHeaders = {}, const juce::String& host = {})
{
    Reply reply;
    juce::StreamingSocket socket;

    if (! socket.connect ("127.0.0.1", port, 2000))
        return reply;

    juce::String text = method + " " + target + " HTTP/1.1\r\n";
    // The caller can name another host than the one connected to, to see how the server treats a
    // foreign Host header.
    text << "Host: " << (host.isEmpty() ? "127.0.0.1:" + juce::String (port) : host) << "\r\n";
    text << "Connection: close\r\n";

    for (const auto& header : extraHeaders)
        text << header << "\r\n";

    // The length counts UTF-8 bytes, not characters, as the server does: "é" is one character but
    // two bytes.
    if (method == "POST")
        text << "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " << (int) body.getNumBytesAsUTF8() << "\r\n";

    text << "\r\n"
         << body;

    const auto bytes = text.toStdString();
    socket.write (bytes.data(), (int) bytes.size());

    std::string received;
    char buffer[4096];
    const auto deadline = juce::Time::getMillisecondCounter() + 5000;

    // Waits in slices of 100 ms so the deadline is looked at again between them. Whatever arrived
    // before the deadline is still parsed.
    while (juce::Time::getMillisecondCounter() < deadline)
    {
        if (socket.waitUntilReady (true, 100) != 1)
            continue;

        const auto got = socket.read (buffer, (int) sizeof (buffer), false);

        // Zero means the server has closed, which Connection: close makes the end of the answer; a
        // negative result is a read error and ends the loop too.
        if (got <= 0)
            break;

        received.append (buffer, (size_t) got);
    }

    const auto end = received.find ("\r\n\r\n");

    if (end == std::string::npos)
        return reply;

    parseHead (received.substr (0, end), reply);
    // Skips the four bytes of the blank line. The body is kept as it came, with no decoding and no
    // comparison with Content-Length.
    reply.body = received.substr (end + 4);
    return reply;
}

/** A WebSocket client. */
class WebSocket
{
public:
    /** Upgrades on /ws; true if the server answered 101. The answer is kept in handshake. */
    bool open (int port, const juce::String& cookie, const juce::String& origin = {})
    {
        if (! socket.connect ("127.0.0.1", port, 2000))
            return false;

        const auto host = "127.0.0.1:" + juce::String (port);
        // Without an origin given, the header names the server itself, as a page it served would;
        // another origin lets a test check what the server does with a foreign page.
        juce::String text = "GET /ws HTTP/1.1\r\nHost: " + host + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                            + "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
                            + "Origin: " + (origin.isEmpty() ? "http://" + host : origin) + "\r\n";

        if (cookie.isNotEmpty())
            text << "Cookie: " << cookie << "\r\n";

        text << "\r\n";
        const auto bytes = text.toStdString();
        socket.write (bytes.data(), (int) bytes.size());

        const auto deadline = juce::Time::getMillisecondCounter() + 5000;

        while (buffer.find ("\r\n\r\n") == std::string::npos && juce::Time::getMillisecondCounter() < deadline)
            if (! readSome (100))
                break;

        const auto end = buffer.find ("\r\n\r\n");

        if (end == std::string::npos)
            return false;

        parseHead (buffer.substr (0, end), handshake);
        // Removes only the head. The server may send its first frames right behind it, and those
        // bytes must stay for parseFrames.
        buffer.erase (0, end + 4);
        return handshake.status == 101;
    }

    void send (const std::string& text, bool fragmentIt = false)
    {
        if (! fragmentIt)
        {
            // 0x81 is a text frame with the final bit set, so the message is complete in one
            // frame.
            sendFrame (0x81, text);
            return;
        }

        // Sends a text frame without the final bit, then a continuation with it: "hello" goes as
        // "he" and "llo". The cut falls between bytes and may split a UTF-8 character, which
        // WebSocket fragments are allowed to do.
        const auto half = text.size() / 2;
        sendFrame (0x01, text.substr (0, half));
        sendFrame (0x80, text.substr (half));
    }

    /** Reads what has arrived, without waiting; the messages go to messages, a close frame's
        code to closeCode. */
    void poll()
    {
        // Empties the socket before parsing, so frames that came just ahead of the server's close
        // are still read.
        while (readSome (0))
        {
        }

        parseFrames();
    }

    /** Polls while the message loop runs until condition holds. */
    bool waitFor (const std::function<bool()>& condition, int timeoutMs = 5000)
    {
        return pumpUntil ([&]
                          {
                              poll();
                              return condition(); },
                          timeoutMs);
    }

    /** The messages of this type, parsed. */
    std::vector<juce::var> ofType (const juce::String& type) const
    {
        std::vector<juce::var> found;

        // Searches all messages kept so far, not just new ones. Text that is not JSON parses to an
        // empty value, whose type matches no named type.
        for (const auto& message : messages)
            if (const auto parsed = juce::JSON::parse (juce::String (message)); parsed["type"].toString() == type)
                found.push_back (parsed);

        return found;
    }

    Reply handshake;
    std::vector<std::string> messages;
    // Stays -1 until a close frame carrying a code arrives. The code is two bytes, high one first:
    // 1000 comes as 0x03 and 0xe8.
    int closeCode = -1;
    // Set once a read finds the connection closed or failed; no further reads are tried after
    // that.
    bool ended = false;

private:
    bool readSome (int waitMs)
    {
        if (ended || socket.waitUntilReady (true, waitMs) != 1)
            return false;

        char chunk[8192];
        const auto got = socket.read (chunk, (int) sizeof (chunk), false);

        if (got <= 0)
        {
            ended = true;
            return false;
        }

        buffer.append (chunk, (size_t) got);
        return true;
    }

    void sendFrame (unsigned char first, const std::string& payload)
    {
        std::string frame;
        frame += (char) first;
        // Clients must mask their frames by the WebSocket standard. A constant mask satisfies this
        // and keeps the bytes the same from run to run.
        const unsigned char mask[4] = { 0x12, 0x34, 0x56, 0x78 };

        if (payload.size() < 126)
        {
            // The high bit says the frame is masked; the other seven hold the length, which works
            // up to 125.
            frame += (char) (0x80 | payload.size());
        }
        else
        {
            // 126 announces a length in the next two bytes, high one first: 300 goes as 0x01 and
            // 0x2c. A payload must therefore not exceed 65535 bytes.
            frame += (char) (0x80 | 126);
            frame += (char) ((payload.size() >> 8) & 0xff);
            frame += (char) (payload.size() & 0xff);
        }

        frame.append ((const char*) mask, 4);

        for (size_t i = 0; i < payload.size(); ++i)
            frame += (char) (payload[i] ^ (char) mask[i % 4]);

        socket.write (frame.data(), (int) frame.size());
    }

    void parseFrames()
    {
        // Each pass takes one whole frame or returns and leaves the buffer untouched, so a frame
        // cut off by the network is completed by a later poll. Pings and pongs are removed without
        // an answer.
        for (;;)
        {
            if (buffer.size() < 2)
                return;

            const auto final = ((unsigned char) buffer[0] & 0x80) != 0;
            const auto opcode = (unsigned char) buffer[0] & 0x0f;
            size_t length = (unsigned char) buffer[1] & 0x7f;
            size_t at = 2;

            if (length == 126)
            {
                if (buffer.size() < 4)
                    return;

                // The casts to unsigned char matter: a plain char of 0x80 or more could be
                // negative and would spoil the length.
                length = ((size_t) (unsigned char) buffer[2] << 8) | (unsigned char) buffer[3];
                at = 4;
            }
            else if (length == 127)
            {
                if (buffer.size() < 10)
                    return;

                length = 0;

                for (int i = 0; i < 8; ++i)
                    length = (length << 8) | (unsigned char) buffer[(size_t) (2 + i)];

                at = 10;
            }

            // Nothing is erased before the whole frame is here: a 5-byte text needs 7 bytes with
            // its header, so at 6 it waits. Server frames are unmasked, so the payload follows the
            // length directly.
            if (buffer.size() < at + length)
                return;

            const auto payload = buffer.substr (at, length);
            buffer.erase (0, at + length);

            // A long message may come in fragments: a text frame, then continuations.
            if (opcode == 0x1 || opcode == 0x0)
            {
                fragments += payload;

                if (final)
                {
                    messages.push_back (fragments);
                    fragments.clear();
                }
            }
            else if (opcode == 0x8 && payload.size() >= 2)
                closeCode = ((unsigned char) payload[0] << 8) | (unsigned char) payload[1];
        }
    }

    juce::StreamingSocket socket;
    // Both outlast a single poll: buffer holds bytes not yet cut into frames, fragments the parts
    // of a message whose final frame is still to come.
    std::string buffer, fragments;
};
} // namespace plainweb
