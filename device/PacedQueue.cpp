#include "PacedQueue.h"

#include "WireFormat.h"

juce::String PacedQueue::getUnit() const
{
    const std::lock_guard<std::mutex> sl (queueLock);
    return unit;
}

size_t PacedQueue::size() const
{
    const std::lock_guard<std::mutex> sl (queueLock);
    return queue.size();
}

int PacedQueue::stepOf (const QueueMessage& message) noexcept
{
    return wire::setValueReport (message.index, message.rawValue)[2];
}

const PacedQueue::Clock& PacedQueue::Clock::system()
{
    struct SystemClock final : Clock
    {
        double nowMs() const override { return juce::Time::getMillisecondCounterHiRes(); }
        void sleep (int ms) const override { juce::Thread::sleep (ms); }
        void yield() const override { juce::Thread::yield(); }
    };

    static const SystemClock clock;
    return clock;
}

void PacedQueue::hold (int milliseconds, const std::function<bool()>& endEarly, const Clock& clock)
{
    // The whole-millisecond counter can end a hold up to a millisecond early; the unit needs the
    // full hold, so this waits on the high-resolution counter: asleep for most of it, then yielding.
    const auto target = clock.nowMs() + (double) milliseconds;

    for (;;)
    {
        const auto remaining = target - clock.nowMs();

        if (remaining <= 0.0 || endEarly())
            return;

        if (remaining > 2.0)
            clock.sleep ((int) remaining - 1);
        else
            clock.yield();
    }
}
