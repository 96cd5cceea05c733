#pragma once

#include "SimConstants.h"

#include "device/UnitProtocol.h"

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace kx7sim
{

/** Microseconds on the system-wide monotonic clock (CLOCK_MONOTONIC), comparable across processes. */
int64_t nowMicros();

/** One report the unit received, stamped with nowMicros() at arrival. */
struct LogEntry
{
    int64_t timeUs = 0;
    std::vector<uint8_t> bytes;
};

using Steps = std::array<uint8_t, wire::numParameters>;

/**
    One simulated unit: its identity, the raw steps of its 37 controls, the last value seen for
    every other index, its log of received reports and the input reports it has yet to send.

    Not thread-safe on its own; SimBus serialises all access.
*/
class SimUnit final
{
public:
    explicit SimUnit (std::string serialNumber, uint16_t productId = unitProductId);

    const std::string& getSerialNumber() const noexcept { return serialNumber; }
    void setSerialNumber (std::string newSerialNumber) { serialNumber = std::move (newSerialNumber); }
    uint16_t getVendorId() const noexcept { return unitVendorId; }
    uint16_t getProductId() const noexcept { return productIdentifier; }
    void setProductId (uint16_t newProductId) noexcept { productIdentifier = newProductId; }

    /**
        The state after power-on: band and cut frequencies and all gains at the middle step 20
        (0 dB for the gains), every switch off (0), stereo mode dual mono (index 34 at 40).
    */
    static Steps powerOnSteps();

    const Steps& getSteps() const noexcept { return steps; }

    /** The last value received for each non-control index (37..255) that has received one. */
    const std::map<int, int>& getOtherValues() const noexcept { return otherValues; }

    /**
        Takes one output report as the host wrote it. Every report is logged. Only well-formed
        three-byte 0x02 reports act: a control index with a step 0..40 sets that step (a larger
        step is ignored, as the unit's own range ends at 40), 0xFF 0xFF schedules the full-state
        report, any other index just stores its value. The stereo modes share one selector:
        see setStep().
    */
    void receive (const uint8_t* data, size_t length, int64_t timeUs);

    /**
        Turns one of the unit's own controls and schedules a change report; false if out of range.
        A stereo mode turned to 0 changes nothing and reports nothing (see setStep()); one turned
        on reports only itself, not the modes it turned off, as the unit's one selector does.
    */
    bool turn (int index, int step, int64_t timeUs);

    /** Schedules arbitrary bytes as an input report, however malformed. */
    void inject (std::vector<uint8_t> report, int64_t timeUs);

    /** Removes and returns the scheduled input reports due at timeUs, in order of due time. */
    std::vector<std::vector<uint8_t>> takeDueReports (int64_t timeUs);

    /** When the next scheduled report falls due, or INT64_MAX if none is scheduled. */
    int64_t nextDueTime() const noexcept;
    size_t getScheduledReportCount() const noexcept { return scheduled.size(); }
    void discardScheduledReports() { scheduled.clear(); }

    const std::vector<LogEntry>& getLog() const noexcept { return log; }
    void clearLog() { log.clear(); }

    /** Faults: the next count writes or reads on any handle to this unit fail. */
    void failNextWrites (int count) noexcept { pendingWriteFailures = count; }
    void failNextReads (int count) noexcept { pendingReadFailures = count; }
    int getPendingWriteFailures() const noexcept { return pendingWriteFailures; }
    int getPendingReadFailures() const noexcept { return pendingReadFailures; }
    bool consumeWriteFailure() noexcept { return consumeOne (pendingWriteFailures); }
    bool consumeReadFailure() noexcept { return consumeOne (pendingReadFailures); }

    /** Delay before the full-state report is sent; a negative value means it is never sent. */
    void setStateLatencyMs (int ms) noexcept { stateLatencyMs = ms; }
    int getStateLatencyMs() const noexcept { return stateLatencyMs; }

private:
    struct ScheduledReport
    {
        int64_t dueUs = 0;
        std::vector<uint8_t> bytes;
    };

    /**
        Sets control index (0..36) to step (0..40); false if the unit ignores it. The stereo
        modes are one selector: a step above 0 chooses that mode and sets the other two to 0; a
        step of 0 is ignored, since a mode goes off only when another is chosen, so the unit
        always holds exactly one.
    */
    bool setStep (int index, int step);

    void schedule (std::vector<uint8_t> report, int64_t dueUs);
    /** Uses up one pending failure; false if none is left. */
    static bool consumeOne (int& pendingFailures) noexcept;

    std::string serialNumber;
    uint16_t productIdentifier = unitProductId;
    Steps steps = powerOnSteps();
    std::map<int, int> otherValues;
    std::vector<LogEntry> log;
    std::vector<ScheduledReport> scheduled;
    int pendingWriteFailures = 0;
    int pendingReadFailures = 0;
    int stateLatencyMs = defaultStateLatencyMs;
};

} // namespace kx7sim
