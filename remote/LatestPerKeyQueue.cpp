/*
 * Holds waiting messages in a list, and for each non-empty key a map entry pointing at its
 * message. Every change updates both, since an iterator left in the map after its entry is erased
 * would dangle.
 */
#include "LatestPerKeyQueue.h"

#include <juce_core/juce_core.h>

namespace remote
{
void LatestPerKeyQueue::push (const std::string& key, std::string text)
{
    if (key.empty())
    {
        entries.push_back ({ key, std::move (text) });
        return;
    }

    if (const auto waiting = waitingByKey.find (key); waiting != waitingByKey.end())
        entries.erase (waiting->second);

    entries.push_back ({ key, std::move (text) });
    // List iterators stay valid while other entries are added or erased.
    waitingByKey[key] = std::prev (entries.end());
}

std::string LatestPerKeyQueue::pop()
{
    jassert (! entries.empty());
    auto text = std::move (entries.front().text);

    if (! entries.front().key.empty())
        waitingByKey.erase (entries.front().key);

    entries.pop_front();
    return text;
}

void LatestPerKeyQueue::clear()
{
    entries.clear();
    waitingByKey.clear();
}
} // namespace remote
