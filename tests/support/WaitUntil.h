#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** Checks the condition every pollMs until it holds or timeoutMs has passed; true if it held.
    For waiting on other processes and the display (a test's own message loop has pumpUntil). */
inline bool waitUntil (const std::function<bool()>& condition, int timeoutMs, int pollMs = 20)
{
    const auto deadline = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;

    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() > deadline)
            return false;

        juce::Thread::sleep (pollMs);
    }

    return true;
}
