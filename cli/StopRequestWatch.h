#pragma once

#include <juce_events/juce_events.h>

namespace kx7ctl
{
/**
    While it lives, a stop asked of kx7ctl from outside ends the message manager's dispatch loop
    instead of the process, so that a watch can close the unit and say goodbye: SIGINT or SIGTERM
    on Linux, Ctrl+C, Ctrl+Break or the console window closing on Windows. The platform's file
    (StopRequestWatchPosix.cpp, StopRequestWatchWindows.cpp) is chosen by the build. One at a time.
*/
class StopRequestWatch final
{
public:
    explicit StopRequestWatch (juce::MessageManager&);
    ~StopRequestWatch();

    /** False if the watch could not be set up; then nothing is watched. */
    bool isWatching() const noexcept { return watching; }

private:
    bool watching = false;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (StopRequestWatch)
};
} // namespace kx7ctl
