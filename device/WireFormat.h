#pragma once

#include <juce_core/juce_core.h>

#include <array>
#include <vector>

/**
    The unit's HID reports. Every report starts with its report ID.

    Out (always three bytes): 0x02, device index, raw step; the state request is 0x02, 0xFF, 0xFF.
    In (up to 38 bytes): 0x01 and the 37 raw steps of device indices 0 to 36 (the full state),
    or any other ID with a device index and raw step (a change made on the unit's own controls).
*/
namespace wire
{
/** The unit's parameters: device indices 0 to 36, one raw step each. The one place the count is
    written; everything that counts parameters, steps or indices takes it from here. */
constexpr int numParameters = 37;

constexpr juce::uint8 setValueReportId = 0x02;
constexpr juce::uint8 fullStateReportId = 0x01;
constexpr juce::uint8 stateRequestByte = 0xFF;

constexpr int outputReportSize = 3;
constexpr int inputReportSize = 38;
constexpr int numStateSteps = inputReportSize - 1;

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

    /** The bytes the state request hands on: the 37 steps, the index and step of a change, or nothing. */
    std::vector<juce::uint8> toBytes() const;
};

/** Reads a report as the unit sent it; a report too short for its layout is none. */
InputReport parseInputReport (const juce::uint8* data, int length);
} // namespace wire
