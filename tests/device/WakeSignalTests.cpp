#include "device/WakeSignal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace
{
// Signals given while nobody waits are kept, one wait each; timed-out waits neither take a
// signal nor leave one behind.
TEST (WakeSignal, KeepsEachSignalForOneWait)
{
    const struct
    {
        int timeoutsFirst, signals;
    } cases[] = { { 0, 0 }, { 0, 1 }, { 0, 3 }, { 2, 1 }, { 3, 2 } };

    for (const auto& c : cases)
    {
        kx7::WakeSignal wake;

        for (int i = 0; i < c.timeoutsFirst; ++i)
            EXPECT_FALSE (wake.wait (5));

        for (int i = 0; i < c.signals; ++i)
            wake.signal();

        for (int i = 0; i < c.signals; ++i)
            EXPECT_TRUE (wake.wait (0)) << c.timeoutsFirst << " timeouts, " << c.signals << " signals: wait " << i;

        EXPECT_FALSE (wake.wait (0)) << c.timeoutsFirst << " timeouts, " << c.signals << " signals: one too many";
    }
}

TEST (WakeSignal, AWaitWithoutASignalLastsItsTime)
{
    kx7::WakeSignal wake;
    const auto start = juce::Time::getMillisecondCounterHiRes();
    EXPECT_FALSE (wake.wait (60));
    // The system's timer may round a little short.
    EXPECT_GE (juce::Time::getMillisecondCounterHiRes() - start, 40.0);
}

TEST (WakeSignal, ASignalFromAnotherThreadWakesAWaitWithoutLimit)
{
    kx7::WakeSignal wake, woken;
    std::thread waiter ([&]
                        {
                            if (wake.wait (-1))
                                woken.signal(); });

    wake.signal();
    EXPECT_TRUE (woken.wait (10000));
    waiter.join();
    EXPECT_FALSE (wake.wait (0));
}

// Signals from several threads racing a waiter whose waits keep timing out: every signal is
// taken exactly once, whichever side of a timeout it lands on.
TEST (WakeSignal, SignalsRacingTimeoutsAreNeitherLostNorInvented)
{
    constexpr int threads = 3, signalsEach = 2000;
    kx7::WakeSignal wake;
    std::atomic<bool> go { false };
    std::vector<std::thread> signallers;

    for (int t = 0; t < threads; ++t)
        signallers.emplace_back ([&, t]
                                 {
                                     while (! go.load())
                                         std::this_thread::yield();

                                     for (int i = 0; i < signalsEach; ++i)
                                     {
                                         wake.signal();

                                         if ((i + t) % 7 == 0)
                                             std::this_thread::yield();
                                     } });

    int taken = 0;
    go = true;
    const auto deadline = juce::Time::getMillisecondCounter() + 20000;

    while (taken < threads * signalsEach && juce::Time::getMillisecondCounter() < deadline)
        if (wake.wait (taken % 3 == 0 ? 0 : 1))
            ++taken;

    for (auto& s : signallers)
        s.join();

    EXPECT_EQ (taken, threads * signalsEach);
    EXPECT_FALSE (wake.wait (0)) << "a signal was taken twice or made up";
}
} // namespace
