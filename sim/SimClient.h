#pragma once

#include "SimBus.h"

#include <optional>
#include <string>
#include <vector>

namespace kx7sim
{

struct Reply;

/**
    Controls a running simulator daemon (kx7-sim serve) over its socket: what the kx7-sim tool
    does, for tests that would rather not start a process per command. Each call makes one short
    connection, so a client can be shared by threads.
*/
class SimClient final
{
public:
    /** Talks to the daemon serving this directory; an empty one means $KX7_SIM_DIR. */
    explicit SimClient (std::string directory = {});

    const std::string& getDirectory() const noexcept { return directory; }

    /** Whether the daemon answers now. */
    bool ping();

    /** Polls until the daemon answers or timeoutMs passes; true if it answered. */
    bool waitUntilReady (int timeoutMs);

    Status plug (const std::string& serialNumber, std::optional<uint16_t> productId = std::nullopt);
    Status unplug (const std::string& serialNumber);
    Status setSerial (const std::string& oldSerialNumber, const std::string& newSerialNumber);
    Status turn (const std::string& serialNumber, int index, int step);
    Status failWrites (const std::string& serialNumber, int count);
    Status failReads (const std::string& serialNumber, int count);

    /** Delay of the full-state report in milliseconds; negative means never answer. */
    Status setStateLatency (const std::string& serialNumber, int ms);
    Status inject (const std::string& serialNumber, const std::vector<uint8_t>& report);
    Status clearLog (const std::string& serialNumber);

    /** Asks the daemon to stop. */
    Status shutdown();

    /** These return nothing on failure, and getLastError() then says why. */
    std::optional<UnitState> state (const std::string& serialNumber);
    std::optional<std::vector<LogEntry>> log (const std::string& serialNumber);
    std::optional<std::vector<DeviceInfo>> enumerate (uint16_t vendorId = 0, uint16_t productId = 0);

    /** One line per unit: "SERIAL plugged|unplugged PATH VID:PID". */
    std::optional<std::vector<std::string>> list();

    const std::string& getLastError() const noexcept { return lastError; }

    /** Sends one raw protocol line; expectLines for replies of the form "ok N" plus N lines. */
    Reply request (const std::string& line, bool expectLines);

private:
    Status simple (const std::string& line);

    /** A list request whose lines each parse into one Record, or nothing if any does not. */
    template <typename Record, typename Parser>
    std::optional<std::vector<Record>> requestRecords (const std::string& line, Parser parse);

    std::string directory;
    std::string lastError;
};

} // namespace kx7sim
