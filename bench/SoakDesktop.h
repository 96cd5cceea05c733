#pragma once

// The soak run's hands: the programs it starts and the commands it runs (xdotool, import,
// kx7-sim), from several threads at once while another thread keeps opening files.
//
// The framework's ChildProcess closes its pipe twice (fclose and then close on the same
// descriptor), which in a threaded program closes whatever file another thread has just opened
// under that number; so everything here forks and execs by itself, with each descriptor closed
// once.

#include "SimUnit.h"

#include <juce_graphics/juce_graphics.h>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kx7soak
{
/** The clock of the journal and of the units' logs. */
inline juce::int64 monotonicUs() { return kx7sim::nowMicros(); }

inline void sleepMs (int ms)
{
    std::this_thread::sleep_for (std::chrono::milliseconds (juce::jmax (0, ms)));
}

//==============================================================================
/** Every long-running program the run starts, so that any way out (a signal, the watchdog)
    can end them; a fixed table of atomics, safe to read in a signal handler. */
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
    /** In a freshly forked child: stdin from /dev/null, stdout and stderr to outFd (or /dev/null),
        nothing else open, then the program. Never returns. */
    [[noreturn]] inline void execInChild (const std::vector<std::string>& arguments, int outFd, const char* folder)
    {
        const auto devNull = open ("/dev/null", O_RDWR);

        if (devNull < 0 || (folder != nullptr && chdir (folder) != 0))
            _exit (127);

        dup2 (devNull, 0);
        dup2 (outFd >= 0 ? outFd : devNull, 1);
        dup2 (outFd >= 0 ? outFd : devNull, 2);

        for (int fd = 3; fd < 1024; ++fd)
            close (fd);

        std::vector<char*> argv;

        for (const auto& a : arguments)
            argv.push_back (const_cast<char*> (a.c_str()));

        argv.push_back (nullptr);
        execvp (argv[0], argv.data());
        _exit (127);
    }
} // namespace detail

/** Runs a program to its end and returns its exit status (-1 if it could not run, was killed,
    or outlived the timeout and was killed for it) and what it printed on stdout. */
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

    const auto child = fork();

    if (child < 0)
    {
        close (fds[0]);
        close (fds[1]);
        return {};
    }

    if (child == 0)
        detail::execInChild (arguments, fds[1], nullptr);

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
        const auto child = fork();

        if (child == 0)
        {
            if (dieWithParent)
                prctl (PR_SET_PDEATHSIG, SIGTERM);

            detail::execInChild (arguments, out, folderText.c_str());
        }

        close (out);

        if (child < 0)
            return false;

        pid = child;
        startedAtUs = monotonicUs();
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
/** The X display, through xdotool and ImageMagick's import, as a user's hand and eye. */
namespace desktop
{
    inline juce::String xdotool (std::vector<std::string> arguments)
    {
        arguments.insert (arguments.begin(), "xdotool");
        return runProgram (arguments, 20000).output.trim();
    }

    inline std::string number (int n) { return std::to_string (n); }

    inline void moveTo (juce::Point<int> p) { xdotool ({ "mousemove", number (p.x), number (p.y) }); }

    // No --sync on moves: xdotool can wait for ever for a move to a place the pointer already is.
    inline void click (juce::Point<int> p) { xdotool ({ "mousemove", number (p.x), number (p.y), "sleep", "0.1", "click", "1" }); }

    inline void key (const std::string& keyName) { xdotool ({ "key", keyName }); }

    /** Presses at a point, moves down (or up) in two-pixel moves as a hand on a mouse does, and lets go. */
    inline void dragVertically (juce::Point<int> p, int dy)
    {
        std::vector<std::string> arguments { "mousemove", number (p.x), number (p.y), "sleep", "0.1", "mousedown", "1" };
        const auto stepSize = dy < 0 ? -2 : 2;

        for (int moved = stepSize; std::abs (moved) <= std::abs (dy); moved += stepSize)
            for (const auto& word : { std::string ("mousemove"), number (p.x), number (p.y + moved), std::string ("sleep"), std::string ("0.02") })
                arguments.push_back (word);

        for (const auto& word : { "sleep", "0.1", "mouseup", "1" })
            arguments.push_back (word);

        xdotool (arguments);
    }

    /** The visible windows whose title is exactly this one. */
    inline juce::StringArray windowsTitled (const juce::String& title)
    {
        // xdotool takes a regular expression: every character of the title stands for itself.
        juce::String pattern = "^";

        for (const auto c : title)
            pattern << (juce::String (".^$*+?()[]{}|\\").containsChar (c) ? "\\" : "") << juce::String::charToString (c);

        auto ids = juce::StringArray::fromLines (xdotool ({ "search", "--onlyvisible", "--name", (pattern + "$").toStdString() }));
        ids.removeEmptyStrings();
        return ids;
    }

    inline std::optional<juce::String> waitForWindow (const juce::String& title, int timeoutMs)
    {
        const auto deadline = monotonicUs() + (juce::int64) timeoutMs * 1000;

        do
        {
            if (const auto ids = windowsTitled (title); ! ids.isEmpty())
                return ids[0];

            sleepMs (100);
        } while (monotonicUs() < deadline);

        return std::nullopt;
    }

    inline juce::Rectangle<int> geometry (const juce::String& window)
    {
        juce::Rectangle<int> area;

        for (const auto& line : juce::StringArray::fromLines (xdotool ({ "getwindowgeometry", "--shell", window.toStdString() })))
        {
            const auto key = line.upToFirstOccurrenceOf ("=", false, false);
            const auto value = line.fromFirstOccurrenceOf ("=", false, false).getIntValue();

            if (key == "X")
                area.setX (value);
            else if (key == "Y")
                area.setY (value);
            else if (key == "WIDTH")
                area.setWidth (value);
            else if (key == "HEIGHT")
                area.setHeight (value);
        }

        return area;
    }

    /** The visible windows of a process: its main window, and any menu, dialog or tooltip. */
    inline int countWindowsOf (pid_t pid)
    {
        auto ids = juce::StringArray::fromLines (xdotool ({ "search", "--onlyvisible", "--pid", std::to_string (pid) }));
        ids.removeEmptyStrings();
        return ids.size();
    }

    /** A picture of part of the screen. */
    inline juce::Image grab (juce::Rectangle<int> area, const juce::File& scratch)
    {
        runProgram ({ "import", "-window", "root", "-crop",
                      std::to_string (area.getWidth()) + "x" + std::to_string (area.getHeight()) + "+" + std::to_string (area.getX()) + "+" + std::to_string (area.getY()),
                      scratch.getFullPathName().toStdString() });
        return juce::ImageFileFormat::loadFrom (scratch);
    }
} // namespace desktop
} // namespace kx7soak
