/*
 * Models one unit as a table of control steps and a queue of input reports ordered by due time.
 * Host reports enter through receive(), which logs them and then may change a step, store a value
 * or queue a state answer; turn() and inject() queue reports from the unit's side. Queued reports
 * wait until takeDueReports() is called with a late enough time. Apart from nowMicros(), the code
 * here reads no clock: callers pass in the time.
 */
#include "SimUnit.h"

#include <algorithm>
#include <chrono>
#include <limits>

namespace kx7sim
{

int64_t nowMicros()
{
    // steady_clock is CLOCK_MONOTONIC here, so SimBus can wait on these times with a condition variable.
    using namespace std::chrono;
    return duration_cast<microseconds> (steady_clock::now().time_since_epoch()).count();
}

SimUnit::SimUnit (std::string serial, uint16_t newProductId)
    : serialNumber (std::move (serial)),
      productIdentifier (newProductId)
{
}

Steps SimUnit::powerOnSteps()
{
    Steps s {};

    // Per channel: five frequencies and five gains at the middle step, then the seven switches off.
    for (int channelStart : { wire::firstLeftChannelIndex, wire::firstRightChannelIndex })
    {
        for (int i = 0; i < 10; ++i)
            s[(size_t) (channelStart + i)] = 20;

        for (int i = 10; i < wire::numChannelParameters; ++i)
            s[(size_t) (channelStart + i)] = 0;
    }

    // The selector's first mode, dual mono.
    for (int k = 0; k < wire::numStereoModes; ++k)
        s[(size_t) (wire::firstStereoModeIndex + k)] = k == 0 ? wire::lastStep : 0;

    return s;
}

void SimUnit::receive (const uint8_t* data, size_t length, int64_t timeUs)
{
    log.push_back ({ timeUs, std::vector<uint8_t> (data, data + length) });

    // The length is tested first, so data[0] is not read from an empty report. Rejected reports
    // are already in the log.
    if (length != (size_t) wire::outputReportSize || data[0] != wire::setValueReportId)
        return;

    const int index = data[1];
    const int value = data[2];

    if (index == wire::stateRequestByte && value == wire::stateRequestByte)
    {
        if (stateLatencyMs < 0)
            return;

        // The answer is a snapshot taken at the request: steps changed before it falls due are not
        // in it.
        std::vector<uint8_t> report ((size_t) wire::inputReportSize);
        report[0] = wire::fullStateReportId;
        std::copy (steps.begin(), steps.end(), report.begin() + 1);
        // Widened before multiplying, so a long delay cannot overflow int; 150 ms makes the report
        // due at timeUs + 150000.
        schedule (std::move (report), timeUs + static_cast<int64_t> (stateLatencyMs) * 1000);
        return;
    }

    if (index < wire::numParameters)
    {
        // Unlike turn(), a step set by the host queues no change report.
        if (value <= wire::lastStep)
            setStep (index, value);

        return;
    }

    otherValues[index] = value;
}

bool SimUnit::turn (int index, int step, int64_t timeUs)
{
    if (index < 0 || index >= wire::numParameters || step < 0 || step > wire::lastStep)
        return false;

    if (setStep (index, step))
        schedule ({ wire::changeReportId, (uint8_t) index, (uint8_t) step }, timeUs);

    return true;
}

bool SimUnit::setStep (int index, int step)
{
    constexpr int endOfStereoModes = wire::firstStereoModeIndex + wire::numStereoModes;
    const bool isStereoMode = index >= wire::firstStereoModeIndex && index < endOfStereoModes;

    if (isStereoMode)
    {
        // Returning before the loop keeps the current mode; clearing first would leave none
        // chosen.
        if (step == 0)
            return false;

        // Choosing index 35 at step 40 leaves 34, 35 and 36 at 0, 40 and 0.
        for (int mode = wire::firstStereoModeIndex; mode < endOfStereoModes; ++mode)
            steps[(size_t) mode] = 0;
    }

    steps[(size_t) index] = (uint8_t) step;
    return true;
}

void SimUnit::inject (std::vector<uint8_t> report, int64_t timeUs)
{
    schedule (std::move (report), timeUs);
}

void SimUnit::schedule (std::vector<uint8_t> report, int64_t dueUs)
{
    // Keep due-time order; reports due at the same time stay in the order they were made.
    auto position = std::upper_bound (scheduled.begin(), scheduled.end(), dueUs,
                                      [] (int64_t t, const ScheduledReport& r)
                                      { return t < r.dueUs; });
    // The earliest report thus stays at the front, which takeDueReports() and nextDueTime() rely
    // on.
    scheduled.insert (position, { dueUs, std::move (report) });
}

std::vector<std::vector<uint8_t>> SimUnit::takeDueReports (int64_t timeUs)
{
    std::vector<std::vector<uint8_t>> due;
    auto end = scheduled.begin();

    // The order lets the scan stop at the first report still in the future; one due exactly at
    // timeUs is taken.
    while (end != scheduled.end() && end->dueUs <= timeUs)
    {
        due.push_back (std::move (end->bytes));
        ++end;
    }

    scheduled.erase (scheduled.begin(), end);
    return due;
}

int64_t SimUnit::nextDueTime() const noexcept
{
    return scheduled.empty() ? std::numeric_limits<int64_t>::max() : scheduled.front().dueUs;
}

bool SimUnit::consumeOne (int& pendingFailures) noexcept
{
    // A zero or negative count means no fault is pending and is left as it is.
    if (pendingFailures <= 0)
        return false;

    --pendingFailures;
    return true;
}

} // namespace kx7sim
