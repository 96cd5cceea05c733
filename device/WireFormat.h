#pragma once

#include "UnitProtocol.h"

#include <juce_core/juce_core.h>

#include <array>
#include <vector>

/** The unit's reports as the link writes and reads them; their layout is in UnitProtocol.h. */
namespace wire
{
using OutputReport = std::array<juce::uint8, outputReportSize>;

/** A set-value report: the raw value truncated toward zero; only the low 8 bits of each go out. */
OutputReport setValueReport (int deviceIndex, float rawValue);

/** The request that the unit answers with its full state. */
constexpr OutputReport stateRequest { setValueReportId, stateRequestByte, stateRequestByte };

/** What one read brought. */
struct InputReport
{
    enum class Kind
    {
        none,
        fullState,
        change
    };

    Kind kind = Kind::none;

    /** The read itself failed (as it does for a unit that has gone), rather than timing out. */
    bool failed = false;

    /** fullState: the raw step of every device index. */
    std::array<juce::uint8, numStateSteps> steps {};

    /** change: the control and its new raw step. */
    juce::uint8 index = 0;
    juce::uint8 rawStep = 0;

    /** The bytes the state request hands on: every parameter's step, the index and step of a change, or nothing. */
    std::vector<juce::uint8> toBytes() const;
};

/** Reads a report as the unit sent it; a report too short for its layout is none. */
InputReport parseInputReport (const juce::uint8* data, int length);
} // namespace wire
