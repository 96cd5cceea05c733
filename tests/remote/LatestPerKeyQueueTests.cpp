/*
 * Checks that remote::LatestPerKeyQueue holds at most one message for a key, the latest, while
 * messages with an empty key are all kept in order. The tests push a sequence and compare the
 * texts that come out through drain() or pop().
 */
#include "remote/LatestPerKeyQueue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Empties the queue it is given, so a test must check size() before calling it.
std::vector<std::string> drain (remote::LatestPerKeyQueue& queue)
{
    std::vector<std::string> texts;

    while (! queue.isEmpty())
        texts.push_back (queue.pop());

    return texts;
}

using Texts = std::vector<std::string>;

TEST (LatestPerKeyQueue, ManySetsOfOneKeyLeaveOnlyTheLatest)
{
    remote::LatestPerKeyQueue queue;

    for (int i = 0; i < 1000; ++i)
        queue.push ("gain", "gain=" + std::to_string (i));

    EXPECT_EQ (queue.size(), 1u);
    EXPECT_EQ (drain (queue), (Texts { "gain=999" }));
}

TEST (LatestPerKeyQueue, MessagesWithoutAKeyAreAllKept)
{
    remote::LatestPerKeyQueue queue;

    for (int i = 0; i < 100; ++i)
        queue.push ("", "event " + std::to_string (i));

    // Asserted, because the loop below indexes 100 texts.
    ASSERT_EQ (queue.size(), 100u);
    const auto texts = drain (queue);

    for (int i = 0; i < 100; ++i)
        EXPECT_EQ (texts[(size_t) i], "event " + std::to_string (i));
}

TEST (LatestPerKeyQueue, KeysAreKeptApartAndTheLastWritesKeepTheirOrder)
{
    remote::LatestPerKeyQueue queue;
    queue.push ("a", "a=1");
    queue.push ("b", "b=1");
    queue.push ("", "snapshot");
    queue.push ("a", "a=2");

    // a=2 goes behind the snapshot, which may hold a's older value.
    EXPECT_EQ (drain (queue), (Texts { "b=1", "snapshot", "a=2" }));
}

TEST (LatestPerKeyQueue, AKeyTakenIsQueuedAfreshNextTime)
{
    remote::LatestPerKeyQueue queue;
    queue.push ("a", "a=1");
    EXPECT_EQ (queue.pop(), "a=1");

    queue.push ("a", "a=2");
    queue.push ("b", "b=1");
    // a=3 drops the waiting a=2 and goes to the back, behind b=1.
    queue.push ("a", "a=3");
    EXPECT_EQ (drain (queue), (Texts { "b=1", "a=3" }));

    queue.push ("a", "a=4");
    // clear() must forget the keys as well as the texts, or a=5 could be taken for a replacement
    // of the lost a=4.
    queue.clear();
    queue.push ("a", "a=5");
    EXPECT_EQ (drain (queue), (Texts { "a=5" }));
}
} // namespace
