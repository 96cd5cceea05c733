#pragma once

#include <juce_core/juce_core.h>

#include <memory>

namespace kx7
{
/**
    Wakes one waiting thread, from any thread, without taking a lock: a host's audio thread may
    signal it. A signal given while nobody waits is kept, so a wake-up is never lost; several
    kept signals only make the waiter look round a few extra times.

    The semaphore underneath is the platform's, chosen by the build: WakeSignalPosix.cpp (an
    unnamed POSIX semaphore) or WakeSignalWindows.cpp (a count of our own in front of a Win32
    semaphore). Each is made when the signal is and kept until it goes, so signalling allocates
    nothing.
*/
class WakeSignal final
{
public:
    WakeSignal();
    ~WakeSignal();

    /** Lock-free and never allocates: an atomic increment, and a system call only when a thread
        is asleep on it. */
    void signal() noexcept;

    /** Waits until signalled or for at most timeoutMs (negative: no limit). True if signalled. */
    bool wait (int timeoutMs) noexcept;

private:
    struct Semaphore; // the platform's
    const std::unique_ptr<Semaphore> semaphore;

    JUCE_DECLARE_NON_COPYABLE (WakeSignal)
};
} // namespace kx7
