#pragma once

#include "StepMailbox.h"

#include <deque>
#include <functional>
#include <mutex>

/** One outgoing message: a device index and raw step, and how long to hold back the next one. */
struct QueueMessage
{
    int index = 0;
    float rawValue = 0.0f;
    int delayMs = 0;
};

/**
    Messages to the chosen unit, written one at a time in the order they were queued, each
    followed by its hold.

    Each message is queued for the unit chosen at the time; a new choice starts the queue over,
    and a message queued for another unit than the one open when its turn comes is not written.
    A message for a parameter index makes its step the index's latest in the mailbox: when its
    turn comes, what is written is the latest step of the index then, so a step set after it was
    queued overtakes it, in its place and with its hold.
*/
class PacedQueue final
{
public:
    explicit PacedQueue (StepMailbox& mailboxToFeed) : mailbox (mailboxToFeed) {}

    struct Entry
    {
        QueueMessage message;
        juce::uint32 number = 0; // the set this message made, for a parameter index
        juce::String unit;       // the unit chosen when it was queued
        bool readAtWrite = false;
    };

    /** A new unit is chosen (empty for none): every message queued and every step set for the
        one before go, each handed to onDropped (index, step). */
    template <typename Dropped>
    void startOver (const juce::String& unitChosen, Dropped&& onDropped)
    {
        const std::lock_guard<std::mutex> sl (queueLock);
        dropAll (onDropped);
        unit = unitChosen;
    }

    /** Drops every message queued and every step set, keeping the unit chosen. */
    template <typename Dropped>
    void dropEverything (Dropped&& onDropped)
    {
        const std::lock_guard<std::mutex> sl (queueLock);
        dropAll (onDropped);
    }

    /** The unit messages are queued for; empty for none. */
    juce::String getUnit() const;

    /** Queues a message for the chosen unit, unless none is chosen or unitThere is false (no unit
        open nor on its way). onQueued sees the entry before the writer can take it. */
    template <typename Queued>
    bool push (const QueueMessage& message, bool readAtWrite, bool unitThere, Queued&& onQueued)
    {
        const std::lock_guard<std::mutex> sl (queueLock);

        if (unit.isEmpty() || ! unitThere)
            return false;

        Entry entry { message, 0, unit, readAtWrite };

        if (StepMailbox::isIndex (message.index))
            entry.number = mailbox.note ((size_t) message.index, stepOf (message), readAtWrite);

        queue.push_back (std::move (entry));
        onQueued (queue.back());
        return true;
    }

    enum class Next
    {
        empty,     // nothing queued
        waiting,   // something queued, but not to be written now
        otherUnit, // taken, but queued for another unit than the one open: not to be written
        taken      // taken: write it, then hold
    };

    /** Takes the next message for the unit open now, if mayWrite() says so. mayWrite is asked
        with the queue locked, so a choice made meanwhile cannot slip between asking and taking. */
    template <typename MayWrite>
    Next takeNext (const juce::String& openUnit, Entry& taken, MayWrite&& mayWrite)
    {
        {
            const std::lock_guard<std::mutex> sl (queueLock);

            if (queue.empty())
                return Next::empty;

            if (! mayWrite())
                return Next::waiting;

            taken = std::move (queue.front());
            queue.pop_front();
        }

        if (taken.unit != openUnit)
            return Next::otherUnit;

        // The index's raised flag stands for the same latest step, written now.
        if (StepMailbox::isIndex (taken.message.index))
            mailbox.takeRaised ((size_t) taken.message.index);

        return Next::taken;
    }

    size_t size() const;

    /** The step a message carries, as the wire carries it. */
    static int stepOf (const QueueMessage& message) noexcept;

    /** The hold after a paced message, by what it sends: a parameter's step is followed by the
        unit's pace (wire::pacedHoldMs); any other message (the periodic ones) by none. The one
        place a hold is decided for what the program sends. */
    static int holdAfter (int index) noexcept { return StepMailbox::isIndex (index) ? wire::pacedHoldMs : 0; }

    //==============================================================================
    /** Where a hold takes its time from and how it waits: the system's clock, or a test's. */
    class Clock
    {
    public:
        virtual ~Clock() = default;
        virtual double nowMs() const = 0;
        virtual void sleep (int ms) const = 0;
        virtual void yield() const = 0;

        /** The high-resolution millisecond counter, and the thread's own sleep and yield. */
        static const Clock& system();
    };

    /** Waits the whole hold, on a clock finer than a millisecond; endEarly() ends it before. */
    static void hold (int milliseconds, const std::function<bool()>& endEarly, const Clock& clock = Clock::system());

private:
    template <typename Dropped>
    void dropAll (Dropped& onDropped)
    {
        for (const auto& entry : queue)
            onDropped (entry.message.index, (int) entry.message.rawValue);

        queue.clear();
        mailbox.dropAll (onDropped);
    }

    StepMailbox& mailbox;
    std::deque<Entry> queue;
    juce::String unit;
    mutable std::mutex queueLock;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PacedQueue)
};
