#pragma once

// The one desktop driver of the end-to-end tests, the benchmarks and the soak run: the programs
// they start and the commands they run (xdotool, import, kx7-sim), and a user's hand and eye on
// the X display.
//
// The framework's ChildProcess closes its pipe twice (fclose and then close on the same
// descriptor), which in a threaded program closes whatever file another thread has just opened
// under that number; so everything here forks and execs by itself, with each descriptor closed
// once, and may be called from several threads at once.
//
// A click is made only where it will land: on a window that is mapped, stays where it is, has
// been painted and holds the input focus (waitUntilReady), with the pointer seen to be at the
// point and over the window meant before the button goes down (clickOn). Nothing here clicks
// twice; a caller waits for what its one click changed.

#include "SimUnit.h"
#include "support/WaitUntil.h"

#include <juce_graphics/juce_graphics.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kx7desktop
{
/** The clock of the wire journal and of the simulated units' logs. */
inline juce::int64 monotonicUs() { return kx7sim::nowMicros(); }

inline void sleepMs (int ms)
{
    std::this_thread::sleep_for (std::chrono::milliseconds (juce::jmax (0, ms)));
}

//==============================================================================
/** Every long-running program started here, so that any way out (a signal, a watchdog) can end
    them; a fixed table of atomics, safe to read in a signal handler. */
struct StartedPrograms
{
    static constexpr int capacity = 8;
    static inline std::atomic<pid_t> pids[capacity];

    static void add (pid_t pid)
    {
        for (auto& slot : pids)
        {
            pid_t empty = 0;

            if (slot.compare_exchange_strong (empty, pid))
                return;
        }
    }

    static void remove (pid_t pid)
    {
        for (auto& slot : pids)
        {
            pid_t expected = pid;
            slot.compare_exchange_strong (expected, 0);
        }
    }

    /** Async-signal-safe. */
    static void killAll()
    {
        for (auto& slot : pids)
            if (const auto pid = slot.load(); pid > 0)
                kill (pid, SIGKILL);
    }
};

namespace detail
{
    /** The argument list as execvp takes it, pointing into arguments. Made before the fork: the
        child of a process with other threads may make system calls only. Had another thread
        held the allocator's lock at the fork, a child that allocates would wait for it for ever
        (seen under AddressSanitizer, whose allocator has no fork handler: an xdotool that never
        started, killed at its timeout). */
    inline std::vector<char*> argumentList (const std::vector<std::string>& arguments)
    {
        std::vector<char*> argv;

        for (const auto& a : arguments)
            argv.push_back (const_cast<char*> (a.c_str()));

        argv.push_back (nullptr);
        return argv;
    }

    /** In a freshly forked child: stdin from /dev/null, stdout and stderr to outFd (or /dev/null),
        nothing else open, then the program. System calls only, no allocation. Never returns. */
    [[noreturn]] inline void execInChild (char* const* argv, int outFd, const char* folder)
    {
        const auto devNull = open ("/dev/null", O_RDWR);

        if (devNull < 0 || (folder != nullptr && chdir (folder) != 0))
            _exit (127);

        dup2 (devNull, 0);
        dup2 (outFd >= 0 ? outFd : devNull, 1);
        dup2 (outFd >= 0 ? outFd : devNull, 2);

        for (int fd = 3; fd < 1024; ++fd)
            close (fd);

        execvp (argv[0], argv);
        _exit (127);
    }
} // namespace detail

/** A program run to its end: its exit status (-1 if it could not run, was killed, or outlived
    the timeout and was killed for it) and what it printed. */
struct Ran
{
    int status = -1;
    juce::String output;

    bool ok() const { return status == 0; }
};

inline Ran runProgram (const std::vector<std::string>& arguments, int timeoutMs = 15000)
{
    int fds[2] = { -1, -1 };

    if (pipe2 (fds, O_CLOEXEC) != 0)
        return {};

    const auto argv = detail::argumentList (arguments);
    const auto child = fork();

    if (child < 0)
    {
        close (fds[0]);
        close (fds[1]);
        return {};
    }

    if (child == 0)
        detail::execInChild (argv.data(), fds[1], nullptr);

    close (fds[1]);
    std::string output;
    const auto deadline = monotonicUs() + (juce::int64) timeoutMs * 1000;
    bool timedOut = false;

    for (;;)
    {
        const auto left = (int) ((deadline - monotonicUs()) / 1000);

        if (left <= 0)
        {
            timedOut = true;
            break;
        }

        pollfd p { fds[0], POLLIN, 0 };

        if (poll (&p, 1, left) <= 0)
            continue;

        char buffer[4096];
        const auto n = read (fds[0], buffer, sizeof (buffer));

        if (n > 0)
            output.append (buffer, (size_t) n);
        else if (n == 0 || errno != EINTR)
            break;
    }

    close (fds[0]);

    if (timedOut)
        kill (child, SIGKILL);

    int status = 0;

    while (waitpid (child, &status, 0) < 0 && errno == EINTR)
    {
    }

    Ran result;
    result.status = ! timedOut && WIFEXITED (status) ? WEXITSTATUS (status) : -1;
    result.output = juce::String::fromUTF8 (output.data(), (int) output.size());
    return result;
}

/** Runs a shell command and returns what it printed (stdout and stderr), trimmed. */
inline juce::String shell (const juce::String& command, int timeoutMs = 15000)
{
    return runProgram ({ "/bin/sh", "-c", command.toStdString() }, timeoutMs).output.trim();
}

//==============================================================================
/** A long-running program, its output appended to a file, owned until it is reaped. */
class Program final
{
public:
    Program() = default;
    Program (const Program&) = delete;
    Program& operator= (const Program&) = delete;
    ~Program() { terminate (2000); }

    /** dieWithParent: the kernel ends it if this process dies (lost when it changes user). */
    bool start (const std::vector<std::string>& arguments, const juce::File& outputFile, const juce::File& folder, bool dieWithParent)
    {
        const auto out = open (outputFile.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);

        if (out < 0)
            return false;

        const auto folderText = folder.getFullPathName().toStdString();
        const auto argv = detail::argumentList (arguments);
        const auto child = fork();

        if (child == 0)
        {
            if (dieWithParent)
                prctl (PR_SET_PDEATHSIG, SIGTERM);

            detail::execInChild (argv.data(), out, folderText.c_str());
        }

        close (out);

        if (child < 0)
            return false;

        pid = child;
        startedAtUs = monotonicUs();
        ended = false;
        StartedPrograms::add (pid);
        return true;
    }

    /** True while it runs; once it has ended, how it ended is kept. */
    bool isRunning()
    {
        if (pid <= 0)
            return false;

        int waitStatus = 0;
        const auto r = waitpid (pid, &waitStatus, WNOHANG);

        if (r == pid)
        {
            status = waitStatus;
            ended = true;
            endedAtUs = monotonicUs();
            StartedPrograms::remove (pid);
            pid = -1;
            return false;
        }

        return r == 0;
    }

    bool waitForExit (int timeoutMs)
    {
        const auto deadline = monotonicUs() + (juce::int64) timeoutMs * 1000;

        while (isRunning())
        {
            if (monotonicUs() > deadline)
                return false;

            sleepMs (5);
        }

        return true;
    }

    /** SIGTERM, then SIGKILL if it has not ended within the grace time. */
    void terminate (int graceMs)
    {
        if (! isRunning())
            return;

        kill (pid, SIGTERM);

        if (! waitForExit (graceMs))
        {
            kill (pid, SIGKILL);
            waitForExit (5000);
        }
    }

    pid_t getPid() const { return pid; }
    bool hasEnded() const { return ended; }
    bool exitedWithZero() const { return ended && WIFEXITED (status) && WEXITSTATUS (status) == 0; }
    int exitCode() const { return ended && WIFEXITED (status) ? WEXITSTATUS (status) : -1; }

    juce::String howItEnded() const
    {
        if (! ended)
            return "still running";

        if (WIFEXITED (status))
            return "exit status " + juce::String (WEXITSTATUS (status));

        if (WIFSIGNALED (status))
            return "killed by signal " + juce::String (WTERMSIG (status)) + " (" + juce::String (strsignal (WTERMSIG (status))) + ")";

        return "ended";
    }

    juce::int64 startedAtUs = 0, endedAtUs = 0;

private:
    pid_t pid = -1;
    int status = 0;
    bool ended = false;
};

//==============================================================================
/** The X display, through xdotool, xwininfo and ImageMagick's import, as a user's hand and eye. */
namespace desktop
{
    inline bool hasDisplay() { return juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty(); }

    inline juce::String xdotool (std::vector<std::string> arguments)
    {
        arguments.insert (arguments.begin(), "xdotool");
        return runProgram (arguments, 20000).output.trim();
    }

    inline std::string number (int n) { return std::to_string (n); }

    /** The values of a "--shell" listing (KEY=value lines). */
    inline juce::StringPairArray shellValues (const juce::String& listing)
    {
        juce::StringPairArray values;

        for (const auto& line : juce::StringArray::fromLines (listing))
            values.set (line.upToFirstOccurrenceOf ("=", false, false), line.fromFirstOccurrenceOf ("=", false, false));

        return values;
    }

    inline juce::Rectangle<int> geometry (const juce::String& window)
    {
        const auto v = shellValues (xdotool ({ "getwindowgeometry", "--shell", window.toStdString() }));
        return { v["X"].getIntValue(), v["Y"].getIntValue(), v["WIDTH"].getIntValue(), v["HEIGHT"].getIntValue() };
    }

    /** The ids of the windows an xdotool search finds. A window destroyed while xdotool walks
        the window tree (a tooltip, a menu, another test's window) ends it with an X error in
        place of its list, on the same output: that is no window found this time, never a window
        whose id is "X Error of failed request". */
    inline juce::StringArray searchWindows (std::vector<std::string> arguments)
    {
        arguments.insert (arguments.begin(), "search");
        juce::StringArray ids;

        for (const auto& line : juce::StringArray::fromLines (xdotool (std::move (arguments))))
            if (line.isNotEmpty() && line.containsOnly ("0123456789"))
                ids.add (line);

        return ids;
    }

    /** The visible windows whose title is exactly this one. */
    inline juce::StringArray windowsTitled (const juce::String& title)
    {
        // xdotool takes a regular expression: every character of the title stands for itself.
        juce::String pattern = "^";

        for (const auto c : title)
            pattern << (juce::String (".^$*+?()[]{}|\\").containsChar (c) ? "\\" : "") << juce::String::charToString (c);

        return searchWindows ({ "--onlyvisible", "--name", (pattern + "$").toStdString() });
    }

    /** The visible windows of a process: its main window, and any menu, dialog or tooltip. */
    inline juce::StringArray windowsOf (pid_t pid)
    {
        return searchWindows ({ "--onlyvisible", "--pid", std::to_string (pid) });
    }

    inline pid_t pidOf (const juce::String& window) { return (pid_t) xdotool ({ "getwindowpid", window.toStdString() }).getIntValue(); }

    /** The process's visible windows other than the given one (a menu, a dialog, a tooltip). */
    inline juce::StringArray otherWindowsOf (const juce::String& window)
    {
        auto ids = windowsOf (pidOf (window));
        ids.removeString (window);
        return ids;
    }

    inline std::optional<juce::String> waitForWindow (const juce::String& title, int timeoutMs = 20000)
    {
        std::optional<juce::String> found;
        waitUntil ([&]
                   {
                       if (const auto ids = windowsTitled (title); ! ids.isEmpty())
                           found = ids[0];

                       return found.has_value(); },
                   timeoutMs,
                   100);
        return found;
    }

    inline bool isVisible (const juce::String& window)
    {
        return runProgram ({ "xwininfo", "-id", window.toStdString() }).output.contains ("Map State: IsViewable");
    }

    /** Whether the window still exists at all (mapped or not). */
    inline bool exists (const juce::String& window) { return runProgram ({ "xwininfo", "-id", window.toStdString() }).ok(); }

    inline bool waitForWindowToGo (const juce::String& window, int timeoutMs = 10000)
    {
        return waitUntil ([&]
                          { return ! isVisible (window); },
                          timeoutMs,
                          50);
    }

    /** A picture of part of the screen. */
    inline juce::Image grab (juce::Rectangle<int> area, const juce::File& scratch)
    {
        runProgram ({ "import", "-window", "root", "-crop",
                      std::to_string (area.getWidth()) + "x" + std::to_string (area.getHeight()) + "+" + std::to_string (area.getX()) + "+" + std::to_string (area.getY()),
                      scratch.getFullPathName().toStdString() });
        return juce::ImageFileFormat::loadFrom (scratch);
    }

    /** A checksum of what an area of the screen shows, to see it change. */
    inline juce::int64 signature (juce::Rectangle<int> area, const juce::File& scratch)
    {
        const auto image = grab (area, scratch);
        juce::uint64 sum = 0; // unsigned, so that it wraps instead of overflowing

        for (int y = 0; y < image.getHeight(); ++y)
            for (int x = 0; x < image.getWidth(); ++x)
                sum = sum * 31 + (juce::uint64) image.getPixelAt (x, y).getARGB();

        return (juce::int64) sum;
    }

    inline void screenshot (const juce::File& file) { runProgram ({ "import", "-window", "root", file.getFullPathName().toStdString() }); }

    /** Whether the picture shows something drawn: an unpainted window is one flat colour. */
    inline bool looksPainted (const juce::Image& image)
    {
        if (! image.isValid())
            return false;

        const auto first = image.getPixelAt (0, 0);

        for (int y = 0; y < image.getHeight(); y += 3)
            for (int x = 0; x < image.getWidth(); x += 3)
                if (image.getPixelAt (x, y) != first)
                    return true;

        return false;
    }

    inline juce::String focusedWindow() { return xdotool ({ "getwindowfocus", "-f" }); }

    /** Waits until a window is ready for a user's first click or key: mapped, in the same place
        on two looks in a row (a window may be moved after it is mapped, to where it was left),
        painted, and holding the input focus. There is no window manager on the test display to
        give a new window the focus, so the window is given it here, as a window manager
        would; a menu takes its input through the window it belongs to and is not focused. */
    inline bool waitUntilReady (const juce::String& window, const juce::File& scratch, bool takeFocus = true, int timeoutMs = 20000, juce::String* whyNot = nullptr)
    {
        juce::Rectangle<int> last;
        juce::String state = "not mapped";

        const auto fail = [&]
        {
            if (whyNot != nullptr)
                *whyNot = "window " + window + ": " + state;

            return false;
        };

        bool gone = false;

        if (! waitUntil ([&]
                         {
                             if (! isVisible (window))
                             {
                                 gone = ! exists (window);
                                 state = gone ? "gone (destroyed)" : "not mapped";
                                 return gone;
                             }

                             const auto now = geometry (window);
                             const auto settled = now == last && ! now.isEmpty();
                             state = "mapped, not yet in one place (" + now.toString() + ")";
                             last = now;

                             if (! settled)
                                 return false;

                             state = "mapped at " + now.toString() + ", not painted";
                             return looksPainted (grab (now, scratch)); },
                         timeoutMs,
                         100)
            || gone)
            return fail();

        if (! takeFocus)
            return true;

        if (focusedWindow() != window)
            xdotool ({ "windowfocus", "--sync", window.toStdString() });

        state = "painted, but the focus stays on " + focusedWindow();
        return waitUntil ([&]
                          { return focusedWindow() == window; },
                          timeoutMs,
                          50)
                   ? true
                   : fail();
    }

    /** The visible window with this exact title, once it is ready for a click (waitUntilReady).
        A window can be destroyed and replaced by another of the same title right after it was
        first shown (the framework makes a window anew when its content or style changes), so
        one that goes away is looked up again by its title. */
    inline std::optional<juce::String> waitForReadyWindowTitled (const juce::String& title, const juce::File& scratch, int timeoutMs = 30000, juce::String* whyNot = nullptr)
    {
        const auto deadline = monotonicUs() + (juce::int64) timeoutMs * 1000;
        const auto left = [&]
        { return (int) juce::jmax ((juce::int64) 0, (deadline - monotonicUs()) / 1000); };

        if (whyNot != nullptr)
            *whyNot = "no visible window titled " + title;

        while (left() > 0)
        {
            const auto window = waitForWindow (title, left());

            if (! window.has_value())
                break;

            if (waitUntilReady (*window, scratch, true, left(), whyNot))
                return window;

            if (exists (*window))
                break;
        }

        return std::nullopt;
    }

    /** Moves the pointer and waits until the server has it there; the window under it, or
        nothing if it did not get there. */
    inline std::optional<juce::String> moveTo (juce::Point<int> p)
    {
        // No --sync on moves: xdotool can wait for ever for a move to a place the pointer already is.
        xdotool ({ "mousemove", number (p.x), number (p.y) });
        std::optional<juce::String> under;
        waitUntil ([&]
                   {
                       const auto v = shellValues (xdotool ({ "getmouselocation", "--shell" }));

                       if (v["X"].getIntValue() == p.x && v["Y"].getIntValue() == p.y)
                           under = v["WINDOW"];

                       return under.has_value(); },
                   5000,
                   20);
        return under;
    }

    /** Clicks a point of the screen with the left button, once, if the pointer is seen there over
        the window meant; false (and no click) otherwise. */
    inline bool clickOn (const juce::String& window, juce::Point<int> p)
    {
        // Something may lie over the window there for a moment (a tooltip, a menu on its way
        // out): the click waits until the pointer is seen over the window meant, and is made once.
        const auto over = waitUntil ([&]
                                     {
                                         const auto under = moveTo (p);
                                         return under.has_value() && *under == window; },
                                     3000,
                                     100);

        if (! over)
            return false;

        xdotool ({ "click", "1" });
        return true;
    }

    /** Clicks wherever the pointer lands: for the soak run, which clicks whatever is on top. */
    inline void click (juce::Point<int> p)
    {
        moveTo (p);
        xdotool ({ "click", "1" });
    }

    inline void key (const std::string& keyName) { xdotool ({ "key", keyName }); }

    /** Types text into the window that has the focus. */
    inline void type (const juce::String& text) { xdotool ({ "type", "--delay", "30", text.toStdString() }); }

    /** Presses at a point, moves down (or up) in two-pixel moves as a hand on a mouse does, and lets go. */
    inline void dragVertically (juce::Point<int> p, int dy)
    {
        moveTo (p);
        std::vector<std::string> arguments { "mousedown", "1" };
        const auto stepSize = dy < 0 ? -2 : 2;

        for (int moved = stepSize; std::abs (moved) <= std::abs (dy); moved += stepSize)
            for (const auto& word : { std::string ("mousemove"), number (p.x), number (p.y + moved), std::string ("sleep"), std::string ("0.02") })
                arguments.push_back (word);

        for (const auto& word : { "sleep", "0.1", "mouseup", "1" })
            arguments.push_back (word);

        xdotool (arguments);
    }

    /** Presses at one point, moves in steps to another and releases it there. */
    inline void drag (juce::Point<int> from, juce::Point<int> to)
    {
        moveTo (from);
        const auto middle = (from + to) / 2;
        xdotool ({ "mousedown", "1", "mousemove", number (middle.x), number (middle.y), "sleep", "0.1",
                   "mousemove", number (to.x), number (to.y), "sleep", "0.1", "mouseup", "1" });
    }

    inline juce::Rectangle<int> screenSize()
    {
        const auto words = juce::StringArray::fromTokens (xdotool ({ "getdisplaygeometry" }), " ", "");
        return { 0, 0, words[0].getIntValue(), words[1].getIntValue() };
    }

    /** A pop-up menu the window's process has just opened: waits for it and for it to be drawn,
        and then for the framework's guard to pass (a menu takes no item from a button release
        in its first 250 ms, so that the release of the click that opened it picks nothing). */
    inline std::optional<juce::String> waitForMenuOf (const juce::String& window, const juce::File& scratch, int timeoutMs = 10000)
    {
        std::optional<juce::String> menu;

        waitUntil ([&]
                   {
                       for (const auto& id : otherWindowsOf (window))
                           if (looksPainted (grab (geometry (id), scratch)))
                               menu = id;

                       return menu.has_value(); },
                   timeoutMs,
                   50);

        if (menu.has_value())
            sleepMs (300);

        return menu;
    }
} // namespace desktop
} // namespace kx7desktop

