/*
 * Tops up a sender's bucket for the time since its last packet, then spends from it, with one map
 * entry per sender.
 */
#include "SenderRateLimit.h"

namespace remote
{
SenderRateLimit::SenderRateLimit (double messagesPerSecond, double burstSize, int maxSendersToRemember)
    : perSecond (messagesPerSecond),
      burst (burstSize),
      maxSenders (juce::jmax (1, maxSendersToRemember))
{
}

bool SenderRateLimit::take (const juce::String& sender, int count, double nowMs)
{
    auto found = buckets.find (sender);

    if (found == buckets.end())
    {
        if ((int) buckets.size() >= maxSenders)
        {
            // maxSenders is at least 1, so the map has an entry here.
            auto oldest = buckets.begin();

            for (auto it = buckets.begin(); it != buckets.end(); ++it)
                if (it->second.lastMs < oldest->second.lastMs)
                    oldest = it;

            buckets.erase (oldest);
        }

        found = buckets.emplace (sender, Bucket { burst, nowMs }).first;
    }

    auto& bucket = found->second;

    // A clock that goes back refills nothing.
    const auto elapsedMs = juce::jmax (0.0, nowMs - bucket.lastMs);
    // With perSecond 100 and burst 20, 50 ms adds 5 tokens, and a long silence stops at 20.
    bucket.tokens = juce::jmin (burst, bucket.tokens + elapsedMs * perSecond / 1000.0);
    // Moves on even if the packet is refused, as that time is already credited.
    bucket.lastMs = juce::jmax (bucket.lastMs, nowMs);

    if (bucket.tokens < (double) count)
        return false;

    bucket.tokens -= (double) count;
    return true;
}
} // namespace remote
