#pragma once

#include <juce_osc/juce_osc.h>

#include <cstddef>
#include <functional>

namespace remote
{
/** The largest OSC packet taken; a control surface's messages are a few dozen bytes each. */
constexpr std::size_t maxOscPacketBytes = 8192;

/** How deep bundles may nest: a packet that is a bundle is at depth 1. */
constexpr int maxOscBundleDepth = 4;

/** The most messages one packet may carry, bundles and all. */
constexpr int maxOscMessagesPerPacket = 128;

/** The most arguments one message may carry. */
constexpr int maxOscArguments = 32;

/**
    Reads one OSC packet (a message, or a bundle of messages and bundles) into JUCE's messages.

    The whole packet is checked before anything is handed on: if every part of it is well formed
    and within the limits above, onMessage gets each message in the order it appears (the
    bundles' time tags are ignored) and the result is true; otherwise nothing is handed on and
    the result is false. Arguments of type i, f, s, S and b are taken as JUCE has them, T and F
    as the ints 1 and 0, d as a float; any other type, a float that is not finite, a string that
    is not UTF-8, an empty part in an address ("/", "/a/", "/a//b") or an address JUCE does
    not take makes the packet malformed.

    Reads only the size bytes at data, whatever they hold; never throws.
*/
bool parseOscPacket (const void* data, std::size_t size, const std::function<void (const juce::OSCMessage&)>& onMessage);
} // namespace remote
