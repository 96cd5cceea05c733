#include "WireFormat.h"

#include <cmath>

namespace wire
{
OutputReport setValueReport (int deviceIndex, float rawValue)
{
    // Truncated toward zero; a value no int can hold sends 0.
    const auto rawStep = std::abs (rawValue) < 2.0e9f ? (int) rawValue : 0;
    return { setValueReportId, (juce::uint8) (deviceIndex & 0xff), (juce::uint8) (rawStep & 0xff) };
}

InputReport parseInputReport (const juce::uint8* data, int length)
{
    InputReport report;

    if (length < 0)
        report.failed = true;

    if (data == nullptr || length <= 0)
        return report;

    // A report shorter than its layout would be read past its end; drop it.
    if (data[0] == fullStateReportId)
    {
        if (length < inputReportSize)
            return report;

        report.kind = InputReport::Kind::fullState;
        std::copy (data + 1, data + inputReportSize, report.steps.begin());
        return report;
    }

    if (length < changeReportSize)
        return report;

    report.kind = InputReport::Kind::change;
    report.index = data[1];
    report.rawStep = data[2];
    return report;
}

std::vector<juce::uint8> InputReport::toBytes() const
{
    switch (kind)
    {
        case Kind::fullState:
            return { steps.begin(), steps.end() };
        case Kind::change:
            return { index, rawStep };
        case Kind::none:
            break;
    }

    return {};
}
} // namespace wire
