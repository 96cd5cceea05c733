#include "device/CallbackGuard.h"

#include "support/MessagePump.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace
{
// A callback that leads to its owner's destruction closes the guard from inside its own run:
// that must neither wait on itself nor let a callback posted earlier run after it.
TEST (CallbackGuard, ACallbackMayCloseItsOwnGuard)
{
    auto guard = std::make_unique<kx7::CallbackGuard>();
    std::vector<int> ran;

    guard->callAsync ([&]
                      {
                          ran.push_back (1);
                          guard = nullptr; // the owner goes, and its guard with it
                          ran.push_back (2); });
    guard->callAsync ([&]
                      { ran.push_back (3); });

    flushMessages();
    EXPECT_EQ (ran, (std::vector<int> { 1, 2 }));
}

// A callback that runs the message loop itself (as a modal loop does) runs the guard's other
// callbacks inside its own run; closing from the inner one stops everything after it.
TEST (CallbackGuard, ACallbackThatRunsTheMessageLoopRunsTheOthersWithin)
{
    kx7::CallbackGuard guard;
    std::vector<int> ran;

    guard.callAsync ([&]
                     {
                         ran.push_back (1);
                         guard.callAsync ([&]
                                          {
                                              ran.push_back (2);
                                              guard.close(); });
                         pumpUntil ([&]
                                    { return ran.size() >= 2; });
                         ran.push_back (3);
                         guard.callAsync ([&]
                                          { ran.push_back (4); }); });

    flushMessages();
    flushMessages();
    EXPECT_EQ (ran, (std::vector<int> { 1, 2, 3 }));
}

// close() on another thread waits for the callback under way on the message thread, and
// nothing runs after it.
TEST (CallbackGuard, CloseOnAnotherThreadWaitsForTheCallbackUnderWay)
{
    kx7::CallbackGuard guard;
    juce::WaitableEvent running, closing;
    std::atomic<bool> closed { false };
    bool closedDuringCallback = true;

    std::thread closer ([&]
                        {
                            running.wait (10000);
                            closing.signal();
                            guard.close();
                            closed = true; });

    guard.callAsync ([&]
                     {
                         running.signal();
                         closing.wait (10000);
                         // Long enough for a close that did not wait to have returned.
                         juce::Thread::sleep (100);
                         closedDuringCallback = closed.load(); });

    bool ranAfterClose = false;
    ASSERT_TRUE (pumpUntil ([&]
                            { return closed.load(); }));
    closer.join();
    EXPECT_FALSE (closedDuringCallback);

    guard.callAsync ([&]
                     { ranAfterClose = true; });
    guard.callAfterDelay (1, [&]
                          { ranAfterClose = true; });
    pumpFor (50);
    EXPECT_FALSE (ranAfterClose);
}
} // namespace
