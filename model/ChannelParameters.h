#pragma once

#include "device/UnitProtocol.h"

#include <juce_core/juce_core.h>

namespace kx7
{
/** The unit's two channels, as the parameter IDs and the panels name them. */
constexpr const char* leftChannel = "left";
constexpr const char* rightChannel = "right";

constexpr int numChannelParameters = wire::numChannelParameters;

/** The 17 stems of a channel's parameters ("gain_hi" ... "hi_cut_switch"), in the order in which a
    channel preset stores, reads and loads them. */
const juce::StringArray& channelStems();

/** The same stems in the unit's index order ("lo" ... "hi_cut_switch"): the order in which a
    whole channel is sent. */
const juce::StringArray& channelStemsInDeviceOrder();

/** "gain_lo" and "left" make "gain_lo_left". */
juce::String channelParameterId (const juce::String& stem, const juce::String& channelName);
} // namespace kx7
