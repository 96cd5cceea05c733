#pragma once

// Starting kx7-sim as a separate process, as a person or a script does, and waiting for it.

#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

inline std::string readFile (const std::string& path)
{
    std::ifstream in (path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

/** Starts kx7-sim with these arguments; output goes to files named after outputStem. */
inline pid_t spawnTool (const std::vector<std::string>& args, const std::string& outputStem)
{
    std::vector<char*> argv { const_cast<char*> (KX7_SIM_TOOL) };

    for (auto& a : args)
        argv.push_back (const_cast<char*> (a.c_str()));

    argv.push_back (nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init (&actions);
    posix_spawn_file_actions_addopen (&actions, 1, (outputStem + ".out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen (&actions, 2, (outputStem + ".err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

    pid_t pid = -1;

    if (posix_spawn (&pid, KX7_SIM_TOOL, &actions, nullptr, argv.data(), environ) != 0)
        pid = -1;

    posix_spawn_file_actions_destroy (&actions);
    return pid;
}

inline constexpr int stillRunning = -1;
inline constexpr int alreadyReaped = -2;

/** Waits for a child to exit: its exit code, stillRunning after timeoutMs, or alreadyReaped. */
inline int waitForExit (pid_t pid, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    for (;;)
    {
        int status = 0;
        const auto reaped = ::waitpid (pid, &status, WNOHANG);

        if (reaped == pid)
            return WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);

        if (reaped < 0)
            return alreadyReaped;

        if (std::chrono::steady_clock::now() > deadline)
            return stillRunning;

        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
}

/** Waits until every thread of a process has stopped (a SIGSTOP takes effect a moment after
    kill returns). */
inline bool waitUntilStopped (pid_t pid, int timeoutMs = 5000)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
    const auto tasks = std::filesystem::path ("/proc") / std::to_string (pid) / "task";

    while (std::chrono::steady_clock::now() < deadline)
    {
        bool allStopped = true;
        std::error_code error;

        for (const auto& task : std::filesystem::directory_iterator (tasks, error))
        {
            // The state is the first letter after the command name's closing parenthesis.
            const auto stat = readFile ((task.path() / "stat").string());
            const auto close = stat.rfind (')');
            allStopped = allStopped && close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'T';
        }

        if (! error && allStopped)
            return true;

        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    return false;
}

struct ToolResult
{
    int exitCode = -1;
    std::string out, err;
};

/** Runs kx7-sim to the end; its output goes through files named after outputStem. */
inline ToolResult runTool (const std::vector<std::string>& args, const std::string& outputStem)
{
    const pid_t pid = spawnTool (args, outputStem);
    ToolResult result;

    if (pid < 0)
        return result;

    result.exitCode = waitForExit (pid, 30000);
    result.out = readFile (outputStem + ".out");
    result.err = readFile (outputStem + ".err");
    return result;
}
