// kx7ctl's stop watch as Windows drives it when the console window is closed, in a program of
// its own: Windows calls the handler on a thread of its own and ends the process the moment the
// handler returns, which this program does too. Its main thread runs the watch's loop like
// kx7ctl's watch, then "closes the unit" (a pause that stands for it), prints "closed" and ends.
//   kx7_console_close_helper <milliseconds the close takes>
// Built with the watch's own source, whose handler it calls; the test is
// StopRequestWatchWindowsTests.cpp.

#include "cli/StopRequestWatchWindows.cpp"

#include <cstdio>
#include <cstdlib>
#include <thread>

// What Windows does when the console window is closed.
void closeTheConsole()
{
    kx7ctl::onConsoleControl (CTRL_CLOSE_EVENT);
    std::fputs ("handler returned\n", stdout);
    std::fflush (stdout);
    ExitProcess (STATUS_CONTROL_C_EXIT);
}

int main (int argc, char* argv[])
{
    const auto closeMs = argc > 1 ? std::atoi (argv[1]) : 0;
    const juce::ScopedJuceInitialiser_GUI juceInitialiser;
    auto* messageManager = juce::MessageManager::getInstance();

    {
        const kx7ctl::StopRequestWatch watch (*messageManager);

        if (! watch.isWatching())
            return 2;

        juce::MessageManager::callAsync ([]
                                         { std::thread (closeTheConsole).detach(); });
        messageManager->runDispatchLoop();
    }

    Sleep ((DWORD) closeMs);
    std::fputs ("closed\n", stdout);
    std::fflush (stdout);
    return 0;
}
