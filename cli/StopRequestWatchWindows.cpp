#include "StopRequestWatch.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <atomic>

namespace kx7ctl
{
namespace
{
    std::atomic<juce::MessageManager*> watchingManager { nullptr };

    // Windows calls this on a thread of its own; posting the loop's quit message is safe there.
    BOOL WINAPI onConsoleControl (DWORD event)
    {
        auto* messageManager = watchingManager.load();

        if (messageManager == nullptr)
            return FALSE;

        switch (event)
        {
            case CTRL_C_EVENT:
            case CTRL_BREAK_EVENT:
            case CTRL_CLOSE_EVENT:
                messageManager->stopDispatchLoop();
                return TRUE;
            default:
                return FALSE;
        }
    }
} // namespace

StopRequestWatch::StopRequestWatch (juce::MessageManager& messageManager)
{
    watchingManager = &messageManager;
    watching = ::SetConsoleCtrlHandler (onConsoleControl, TRUE) != 0;

    if (! watching)
        watchingManager = nullptr;
}

StopRequestWatch::~StopRequestWatch()
{
    if (! watching)
        return;

    ::SetConsoleCtrlHandler (onConsoleControl, FALSE);
    watchingManager = nullptr;
}
} // namespace kx7ctl
