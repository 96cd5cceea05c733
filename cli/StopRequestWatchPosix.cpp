/*
 * Turns SIGINT and SIGTERM into a normal end of the dispatch loop: the handler writes a byte to a
 * pipe, and the event loop's callback on the other end stops the loop. The pipe and the earlier
 * handlers are globals, as a signal handler receives no context.
 */
#include "StopRequestWatch.h"

#include <csignal>
#include <unistd.h>

namespace kx7ctl
{
namespace
{
    // A signal handler may only write to a pipe; the message loop reads the other end.
    int signalPipe[2] = { -1, -1 };
    void (*previousInterrupt) (int) = SIG_DFL;
    void (*previousTerminate) (int) = SIG_DFL;

    extern "C" void onStopSignal (int)
    {
        const char byte = 1;
        [[maybe_unused]] const auto written = ::write (signalPipe[1], &byte, 1);
    }
} // namespace

StopRequestWatch::StopRequestWatch (juce::MessageManager& messageManager)
{
    if (::pipe (signalPipe) != 0)
        return;

    juce::LinuxEventLoop::registerFdCallback (signalPipe[0], [&messageManager] (int)
                                              { messageManager.stopDispatchLoop(); });

    // Installed last, when the pipe its handler writes to is open and being listened to.
    previousInterrupt = std::signal (SIGINT, onStopSignal);
    previousTerminate = std::signal (SIGTERM, onStopSignal);
    watching = true;
}

StopRequestWatch::~StopRequestWatch()
{
    if (! watching)
        return;

    // The earlier handlers return before the pipe closes, so a late signal does not write to a
    // closed descriptor.
    std::signal (SIGINT, previousInterrupt);
    std::signal (SIGTERM, previousTerminate);
    juce::LinuxEventLoop::unregisterFdCallback (signalPipe[0]);
    ::close (signalPipe[0]);
    ::close (signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
}
} // namespace kx7ctl
