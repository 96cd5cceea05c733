#pragma once

#include <juce_core/juce_core.h>

#include <functional>

namespace kx7
{
/**
    Asks a thread to stop and waits until it has, however long its current call to the unit
    takes. A thread killed in the middle of a call takes the program down with it (and with
    hidapi's handle half used), while every call to the unit ends by itself: reads after their
    timeout, writes when the system gives up on the unit. wake, if given, wakes the thread from
    whatever it waits on besides the thread's own event. Returns how long it waited.
*/
template <typename Wake>
double stopWithoutKilling (juce::Thread& thread, Wake& wake)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    thread.signalThreadShouldExit();
    thread.notify();
    wake.signal();

    if (! thread.waitForThreadToExit (1000))
    {
        juce::Logger::writeToLog (thread.getThreadName() + ": waiting for the unit to answer before stopping");
        thread.waitForThreadToExit (-1);
    }

    return juce::Time::getMillisecondCounterHiRes() - start;
}

inline double stopWithoutKilling (juce::Thread& thread)
{
    struct NoWake
    {
        void signal() {}
    } none;

    return stopWithoutKilling (thread, none);
}
} // namespace kx7
