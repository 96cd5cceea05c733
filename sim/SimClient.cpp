/*
 * Turns method calls into single text lines for the simulator daemon and its replies into Status
 * values or parsed records. Commands go through simple() and queries call request() directly or
 * through requestRecords(), so each exchange ends in request(), which opens a new connection for
 * it. request() also sets lastError, and the queries overwrite it when an ok reply does not parse.
 */
#include "SimClient.h"
#include "SimProtocol.h"

#include <chrono>
#include <thread>

namespace kx7sim
{

// The environment is consulted only here, when dir is empty, so a later change to the variable
// does not redirect an existing client.
SimClient::SimClient (std::string dir)
    : directory (dir.empty() ? directoryFromEnvironment() : std::move (dir))
{
}

Reply SimClient::request (const std::string& line, bool expectLines)
{
    Reply reply;
    const int fd = connectToDaemon (directory);

    if (fd < 0)
    {
        // The directory can still be empty here if the environment gave none either, and that case
        // gets its own message.
        reply.text = directory.empty() ? "no simulator directory given (--dir or KX7_SIM_DIR)"
                                       : "no simulator daemon is serving " + directory;
    }
    else
    {
        LineChannel channel (fd);
        reply = exchange (channel, line, expectLines, controlTimeoutMs);
    }

    // Success clears the previous error. reply.text is copied only on failure, because in an ok
    // reply it can carry a result.
    lastError = reply.ok ? std::string() : reply.text;
    return reply;
}

Status SimClient::simple (const std::string& line)
{
    auto reply = request (line, false);
    return reply.ok ? Status::success() : Status::failure (reply.text);
}

bool SimClient::ping()
{
    return simple ("ping").ok;
}

bool SimClient::waitUntilReady (int timeoutMs)
{
    // Widened before multiplying: 3000000 ms is 3000000000 us, more than a 32-bit int holds.
    const auto deadline = nowMicros() + (int64_t) timeoutMs * 1000;

    for (;;)
    {
        if (ping())
            return true;

        // Checked only after a failed ping, so a timeout of 0 still makes one attempt, and
        // lastError then holds that attempt's reason.
        if (nowMicros() >= deadline)
            return false;

        // Nothing to wait on until the daemon has made its socket, so poll briefly.
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
}

Status SimClient::plug (const std::string& serialNumber, std::optional<uint16_t> productId)
{
    return simple ("plug " + encodeText (serialNumber) + (productId ? " " + hex16 (*productId) : std::string()));
}

Status SimClient::unplug (const std::string& serialNumber)
{
    return simple ("unplug " + encodeText (serialNumber));
}

Status SimClient::setSerial (const std::string& oldSerialNumber, const std::string& newSerialNumber)
{
    return simple ("set-serial " + encodeText (oldSerialNumber) + " " + encodeText (newSerialNumber));
}

Status SimClient::turn (const std::string& serialNumber, int index, int step)
{
    return simple ("turn " + encodeText (serialNumber) + " " + std::to_string (index) + " " + std::to_string (step));
}

Status SimClient::failWrites (const std::string& serialNumber, int count)
{
    return simple ("fail-writes " + encodeText (serialNumber) + " " + std::to_string (count));
}

Status SimClient::failReads (const std::string& serialNumber, int count)
{
    return simple ("fail-reads " + encodeText (serialNumber) + " " + std::to_string (count));
}

Status SimClient::setStateLatency (const std::string& serialNumber, int ms)
{
    // All negative values are sent as the same word, so -1 and -500 have equal effect, while 0 is
    // sent as a number.
    return simple ("state-latency " + encodeText (serialNumber) + " " + (ms < 0 ? std::string ("never") : std::to_string (ms)));
}

Status SimClient::inject (const std::string& serialNumber, const std::vector<uint8_t>& report)
{
    // Refused before connecting, since no bytes would leave the line without its last field.
    // lastError is not touched on this path.
    if (report.empty())
        return Status::failure ("an injected report needs at least one byte");

    return simple ("inject " + encodeText (serialNumber) + " " + toHex (report));
}

Status SimClient::clearLog (const std::string& serialNumber)
{
    return simple ("clear-log " + encodeText (serialNumber));
}

Status SimClient::shutdown()
{
    return simple ("shutdown");
}

std::optional<UnitState> SimClient::state (const std::string& serialNumber)
{
    auto reply = request ("state " + encodeText (serialNumber), true);

    if (! reply.ok)
        return std::nullopt;

    auto s = parseState (reply.lines);

    // request() cleared lastError on the ok reply, so the parse failure has to be recorded here.
    if (! s)
        lastError = "malformed state reply from the simulator daemon";

    return s;
}

// One bad line discards the records already parsed. An ok reply with no lines gives an empty
// vector, which callers can tell from a failure.
template <typename Record, typename Parser>
std::optional<std::vector<Record>> SimClient::requestRecords (const std::string& line, Parser parse)
{
    auto reply = request (line, true);

    if (! reply.ok)
        return std::nullopt;

    std::vector<Record> records;

    for (auto& text : reply.lines)
    {
        auto record = parse (text);

        if (! record)
        {
            lastError = "malformed line from the simulator daemon: " + text;
            return std::nullopt;
        }

        records.push_back (std::move (*record));
    }

    return records;
}

std::optional<std::vector<LogEntry>> SimClient::log (const std::string& serialNumber)
{
    return requestRecords<LogEntry> ("log " + encodeText (serialNumber), parseLogEntry);
}

std::optional<std::vector<DeviceInfo>> SimClient::enumerate (uint16_t vendorId, uint16_t productId)
{
    return requestRecords<DeviceInfo> ("enumerate " + hex16 (vendorId) + " " + hex16 (productId), parseDeviceInfo);
}

std::optional<std::vector<std::string>> SimClient::list()
{
    auto reply = request ("list", true);

    if (! reply.ok)
        return std::nullopt;

    return reply.lines;
}

} // namespace kx7sim
