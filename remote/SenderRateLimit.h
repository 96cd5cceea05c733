#pragma once

#include <juce_core/juce_core.h>

#include <map>

namespace remote
{
/**
    A token bucket per sender: each sender may send a burst of up to `burst` messages, refilled at
    `perSecond` messages a second. A packet is taken whole or not at all. The time is given by the
    caller, so that the limit can be checked without waiting.

    The senders remembered are bounded: when a new sender would pass maxSenders, the one heard
    from longest ago is forgotten (and starts again with a full bucket if it comes back).

    Not thread-safe: it belongs to the receiving thread.
*/
class SenderRateLimit final
{
public:
    SenderRateLimit (double perSecond, double burst, int maxSenders = 64);

    /** Takes `count` messages from the sender's bucket at nowMs; false (and nothing taken) if the
        bucket holds fewer. */
    bool take (const juce::String& sender, int count, double nowMs);

private:
    struct Bucket
    {
        double tokens = 0.0;
        double lastMs = 0.0;
    };

    double perSecond;
    double burst;
    int maxSenders;
    std::map<juce::String, Bucket> buckets;
};
} // namespace remote
