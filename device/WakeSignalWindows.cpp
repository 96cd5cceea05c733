#include "WakeSignal.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>
#include <climits>

namespace kx7
{
/*
    The POSIX semaphore of the MinGW runtime takes a mutex of its own in sem_post, one its
    waiters take too, so an audio thread signalling could wait on the woken thread. Here the
    count is ours: it holds the kept signals, or, below zero, minus the threads counted in as
    waiting. A signal is an atomic increment, and it calls the kernel only to release a thread
    counted in; a wait that finds a kept signal takes it without the kernel.
*/
struct WakeSignal::Semaphore
{
    Semaphore()
    {
        jassert (handle != nullptr);
    }

    ~Semaphore() { ::CloseHandle (handle); }

    std::atomic<long> count { 0 };
    const HANDLE handle = ::CreateSemaphoreW (nullptr, 0, LONG_MAX, nullptr);
};

WakeSignal::WakeSignal() : semaphore (std::make_unique<Semaphore>()) {}

WakeSignal::~WakeSignal() = default;

void WakeSignal::signal() noexcept
{
    if (semaphore->count.fetch_add (1) < 0)
        ::ReleaseSemaphore (semaphore->handle, 1, nullptr);
}

bool WakeSignal::wait (int timeoutMs) noexcept
{
    auto& s = *semaphore;

    if (s.count.fetch_sub (1) > 0)
        return true;

    if (::WaitForSingleObject (s.handle, timeoutMs < 0 ? INFINITE : (DWORD) timeoutMs) == WAIT_OBJECT_0)
        return true;

    // Timed out: this thread counts itself out again. A signal that has meanwhile counted it in
    // as woken has its release on its way; that is taken and the wait ends signalled, so that
    // the count and the kernel's semaphore stay in step.
    auto seen = s.count.load();

    for (;;)
    {
        if (seen >= 0)
            return ::WaitForSingleObject (s.handle, INFINITE) == WAIT_OBJECT_0;

        if (s.count.compare_exchange_weak (seen, seen + 1))
            return false;
    }
}
} // namespace kx7
