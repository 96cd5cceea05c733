/*
 * Turns the simulator's values into words on a text line and back, and carries such lines over a
 * socket. The fields of a device record are percent-encoded, so none is empty or holds a space and
 * splitWords can take the record apart again; the parsing functions return nothing on bad input
 * rather than a partial value. LineChannel keeps bytes received beyond the current line in
 * pending, so one receive may serve several readLine calls. exchange is the client's side of a
 * request: it sends a line, reads the status line and, for lists, as many further lines as that
 * one announces.
 */
#include "SimProtocol.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>

namespace kx7sim
{

//==============================================================================
bool isAscii (const std::string& text)
{
    // Compared as unsigned because plain char may be signed: a byte such as 0xe9 would then be
    // negative and pass as ASCII.
    return std::all_of (text.begin(), text.end(), [] (char c)
                        { return (unsigned char) c < 0x80; });
}

std::wstring widen (const std::string& ascii)
{
    std::wstring wide;

    for (auto c : ascii)
        wide.push_back ((wchar_t) (unsigned char) c);

    return wide;
}

std::optional<std::string> narrow (const std::wstring& wide)
{
    std::string ascii;

    for (auto c : wide)
    {
        // The cast turns a negative wchar_t into a large number, so one comparison rejects it too.
        // A single such character refuses the whole text.
        if ((uint32_t) c >= 0x80) // wchar_t is signed on Linux, unsigned on Windows
            return std::nullopt;

        ascii.push_back ((char) c);
    }

    return ascii;
}

// The digit's value, 0 to 15, or -1 for any other character; callers must rule out the -1 before
// combining digits.
static int hexDigit (char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

static const char* const hexDigits = "0123456789abcdef";

std::string encodeText (const std::string& text)
{
    // An empty word would vanish in splitWords and shift the fields after it. The lone "%" cannot
    // be taken for an escape, which has two digits.
    if (text.empty())
        return "%";

    std::string out;

    for (auto ch : text)
    {
        const auto c = (unsigned char) ch;

        if (std::isalnum (c) || std::strchr ("._~:/-", c) != nullptr)
        {
            out.push_back ((char) c);
        }
        else
        {
            // A space, 0x20, becomes "%20": the high four bits give 2, the low four 0. A literal
            // '%' is escaped as well, to "%25", so decoding stays unambiguous.
            out.push_back ('%');
            out.push_back (hexDigits[c >> 4]);
            out.push_back (hexDigits[c & 15]);
        }
    }

    return out;
}

std::optional<std::string> decodeText (const std::string& token)
{
    if (token == "%")
        return std::string();

    std::string out;

    for (size_t i = 0; i < token.size(); ++i)
    {
        if (token[i] != '%')
        {
            out.push_back (token[i]);
            continue;
        }

        // Both digits must lie inside the token: "%4" has size 2, equal to i + 2, and is refused,
        // while "%41" has size 3 and gives 'A'.
        if (i + 2 >= token.size())
            return std::nullopt;

        const int high = hexDigit (token[i + 1]);
        const int low = hexDigit (token[i + 2]);

        if (high < 0 || low < 0)
            return std::nullopt;

        out.push_back ((char) (high * 16 + low));
        // Passes the two digits; the loop's own step passes the '%'.
        i += 2;
    }

    return out;
}

std::string toHex (const std::vector<uint8_t>& bytes, const char* separator)
{
    std::string out;

    for (size_t i = 0; i < bytes.size(); ++i)
    {
        if (i > 0)
            out += separator;

        out.push_back (hexDigits[bytes[i] >> 4]);
        out.push_back (hexDigits[bytes[i] & 15]);
    }

    return out;
}

std::optional<std::vector<uint8_t>> parseHex (const std::string& text)
{
    std::vector<uint8_t> bytes;

    // Reading text[i + 1] below relies on complete pairs. Empty text passes and gives no bytes.
    if (text.size() % 2 != 0)
        return std::nullopt;

    for (size_t i = 0; i < text.size(); i += 2)
    {
        const int high = hexDigit (text[i]);
        const int low = hexDigit (text[i + 1]);

        if (high < 0 || low < 0)
            return std::nullopt;

        bytes.push_back ((uint8_t) (high * 16 + low));
    }

    return bytes;
}

std::vector<std::string> splitWords (const std::string& line)
{
    std::vector<std::string> words;
    size_t i = 0;

    // Runs of spaces count as one separator and a blank line gives no words. Tabs are not
    // separators and stay inside a word.
    while (i < line.size())
    {
        while (i < line.size() && line[i] == ' ')
            ++i;

        const auto start = i;

        while (i < line.size() && line[i] != ' ')
            ++i;

        if (i > start)
            words.push_back (line.substr (start, i - start));
    }

    return words;
}

std::optional<long> parseInteger (const std::string& token, long minimum, long maximum)
{
    // Eighteen digits fit a 64-bit long, so strtol cannot overflow where long has that size.
    if (token.empty() || token.size() > 18)
        return std::nullopt;

    size_t i = token[0] == '-' ? 1 : 0;

    if (i == token.size())
        return std::nullopt;

    // Checked by hand because strtol alone would accept leading blanks or a plus sign, and would
    // read "12x" as 12.
    for (size_t k = i; k < token.size(); ++k)
        if (token[k] < '0' || token[k] > '9')
            return std::nullopt;

    const long value = std::strtol (token.c_str(), nullptr, 10);

    if (value < minimum || value > maximum)
        return std::nullopt;

    return value;
}

std::optional<uint16_t> parseHex16 (const std::string& token)
{
    auto digits = token;

    // The prefix goes only if something follows it: "0x" alone keeps its 'x' and fails in the loop
    // below.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X'))
        digits = digits.substr (2);

    // With four digits at most the value stays within 0xffff, so the final cast loses nothing.
    // "0x1A2" leaves "1A2", which grows through 1 and 26 to 418.
    if (digits.empty() || digits.size() > 4)
        return std::nullopt;

    unsigned value = 0;

    for (auto c : digits)
    {
        const int d = hexDigit (c);

        if (d < 0)
            return std::nullopt;

        value = value * 16 + (unsigned) d;
    }

    return (uint16_t) value;
}

std::string hex16 (uint16_t value)
{
    std::string out;

    // Highest digit first, and always four of them: 0x1a2 gives "01a2".
    for (int shift = 12; shift >= 0; shift -= 4)
        out.push_back (hexDigits[(value >> shift) & 15]);

    return out;
}

//==============================================================================
std::vector<std::string> formatState (const UnitState& s)
{
    std::string steps = "steps";

    for (auto step : s.steps)
        steps += " " + std::to_string (step);

    std::string others = "other";

    for (auto& [index, value] : s.otherValues)
        others += " " + std::to_string (index) + "=" + std::to_string (value);

    // Each line is led by its key word, so a unit without other values still sends a bare "other"
    // and the number of lines stays the same.
    return {
        "serial " + encodeText (s.serialNumber),
        "path " + encodeText (s.path),
        "vendor " + hex16 (s.vendorId),
        "product " + hex16 (s.productId),
        std::string ("plugged ") + (s.plugged ? "yes" : "no"),
        steps,
        others,
        "write-failures " + std::to_string (s.pendingWriteFailures),
        "read-failures " + std::to_string (s.pendingReadFailures),
        "state-latency " + (s.stateLatencyMs < 0 ? std::string ("never") : std::to_string (s.stateLatencyMs)),
        "scheduled " + std::to_string (s.scheduledReports),
        "handles " + std::to_string (s.openHandles),
        "dropped " + std::to_string (s.droppedReports)
    };
}

std::string formatLogEntry (const LogEntry& entry)
{
    return std::to_string (entry.timeUs) + " " + toHex (entry.bytes, " ");
}

std::string formatDeviceInfo (const DeviceInfo& d)
{
    return encodeText (d.path) + " " + hex16 (d.vendorId) + " " + hex16 (d.productId) + " "
           + encodeText (d.serialNumber) + " " + encodeText (d.manufacturer) + " " + encodeText (d.product);
}

std::optional<DeviceInfo> parseDeviceInfo (const std::string& line)
{
    const auto words = splitWords (line);

    // Exactly six, because encodeText sends even a missing manufacturer as "%".
    if (words.size() != 6)
        return std::nullopt;

    auto path = decodeText (words[0]);
    auto vid = parseHex16 (words[1]);
    auto pid = parseHex16 (words[2]);
    auto serial = decodeText (words[3]);
    auto manufacturer = decodeText (words[4]);
    auto product = decodeText (words[5]);

    if (! path || ! vid || ! pid || ! serial || ! manufacturer || ! product)
        return std::nullopt;

    return DeviceInfo { *path, *vid, *pid, *serial, *manufacturer, *product };
}

std::string formatUnitSummary (const UnitState& s)
{
    return encodeText (s.serialNumber) + (s.plugged ? " plugged " : " unplugged ") + s.path
           + " " + hex16 (s.vendorId) + ":" + hex16 (s.productId);
}

//==============================================================================
std::string directoryFromEnvironment()
{
    const char* value = std::getenv (directoryEnvironmentVariable);
    return value != nullptr ? std::string (value) : std::string();
}

std::string portFilePathFor (const std::string& directory)
{
    if (directory.empty())
        return {};

    const auto last = directory.back();
    return directory + (last == '/' || last == '\\' ? "" : "/") + portFileName;
}

std::string formatPortFile (const LoopbackEndpoint& endpoint)
{
    return std::to_string (endpoint.port) + " " + endpoint.key + "\n";
}

std::optional<LoopbackEndpoint> parsePortFile (const std::string& text)
{
    // Without a newline substr takes the whole text, so the final newline is optional; anything
    // after the first one is refused below.
    const auto newline = text.find ('\n');
    const auto words = splitWords (text.substr (0, newline));

    if (words.size() != 2 || (newline != std::string::npos && newline + 1 != text.size()))
        return std::nullopt;

    const auto port = parseInteger (words[0], 1, 65535);
    const auto key = parseHex (words[1]);

    // This counts bytes, so 16 means at least 32 hex digits, the length makeConnectionKey
    // produces. The key is returned as text, the form in which the server compares it.
    if (! port || ! key || key->size() < 16)
        return std::nullopt;

    return LoopbackEndpoint { (uint16_t) *port, words[1] };
}

std::string makeConnectionKey()
{
    std::random_device source;
    std::vector<uint8_t> bytes;

    // Four 32-bit words, each cut into four bytes, make 16 bytes.
    for (int i = 0; i < 4; ++i)
    {
        const auto word = (uint32_t) source();

        for (int shift = 0; shift < 32; shift += 8)
            bytes.push_back ((uint8_t) (word >> shift));
    }

    return toHex (bytes);
}

//==============================================================================
LineChannel::~LineChannel()
{
    if (socket != invalidSocket)
        closeSocket (socket);
}

bool LineChannel::sendLine (const std::string& text)
{
    if (socket == invalidSocket)
        return false;

    const auto data = text + "\n";
    return sendAll (socket, data.data(), data.size());
}

std::optional<std::string> LineChannel::readLine (int timeoutMs)
{
    constexpr size_t maxLineLength = 1 << 20;
    const auto deadline = nowMicros() + (int64_t) timeoutMs * 1000;

    for (;;)
    {
        // Buffered text comes first, so a line that has already arrived is returned even if the
        // time is up or the socket has since ended.
        const auto newline = pending.find ('\n');

        if (newline != std::string::npos)
        {
            auto line = pending.substr (0, newline);
            pending.erase (0, newline + 1);
            return line;
        }

        // Reached only without a complete line in pending: a peer that sends over 1 MiB without a
        // newline is given up on instead of filling memory.
        if (socket == invalidSocket || pending.size() > maxLineLength)
            return std::nullopt;

        int waitMs = -1;

        if (timeoutMs >= 0)
        {
            const auto remainingUs = deadline - nowMicros();

            if (remainingUs <= 0)
                return std::nullopt;

            // Rounded up, so 300 microseconds become 1 ms; a 0 would end the wait before the
            // deadline. The deadline is fixed on entry, so bytes trickling in do not extend it.
            waitMs = (int) ((remainingUs + 999) / 1000);
        }

        if (waitUntilReadable (socket, waitMs) <= 0)
            return std::nullopt;

        char buffer[4096];
        const auto n = receiveSome (socket, buffer, sizeof (buffer));

        if (n <= 0)
            return std::nullopt;

        pending.append (buffer, (size_t) n);
    }
}

bool LineChannel::peerHasClosed()
{
    return socket == invalidSocket || kx7sim::peerHasClosed (socket);
}

void LineChannel::shutdown() noexcept
{
    if (socket != invalidSocket)
        shutdownSocket (socket);
}

SocketHandle LineChannel::release() noexcept
{
    // Whoever takes the bare socket would miss these bytes, so the channel keeps it and closes it
    // when destroyed.
    if (! pending.empty())
        return invalidSocket;

    return std::exchange (socket, invalidSocket);
}

//==============================================================================
Reply exchange (LineChannel& channel, const std::string& request, bool expectLines, int timeoutMs)
{
    Reply reply;

    if (! channel.sendLine (request))
    {
        reply.text = "the simulator daemon closed the connection";
        return reply;
    }

    auto first = channel.readLine (timeoutMs);

    if (! first)
    {
        reply.text = "no reply from the simulator daemon";
        reply.unanswered = true;
        return reply;
    }

    if (first->rfind ("error", 0) == 0)
    {
        reply.text = first->size() > 6 ? first->substr (6) : "unspecified error";
        return reply;
    }

    // "ok" must stand alone or be followed by a space, so "okay" is malformed.
    if (first->rfind ("ok", 0) != 0 || (first->size() > 2 && (*first)[2] != ' '))
    {
        reply.text = "malformed reply from the simulator daemon: " + *first;
        return reply;
    }

    reply.text = first->size() > 3 ? first->substr (3) : std::string();

    if (expectLines)
    {
        auto count = parseInteger (reply.text, 0, 1000000000);

        if (! count)
        {
            reply.text = "malformed reply from the simulator daemon: " + *first;
            return reply;
        }

        for (long i = 0; i < *count; ++i)
        {
            // The timeout starts anew for each line, so a long list may take longer than timeoutMs
            // in total.
            auto line = channel.readLine (timeoutMs);

            if (! line)
            {
                reply.text = "the simulator daemon's reply ended early";
                return reply;
            }

            reply.lines.push_back (std::move (*line));
        }
    }

    // Set last, so the early returns above leave ok false even when some lines have been gathered.
    reply.ok = true;
    return reply;
}

} // namespace kx7sim
