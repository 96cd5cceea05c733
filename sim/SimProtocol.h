#pragma once

#include "SimBus.h"
#include "SimTransport.h"

#include <optional>
#include <string>
#include <vector>

/*
    The daemon's socket protocol: one request line, one reply; see sim/README.md.
    Helpers here are shared by the daemon, the hidapi library and the kx7-sim tool.
*/
namespace kx7sim
{

//==============================================================================
// Text

/** Serial numbers, paths and error texts are ASCII, so hidapi's wide strings are these bytes widened one by one. */
bool isAscii (const std::string& text);
std::wstring widen (const std::string& ascii);
/** Nothing if the text holds a character outside ASCII. */
std::optional<std::string> narrow (const std::wstring& wide);

/** Percent-encodes every byte outside [A-Za-z0-9._~:/-]; the empty string becomes a lone "%". */
std::string encodeText (const std::string& text);
std::optional<std::string> decodeText (const std::string& token);

/** Bytes as two hex digits each, joined by separator. */
std::string toHex (const std::vector<uint8_t>& bytes, const char* separator = "");
/** Hex digits in pairs, nothing else. */
std::optional<std::vector<uint8_t>> parseHex (const std::string& text);

std::vector<std::string> splitWords (const std::string& line);

/** A whole decimal token within [minimum, maximum]. */
std::optional<long> parseInteger (const std::string& token, long minimum, long maximum);
/** A 16-bit number in hex, with or without 0x. */
std::optional<uint16_t> parseHex16 (const std::string& token);
std::string hex16 (uint16_t value);

//==============================================================================
// Records, as they travel and as the control tool prints them

std::vector<std::string> formatState (const UnitState&);
std::string formatLogEntry (const LogEntry&);

std::string formatDeviceInfo (const DeviceInfo&);
std::optional<DeviceInfo> parseDeviceInfo (const std::string& line);

/** One line per unit: serial, plugged/unplugged, path, product ID. */
std::string formatUnitSummary (const UnitState&);

//==============================================================================
// Socket

/** The Unix-domain socket's path for a daemon directory; empty if the directory is empty or the
    path too long. POSIX builds only. */
std::string socketPathFor (const std::string& directory);

/** The directory in KX7_SIM_DIR, or empty. */
std::string directoryFromEnvironment();

/** Where the daemon also listens: a TCP port on 127.0.0.1, for clients that have no Unix-domain
    sockets (the Windows library under Wine). Any local user can reach a loopback port, so a
    connection must first say "hello KEY"; the key is in the port file, which only the daemon's
    own user can read. */
struct LoopbackEndpoint
{
    uint16_t port = 0;
    std::string key;
};

/** The port file of a daemon directory, "<directory>/control.port", joined with '/' (which
    Windows takes too); empty if the directory is empty. */
std::string portFilePathFor (const std::string& directory);

/** The port file's one line: "PORT KEY". */
std::string formatPortFile (const LoopbackEndpoint&);
std::optional<LoopbackEndpoint> parsePortFile (const std::string& text);

/** A fresh key for the port file: 32 hex digits from the system's random source. */
std::string makeConnectionKey();

/** A socket carrying lines. Owns the socket. */
class LineChannel final
{
public:
    explicit LineChannel (SocketHandle s) noexcept : socket (s) {}
    ~LineChannel();

    LineChannel (const LineChannel&) = delete;
    LineChannel& operator= (const LineChannel&) = delete;

    /** Sends text and a newline; false if the peer has gone. Never raises SIGPIPE. */
    bool sendLine (const std::string& text);

    /** The next line without its newline; nothing on end of stream, error or timeout (ms < 0: none). */
    std::optional<std::string> readLine (int timeoutMs);

    /** Whether the peer has closed its end (checked without waiting). */
    bool peerHasClosed();

    /** Ends both directions, waking a thread blocked in readLine. */
    void shutdown() noexcept;

    /** Gives the socket up to the caller; invalidSocket if bytes beyond the last line were read
        (then the channel closes it). */
    SocketHandle release() noexcept;

private:
    SocketHandle socket = invalidSocket;
    std::string pending;
};

/** Reply framing: "ok [words]" or "error message"; "ok N" is followed by N lines for list replies. */
struct Reply
{
    bool ok = false;
    std::string text;               // the words after "ok", or the error message
    std::vector<std::string> lines; // the lines after "ok N", for list replies
    bool unanswered = false;        // no reply line came in time: the daemon may still send it
};

/** Sends one request and reads its reply; expectLines means the reply is "ok N" and N lines. */
Reply exchange (LineChannel&, const std::string& request, bool expectLines, int timeoutMs);

constexpr int controlTimeoutMs = 5000;

} // namespace kx7sim
