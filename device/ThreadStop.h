#pragma once

#include <juce_core/juce_core.h>

namespace kx7
{
/**
    Asks a thread to stop and waits until it has, however long its current call to the unit
    takes. A thread killed in the middle of a call takes the program down with it (and with
    hidapi's handle half used), while every call to the unit ends by itself: reads after their
    timeout, writes when the system gives up on the unit. Returns how long it waited.
*/
inline double stopWithoutKilling (juce::Thread& thread)
{
    const auto start = juce::Time::getMillisecondCounterHiRes();
    thread.signalThreadShouldExit();
    thread.notify();

    if (! thread.waitForThreadToExit (1000))
    {
        juce::Logger::writeToLog (thread.getThreadName() + ": waiting for the unit to answer before stopping");
        thread.waitForThreadToExit (-1);
    }

    return juce::Time::getMillisecondCounterHiRes() - start;
}
} // namespace kx7
