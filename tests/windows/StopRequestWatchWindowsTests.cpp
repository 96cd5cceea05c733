// kx7ctl's watch when its console window is closed (cli/StopRequestWatchWindows.cpp): Windows
// ends the process as soon as the handler returns, so the handler must wait while the main
// thread closes the unit, and for no longer than Windows allows. A test cannot close a console
// window here (nor can GenerateConsoleCtrlEvent send the close event), so the helper program
// calls the handler as Windows would.

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

namespace
{
struct Closed
{
    juce::String output;
    juce::uint32 exitCode = 0;
    juce::uint32 milliseconds = 0;
};

Closed closeTheConsole (int closeMs)
{
    const auto helper = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("kx7_console_close_helper.exe");
    juce::ChildProcess process;
    const auto started = juce::Time::getMillisecondCounter();
    EXPECT_TRUE (process.start (juce::StringArray { helper.getFullPathName(), juce::String (closeMs) }));
    Closed closed;
    closed.output = process.readAllProcessOutput().trim();
    EXPECT_TRUE (process.waitForProcessToFinish (60000));
    closed.exitCode = process.getExitCode();
    closed.milliseconds = juce::Time::getMillisecondCounter() - started;
    return closed;
}

constexpr juce::uint32 endedByWindows = 0xc000013a; // STATUS_CONTROL_C_EXIT

TEST (ConsoleClose, TheHandlerWaitsWhileTheUnitIsClosed)
{
    // A close that takes a second and a half, well within what Windows allows.
    const auto closed = closeTheConsole (1500);
    EXPECT_EQ (closed.output, "closed") << "the process was ended before the unit was closed";
    EXPECT_EQ (closed.exitCode, 0u);
}

TEST (ConsoleClose, TheHandlerGivesUpWhenTheCloseTakesLongerThanWindowsAllows)
{
    // A close that would take a minute: the handler returns within Windows' few seconds, and the
    // process is ended then, not before.
    const auto closed = closeTheConsole (60000);
    EXPECT_EQ (closed.output, "handler returned");
    EXPECT_EQ (closed.exitCode, endedByWindows);
    EXPECT_GE (closed.milliseconds, 3000u) << "the handler did not wait";
}
} // namespace
