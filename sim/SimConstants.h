#pragma once

#include <cstddef>
#include <cstdint>

namespace kx7sim
{

/** Identity the simulated unit reports over USB. The app keeps its own copy of the vendor ID. */
constexpr uint16_t unitVendorId = 0x2F47;
constexpr uint16_t unitProductId = 0x0701;
constexpr const char* unitProductString = "Quorlan_KX7";
constexpr const char* unitManufacturerString = "Tolvermar Audio";
constexpr uint16_t unitReleaseNumber = 0x0100;

/** Controls: device indices 0..36, each with a raw step 0..40. */
constexpr int numControls = 37;
constexpr int maxStep = 40;

/** The stereo modes dual mono, stereo and mid/side, at 34, 35 and 36: one selector for the whole unit. */
constexpr int firstStereoModeIndex = 34;
constexpr int numStereoModes = 3;

/** Output report (host to unit): 0x02, index, step; 0x02, 0xFF, 0xFF asks for the full state. */
constexpr uint8_t setValueReportId = 0x02;
constexpr size_t setValueReportLength = 3;
constexpr uint8_t stateRequestByte = 0xFF;

/** Input reports (unit to host). */
constexpr uint8_t stateReportId = 0x01;
constexpr size_t stateReportLength = 1 + numControls;
constexpr uint8_t changeReportId = 0x03;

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
