#pragma once

#include <cstddef>
#include <cstdint>

/**
    The unit's HID protocol, as the program and the simulated unit both speak it. Plain C++ with
    no framework, so that the simulated unit's library, which is loaded into the program, can
    take it too. Every report starts with its report ID.

    Out (always outputReportSize bytes): setValueReportId, device index, raw step; the state
    request is setValueReportId, stateRequestByte, stateRequestByte.
    In: fullStateReportId and the raw step of every parameter, in device-index order (the full
    state), or any other ID with a device index and raw step (a change made on the unit's own
    controls; the unit sends changeReportId).
*/
namespace wire
{
/** How the unit names itself on USB: every unit of ours has this vendor ID and product string. */
constexpr std::uint16_t vendorId = 0x2F47;
constexpr const char* productName = "Quorlan_KX7";

/** The unit's parameters: device indices 0 to numParameters - 1, one raw step each. The one place
    the count is written; everything that counts parameters, steps or indices takes it from here. */
constexpr int numParameters = 37;

/** Each parameter takes the raw steps 0 to lastStep. */
constexpr int numSteps = 41;
constexpr int lastStep = numSteps - 1;

/** Device indices: the left channel's controls, then the right channel's in the same order,
    then the one stereo-mode selector (dual mono, stereo, mid/side), a mode per index. */
constexpr int numChannelParameters = 17;
constexpr int firstLeftChannelIndex = 0;
constexpr int firstRightChannelIndex = firstLeftChannelIndex + numChannelParameters;
constexpr int firstStereoModeIndex = firstRightChannelIndex + numChannelParameters;
constexpr int numStereoModes = 3;

static_assert (firstStereoModeIndex + numStereoModes <= numParameters, "every range lies within the parameters");

/** The unit takes the messages of a paced send (a whole channel, a recall, a script's values) one
    at a time: each parameter's message is followed by this hold, in milliseconds. A single change
    made on screen or by a host is written as soon as the link is free, with no hold. */
constexpr int pacedHoldMs = 22;

/** An index from numParameters to 255 is no parameter: the unit keeps what it is sent there and
    does nothing with it, except for the state request below. */
constexpr std::uint8_t stateRequestByte = 0xFF;
static_assert (stateRequestByte >= numParameters, "the state request is not a parameter's index");

constexpr std::uint8_t setValueReportId = 0x02;
constexpr std::uint8_t fullStateReportId = 0x01;
constexpr std::uint8_t changeReportId = 0x03;

constexpr int outputReportSize = 3;
constexpr int changeReportSize = 3;

/** The full state's steps, and its report: the ID and then one step per parameter. */
constexpr int numStateSteps = numParameters;
constexpr int inputReportSize = 1 + numStateSteps;
} // namespace wire
