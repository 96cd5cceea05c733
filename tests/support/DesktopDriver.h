#pragma once

#include "support/WaitUntil.h"

#include <juce_graphics/juce_graphics.h>

#include <optional>

/** Drives the shipped program on the X display of the test run as a user would:
    starts it with its own home folder, finds its windows, clicks and types through xdotool. */
class DesktopDriver final
{
public:
    struct Geometry
    {
        int x = 0, y = 0, width = 0, height = 0;
    };

    explicit DesktopDriver (juce::File homeFolder) : home (std::move (homeFolder)) {}
    ~DesktopDriver() { stop(); }

    static bool hasDisplay() { return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty(); }

    /** Runs a shell command and returns what it printed, trimmed. */
    static juce::String run (const juce::String& command)
    {
        juce::ChildProcess process;

        if (! process.start (juce::StringArray { "/bin/sh", "-c", command }))
            return {};

        const auto output = process.readAllProcessOutput();
        process.waitForProcessToFinish (10000);
        return output.trim();
    }

    /** Starts the program with HOME pointing at the test's folder and extra environment settings. */
    bool launch (const juce::String& binary, const juce::String& extraEnvironment = {})
    {
        stop();

        const auto command = "cd " + home.getFullPathName().quoted() + " && exec env HOME=" + home.getFullPathName().quoted() + " "
                             + extraEnvironment + " " + binary.quoted();
        return app.start (juce::StringArray { "/bin/sh", "-c", command }, 0);
    }

    bool isRunning() { return app.isRunning(); }
    bool waitForExit (int milliseconds) { return app.waitForProcessToFinish (milliseconds); }
    juce::uint32 exitCode() { return app.getExitCode(); }
    void stop()
    {
        if (app.isRunning())
        {
            app.kill();
            app.waitForProcessToFinish (5000);
        }
    }

    /** The ids of the visible windows of the process that owns this window (menus and dialogs
        included). */
    static juce::StringArray windowsOfProcess (const juce::String& windowId)
    {
        const auto pid = run ("xdotool getwindowpid " + windowId + " 2>/dev/null");

        if (pid.isEmpty())
            return {};

        auto ids = juce::StringArray::fromLines (run ("xdotool search --onlyvisible --pid " + pid + " 2>/dev/null"));
        ids.removeEmptyStrings();
        return ids;
    }

    static int countWindowsOfProcess (const juce::String& windowId) { return windowsOfProcess (windowId).size(); }

    /** Waits until the process owning the window shows at least this many windows. */
    static bool waitForWindowCount (const juce::String& windowId, int count, int timeoutMs = 10000)
    {
        return waitUntil ([&]
                          { return countWindowsOfProcess (windowId) >= count; },
                          timeoutMs,
                          50);
    }

    /** Waits for a visible window whose title matches the pattern exactly. */
    static std::optional<juce::String> waitForWindow (const juce::String& exactTitle, int timeoutMs = 20000)
    {
        std::optional<juce::String> found;

        waitUntil ([&]
                   {
                       const auto ids = juce::StringArray::fromLines (run ("xdotool search --onlyvisible --name '^" + exactTitle + "$' 2>/dev/null"));

                       if (ids.size() > 0 && ids[0].isNotEmpty())
                           found = ids[0];

                       return found.has_value(); },
                   timeoutMs,
                   100);

        return found;
    }

    static bool waitForWindowToGo (const juce::String& windowId, int timeoutMs = 10000)
    {
        return waitUntil ([&]
                          { return ! juce::StringArray::fromLines (run ("xdotool search --onlyvisible --name '.*' 2>/dev/null")).contains (windowId); },
                          timeoutMs,
                          100);
    }

    static Geometry geometry (const juce::String& windowId)
    {
        Geometry g;
        const auto lines = juce::StringArray::fromLines (run ("xdotool getwindowgeometry --shell " + windowId));

        for (const auto& line : lines)
        {
            const auto key = line.upToFirstOccurrenceOf ("=", false, false);
            const auto value = line.fromFirstOccurrenceOf ("=", false, false).getIntValue();

            if (key == "X")
                g.x = value;
            if (key == "Y")
                g.y = value;
            if (key == "WIDTH")
                g.width = value;
            if (key == "HEIGHT")
                g.height = value;
        }

        return g;
    }

    // No --sync on moves: xdotool can wait for ever for a move to a place the pointer already is.
    static void click (int screenX, int screenY)
    {
        run ("xdotool mousemove " + juce::String (screenX) + " " + juce::String (screenY) + " sleep 0.1 click 1");
    }

    /** Clicks at a point of the screen until done() holds, giving it waitMs after each click: a
        click can reach a window that is not yet taking input, and a user would click again.
        False if it still does not hold after the last attempt. */
    static bool clickUntil (int screenX, int screenY, const std::function<bool()>& done, int waitMs, int attempts = 3, int pollMs = 20)
    {
        for (int attempt = 0; attempt < attempts; ++attempt)
        {
            click (screenX, screenY);

            if (waitUntil (done, waitMs, pollMs))
                return true;
        }

        return false;
    }

    /** Clicks until the process shows at least this many windows (a menu or dialog has opened). */
    static bool clickUntilWindowCount (const juce::String& windowId, int screenX, int screenY, int count, int attempts = 3)
    {
        return clickUntil (
            screenX, screenY, [&]
            { return countWindowsOfProcess (windowId) >= count; },
            3000,
            attempts,
            50);
    }

    /** Clicks until a visible window with exactly this title shows; its id, or nothing. */
    static std::optional<juce::String> clickUntilWindow (int screenX, int screenY, const juce::String& exactTitle, int waitMs, int attempts = 3)
    {
        std::optional<juce::String> found;
        clickUntil (
            screenX, screenY, [&]
            { return (found = waitForWindow (exactTitle, 0)).has_value(); },
            waitMs,
            attempts,
            100);
        return found;
    }

    /** Presses the left button at one point, moves in steps to another and releases it there. */
    static void drag (juce::Point<int> from, juce::Point<int> to)
    {
        const auto middle = (from + to) / 2;
        const auto at = [] (juce::Point<int> p)
        { return " mousemove " + juce::String (p.x) + " " + juce::String (p.y) + " sleep 0.1"; };
        run ("xdotool" + at (from) + " mousedown 1" + at (middle) + at (to) + " mouseup 1");
    }

    static void key (const juce::String& keyName) { run ("xdotool key " + keyName); }

    static juce::Rectangle<int> screenSize()
    {
        const auto words = juce::StringArray::fromTokens (run ("xdotool getdisplaygeometry"), " ", "");
        return { 0, 0, words[0].getIntValue(), words[1].getIntValue() };
    }

    static void screenshot (const juce::File& file) { run ("import -window root " + file.getFullPathName().quoted()); }

private:
    juce::File home;
    juce::ChildProcess app;
};
