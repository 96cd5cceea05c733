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

    // Per channel (left at 0, right at 17): five frequencies and five gains at the middle step,
    // then the seven switches off.
    for (int channelStart : { 0, 17 })
    {
        for (int i = 0; i < 10; ++i)
            s[(size_t) (channelStart + i)] = 20;

        for (int i = 10; i < 17; ++i)
            s[(size_t) (channelStart + i)] = 0;
    }

    s[34] = maxStep; // dual mono
    s[35] = 0;
    s[36] = 0;
    return s;
}

void SimUnit::receive (const uint8_t* data, size_t length, int64_t timeUs)
{
    log.push_back ({ timeUs, std::vector<uint8_t> (data, data + length) });

    if (length != setValueReportLength || data[0] != setValueReportId)
        return;

    const int index = data[1];
    const int value = data[2];

    if (index == stateRequestByte && value == stateRequestByte)
    {
        if (stateLatencyMs < 0)
            return;

        std::vector<uint8_t> report (stateReportLength);
        report[0] = stateReportId;
        std::copy (steps.begin(), steps.end(), report.begin() + 1);
        schedule (std::move (report), timeUs + static_cast<int64_t> (stateLatencyMs) * 1000);
        return;
    }

    if (index < numControls)
    {
        if (value <= maxStep)
            setStep (index, value);

        return;
    }

    otherValues[index] = value;
}

bool SimUnit::turn (int index, int step, int64_t timeUs)
{
    if (index < 0 || index >= numControls || step < 0 || step > maxStep)
        return false;

    if (setStep (index, step))
        schedule ({ changeReportId, (uint8_t) index, (uint8_t) step }, timeUs);

    return true;
}

bool SimUnit::setStep (int index, int step)
{
    const bool isStereoMode = index >= firstStereoModeIndex && index < firstStereoModeIndex + numStereoModes;

    if (isStereoMode)
    {
        if (step == 0)
            return false;

        for (int mode = firstStereoModeIndex; mode < firstStereoModeIndex + numStereoModes; ++mode)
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
    scheduled.insert (position, { dueUs, std::move (report) });
}

std::vector<std::vector<uint8_t>> SimUnit::takeDueReports (int64_t timeUs)
{
    std::vector<std::vector<uint8_t>> due;
    auto end = scheduled.begin();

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
    if (pendingFailures <= 0)
        return false;

    --pendingFailures;
    return true;
}

} // namespace kx7sim
