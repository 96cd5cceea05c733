#pragma once

#include "device/UnitProtocol.h"

#include <cstddef>
#include <cstdint>

// The simulation's own settings. The protocol it speaks is the program's: device/UnitProtocol.h.
namespace kx7sim
{

/** Identity the simulated unit reports over USB: the vendor ID and product string every unit
    has (device/UnitProtocol.h), and this model's product ID and release. */
constexpr uint16_t unitVendorId = wire::vendorId;
constexpr uint16_t unitProductId = 0x0701;
constexpr const char* unitProductString = wire::productName;
constexpr const char* unitManufacturerString = "Tolvermar Audio";
constexpr uint16_t unitReleaseNumber = 0x0100;

/** Longest report the simulated unit accepts in either direction. */
constexpr size_t maxReportLength = 64;

/** Like hidraw, each open handle buffers at most this many unread input reports; newer ones are dropped. */
constexpr size_t maxQueuedInputReports = 64;

constexpr int defaultStateLatencyMs = 1;

/** Name of the daemon's socket inside the directory given by KX7_SIM_DIR or --dir. */
constexpr const char* socketFileName = "control.sock";
/** Beside it, the daemon's loopback TCP port and the key a connection there must give first. */
constexpr const char* portFileName = "control.port";
constexpr const char* directoryEnvironmentVariable = "KX7_SIM_DIR";

} // namespace kx7sim
