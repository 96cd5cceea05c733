#pragma once

#include <juce_graphics/juce_graphics.h>

/** The front panel's colours, shared by the looks, the panels and the editor. */
namespace palette
{
/** The dark body of the panel. */
const juce::Colour background { 0xff2b2b2b };

/** Knob bodies, tracks, buttons and selectors. */
const juce::Colour control { 0xff3f4040 };

/** The band accents; inputs, outputs and filters are white. */
const juce::Colour lowBand { 0xfff37b8a };
const juce::Colour midBand { 0xff5cc0b1 };
const juce::Colour highBand { 0xffd3b8d9 };
const juce::Colour plain { 0xffffffff };
} // namespace palette
