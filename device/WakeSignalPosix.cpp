/*
 * Keeps wake-ups as the count of a process-private semaphore that starts at zero, so a wait after
 * a signal returns at once.
 */
#include "WakeSignal.h"

#include <semaphore.h>

#include <cerrno>
#include <ctime>

namespace kx7
{
// glibc's sem_post is an atomic increment, with a futex wake only when a waiter sleeps.
struct WakeSignal::Semaphore
{
    Semaphore() { ::sem_init (&handle, 0, 0); }
    ~Semaphore() { ::sem_destroy (&handle); }

    sem_t handle;
};

WakeSignal::WakeSignal() : semaphore (std::make_unique<Semaphore>()) {}

WakeSignal::~WakeSignal() = default;

void WakeSignal::signal() noexcept
{
    ::sem_post (&semaphore->handle);
}

bool WakeSignal::wait (int timeoutMs) noexcept
{
    auto& handle = semaphore->handle;

    if (timeoutMs < 0)
    {
        // A signal handler can interrupt the sleep (EINTR); that is no wake-up, so wait again.
        while (::sem_wait (&handle) != 0)
            if (errno != EINTR)
                return false;

        return true;
    }

    // sem_timedwait takes an absolute CLOCK_REALTIME time, so retries after EINTR don't lengthen
    // the timeout.
    timespec until {};
    ::clock_gettime (CLOCK_REALTIME, &until);
    until.tv_sec += timeoutMs / 1000;
    until.tv_nsec += (long) (timeoutMs % 1000) * 1000000L;

    // Nanoseconds must stay below one second: 1700 ms from 5.4 s gives 6 s and 1100000000 ns,
    // carried to 7.1 s.
    if (until.tv_nsec >= 1000000000L)
    {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }

    while (::sem_timedwait (&handle, &until) != 0)
        if (errno != EINTR)
            return false;

    return true;
}
} // namespace kx7
