/*
 * Runs kx7ctl as a separate process and hands its exit status and printed text to a test.
 * Kx7CtlProcess spawns the program in its constructor with output sent to two files, after which
 * the test polls it through waitForExit or waitForOutput. The destructor kills and collects a
 * child that has not been seen to end. For a single complete run, runKx7Ctl waits first and then
 * copies everything out, because the output files belong to the process object.
 */
#pragma once

#include "support/ScratchFolder.h"
#include "support/WaitUntil.h"

#include <juce_core/juce_core.h>

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

/** A folder of its own for one test, removed with everything in it afterwards. */
/**
    kx7ctl as a user runs it: its own process, with the simulated unit's hidapi-compatible library
    preloaded, the simulated units of one daemon folder, no display, and its standard output and
    error kept apart in files.
*/
class Kx7CtlProcess final
{
public:
    Kx7CtlProcess (const juce::StringArray& arguments, const juce::String& simFolder)
    {
        std::vector<std::string> words { KX7CTL_BINARY };

        for (const auto& argument : arguments)
            words.push_back (argument.toStdString());

        /* The caller's environment is copied without three variables. DISPLAY is dropped so that
           the child has no display; the other two are set below, and leaving the old ones in would
           give the child two entries of one name. */
        std::vector<std::string> environment;

        for (auto** variable = environ; *variable != nullptr; ++variable)
        {
            const juce::String entry (*variable);

            if (! entry.startsWith ("DISPLAY=") && ! entry.startsWith ("LD_PRELOAD=") && ! entry.startsWith ("KX7_SIM_DIR="))
                environment.push_back (*variable);
        }

        environment.push_back ("LD_PRELOAD=" KX7_SIM_PRELOAD);
        environment.push_back ("KX7_SIM_DIR=" + simFolder.toStdString());

        /* These actions run in the child, before the program starts. Reading standard input from
           /dev/null means that the program meets end of file at once instead of waiting for the
           terminal. */
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen (&actions, 1, outFile().getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_addopen (&actions, 2, errFile().getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

        /* The pointers lead into the strings of words and environment, so neither vector may
           change until posix_spawn has returned. */
        const auto argv = pointersTo (words);
        const auto envp = pointersTo (environment);
        /* posix_spawn returns an error number rather than -1, and 0 means success. The pid may be
           used only in that case. */
        started = posix_spawn (&pid, words.front().c_str(), &actions, nullptr, argv.data(), envp.data()) == 0;
        posix_spawn_file_actions_destroy (&actions);
    }

    ~Kx7CtlProcess()
    {
        /* Until the child has been collected its pid cannot be given to another process, so the
           kill reaches the right one. After waitForExit has collected it, that no longer holds and
           nothing may be sent. */
        if (started && ! exited)
        {
            ::kill (pid, SIGKILL);
            ::waitpid (pid, nullptr, 0);
        }
    }

    /** The exit status once the program ends, or -1 if it is still running after the time given. */
    int waitForExit (int timeoutMs = 20000)
    {
        if (! started)
            return -1;

        /* waitpid hands out a status once, so exited and exitCode keep it. A later call skips
           waitpid and gives the same answer again. */
        const auto ended = waitUntil ([&]
                                      {
                                          int status = 0;

                                          if (! exited && ::waitpid (pid, &status, WNOHANG) == pid)
                                          {
                                              exited = true;
                                              /* An end by signal is reported as the shell does it:
                                                 SIGKILL, number 9, gives 137. */
                                              exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
                                          }

                                          return exited; },
                                      timeoutMs,
                                      2);

        /* Real statuses are never negative, so -1 cannot be mistaken for one. */
        return ended ? exitCode : -1;
    }

    /** Waits until standard output satisfies the condition; true if it did in time. */
    bool waitForOutput (const std::function<bool (const juce::String&)>& condition, int timeoutMs = 10000)
    {
        /* The whole file is read again at each poll, so output printed before this call counts
           too. */
        return waitUntil ([&]
                          { return condition (out()); },
                          timeoutMs,
                          2);
    }

    /* Needs a process that started and has not been collected. Before a start pid is 0, and kill
       with 0 signals the caller's whole process group. */
    void sendSignal (int signalNumber) { ::kill (pid, signalNumber); }

    juce::String out() const { return outFile().loadFileAsString(); }
    juce::String err() const { return errFile().loadFileAsString(); }
    juce::StringArray outLines() const { return linesOf (out()); }
    juce::StringArray errLines() const { return linesOf (err()); }

    bool started = false;

private:
    static std::vector<char*> pointersTo (std::vector<std::string>& strings)
    {
        std::vector<char*> pointers;

        for (auto& s : strings)
            pointers.push_back (s.data());

        /* argv and envp have no length; a null pointer marks their end. */
        pointers.push_back (nullptr);
        return pointers;
    }

    static juce::StringArray linesOf (const juce::String& text)
    {
        auto lines = juce::StringArray::fromLines (text);
        /* With false, only truly empty lines are dropped. Lines holding just blanks stay and are
           counted. */
        lines.removeEmptyStrings (false);
        return lines;
    }

    juce::File outFile() const { return outputFolder.folder.getChildFile ("stdout"); }
    juce::File errFile() const { return outputFolder.folder.getChildFile ("stderr"); }

    ScratchFolder outputFolder;
    pid_t pid = 0;
    bool exited = false;
    int exitCode = -1;
};

/** One finished run of kx7ctl. */
struct Kx7CtlRun
{
    int exitCode = -1;
    juce::String out, err;
    juce::StringArray outLines, errLines;
};

inline Kx7CtlRun runKx7Ctl (const juce::StringArray& arguments, const juce::String& simFolder)
{
    Kx7CtlProcess process (arguments, simFolder);
    Kx7CtlRun run;
    /* Waiting comes before reading, so that the files are complete. A program that outlives the
       time limit gives -1 and is killed when process is destroyed. */
    run.exitCode = process.waitForExit();
    run.out = process.out();
    run.err = process.err();
    run.outLines = process.outLines();
    run.errLines = process.errLines();
    return run;
}
