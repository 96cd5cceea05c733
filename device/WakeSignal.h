#pragma once

#include <juce_core/juce_core.h>

#include <semaphore.h>

#include <cerrno>
#include <ctime>

namespace kx7
{
/**
    Wakes one waiting thread, from any thread, without taking a lock: a host's audio thread may
    signal it. A signal given while nobody waits is kept, so a wake-up is never lost; several
    kept signals only make the waiter look round a few extra times.
*/
class WakeSignal final
{
public:
    WakeSignal() { ::sem_init (&semaphore, 0, 0); }
    ~WakeSignal() { ::sem_destroy (&semaphore); }

    /** Lock-free: an atomic increment, and a system call only when a thread is asleep on it. */
    void signal() noexcept { ::sem_post (&semaphore); }

    /** Waits until signalled or for at most timeoutMs (negative: no limit). True if signalled. */
    bool wait (int timeoutMs) noexcept
    {
        if (timeoutMs < 0)
        {
            while (::sem_wait (&semaphore) != 0)
                if (errno != EINTR)
                    return false;

            return true;
        }

        timespec until {};
        ::clock_gettime (CLOCK_REALTIME, &until);
        until.tv_sec += timeoutMs / 1000;
        until.tv_nsec += (long) (timeoutMs % 1000) * 1000000L;

        if (until.tv_nsec >= 1000000000L)
        {
            until.tv_sec += 1;
            until.tv_nsec -= 1000000000L;
        }

        while (::sem_timedwait (&semaphore, &until) != 0)
            if (errno != EINTR)
                return false;

        return true;
    }

private:
    sem_t semaphore;

    JUCE_DECLARE_NON_COPYABLE (WakeSignal)
};
} // namespace kx7
