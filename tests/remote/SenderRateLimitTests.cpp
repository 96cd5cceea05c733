#include "remote/SenderRateLimit.h"

#include <gtest/gtest.h>

namespace
{
TEST (SenderRateLimit, ABurstPassesThenTheRateRefillsIt)
{
    remote::SenderRateLimit limit (100.0, 10.0);

    for (int i = 0; i < 10; ++i)
        EXPECT_TRUE (limit.take ("127.0.0.2", 1, 0.0)) << i;

    EXPECT_FALSE (limit.take ("127.0.0.2", 1, 0.0));
    EXPECT_FALSE (limit.take ("127.0.0.2", 1, 5.0)); // half a message's worth
    EXPECT_TRUE (limit.take ("127.0.0.2", 1, 10.0)); // one message a 10 ms
    EXPECT_FALSE (limit.take ("127.0.0.2", 1, 10.0));

    // A long silence refills the bucket to the burst, no further.
    EXPECT_TRUE (limit.take ("127.0.0.2", 10, 100000.0));
    EXPECT_FALSE (limit.take ("127.0.0.2", 1, 100000.0));
}

TEST (SenderRateLimit, EachSenderHasItsOwnBucketAndAPacketIsTakenWhole)
{
    remote::SenderRateLimit limit (100.0, 10.0);

    EXPECT_TRUE (limit.take ("127.0.0.2", 8, 0.0));
    EXPECT_FALSE (limit.take ("127.0.0.2", 3, 0.0));
    EXPECT_TRUE (limit.take ("127.0.0.2", 2, 0.0)); // the refused packet took nothing
    EXPECT_TRUE (limit.take ("127.0.0.3", 10, 0.0));
    EXPECT_FALSE (limit.take ("127.0.0.2", 11, 1.0e9)); // more than a burst never passes
}

TEST (SenderRateLimit, TheSendersRememberedAreBounded)
{
    remote::SenderRateLimit limit (1.0, 1.0, 2);

    EXPECT_TRUE (limit.take ("a", 1, 0.0));
    EXPECT_TRUE (limit.take ("b", 1, 1.0));
    EXPECT_FALSE (limit.take ("a", 1, 2.0));

    // A third sender makes room by forgetting the one heard from longest ago.
    EXPECT_TRUE (limit.take ("c", 1, 3.0));
    EXPECT_FALSE (limit.take ("a", 1, 3.0));
    EXPECT_TRUE (limit.take ("b", 1, 3.0)); // forgotten, so full again
}
} // namespace
