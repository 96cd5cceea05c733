#include "StopRequestWatch.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <mutex>

namespace kx7ctl
{
namespace
{
    std::mutex managerLock;
    juce::MessageManager* watchingManager = nullptr; // the watch's, while it lives

    // The thread that set the watch up: it runs the loop, then closes the unit and ends the
    // process.
    HANDLE watchingThread = nullptr;

    // Windows ends the process about five seconds after it asks a console program to close, and
    // at once when the handler returns: a little less, so that the handler still returns itself.
    constexpr DWORD closeGraceMs = 4000;

    bool stopWatchingLoop()
    {
        const std::lock_guard<std::mutex> ml (managerLock);

        if (watchingManager == nullptr)
            return false;

        watchingManager->stopDispatchLoop();
        return true;
    }

    // Windows calls this on a thread of its own; posting the loop's quit message is safe there.
    BOOL WINAPI onConsoleControl (DWORD event)
    {
        switch (event)
        {
            case CTRL_C_EVENT:
            case CTRL_BREAK_EVENT:
                return stopWatchingLoop() ? TRUE : FALSE;
            case CTRL_CLOSE_EVENT:
                // The process must not end before the unit is closed. The watching thread closes
                // it once its loop has stopped (or is closing it already) and then ends the
                // process, which ends this wait and this thread. Only a thread that takes longer
                // than Windows allows lets this return, and Windows then ends the process itself.
                stopWatchingLoop();
                WaitForSingleObject (watchingThread, closeGraceMs);
                return TRUE;
            default:
                return FALSE;
        }
    }

    HANDLE openCurrentThread()
    {
        HANDLE thread = nullptr;
        const auto process = GetCurrentProcess();
        return DuplicateHandle (process, GetCurrentThread(), process, &thread, SYNCHRONIZE, FALSE, 0) ? thread : nullptr;
    }
} // namespace

StopRequestWatch::StopRequestWatch (juce::MessageManager& messageManager)
{
    // Set once and left in place: a console that closes while the unit is being closed, after
    // the watch, must wait for that too. Taking the handler away would also have to wait for a
    // handler that is running, since Windows holds its list's lock while it calls them.
    static const bool installed = []
    {
        watchingThread = openCurrentThread();
        return watchingThread != nullptr && ::SetConsoleCtrlHandler (onConsoleControl, TRUE) != 0;
    }();

    watching = installed;

    if (watching)
    {
        const std::lock_guard<std::mutex> ml (managerLock);
        watchingManager = &messageManager;
    }
}

StopRequestWatch::~StopRequestWatch()
{
    const std::lock_guard<std::mutex> ml (managerLock);
    watchingManager = nullptr;
}
} // namespace kx7ctl