//==============================================================================
/** The shipped program under test, started with its own home folder, and the desktop it is on. */
class DesktopDriver final
{
public:
    explicit DesktopDriver (juce::File homeFolder) : home (std::move (homeFolder)) {}
    ~DesktopDriver() { stop(); }

    static bool hasDisplay() { return kx7desktop::desktop::hasDisplay(); }

    /** Runs a shell command and returns what it printed, trimmed. */
    static juce::String run (const juce::String& command) { return kx7desktop::shell (command); }

    /** Starts the program with HOME pointing at the test's folder and extra environment settings. */
    bool launch (const juce::String& binary, const juce::String& extraEnvironment = {})
    {
        stop();
        const auto command = "exec env HOME=" + home.getFullPathName().quoted() + " " + extraEnvironment + " " + binary.quoted();
        return app.start ({ "/bin/sh", "-c", command.toStdString() }, home.getChildFile ("program-output.txt"), home, true);
    }

    bool isRunning() { return app.isRunning(); }

    /** Whether the program still runs or how it ended, and the last lines it printed: what a
        failed wait for its window says about the program itself. */
    juce::String programReport()
    {
        const auto stands = app.isRunning() ? juce::String ("still running") : app.howItEnded();
        juce::StringArray lines;
        lines.addLines (home.getChildFile ("program-output.txt").loadFileAsString().trimEnd());
        lines.removeRange (0, lines.size() - 40);
        return stands + (lines.isEmpty() ? juce::String ("; it printed nothing") : "; the end of what it printed:\n" + lines.joinIntoString ("\n"));
    }

    bool waitForExit (int milliseconds) { return app.waitForExit (milliseconds); }
    int exitCode() const { return app.exitCode(); }
    void stop() { app.terminate (3000); }

    /** A scratch file for screen grabs. */
    juce::File scratch() const { return home.getChildFile ("grab.png"); }

    /** Waits for the window with this exact title and until it is ready for a click; what it
        was still waiting for, if it was not, is kept in lastWait. */
    std::optional<juce::String> waitForReadyWindow (const juce::String& title, int timeoutMs = 30000)
    {
        return kx7desktop::desktop::waitForReadyWindowTitled (title, scratch(), timeoutMs, &lastWait);
    }

    juce::String lastWait;

private:
    juce::File home;
    kx7desktop::Program app;
};
