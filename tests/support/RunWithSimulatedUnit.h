#pragma once

#include <cstdlib>
#include <string>
#include <unistd.h>

/** For a program whose every process must call the simulated unit's hidapi: on its first run it
    starts itself again in place (execv, so it keeps its process ID) with KX7_SIM_PRELOAD in
    LD_PRELOAD, a daemon folder of its own made from folderPattern (a mkdtemp pattern) in
    KX7_SIM_DIR and, if asked, a wire journal in that folder. Returns true in the run that has
    them; false only if the first run could not start the second. */
inline bool runWithSimulatedUnit (char** argv, const char* folderPattern, bool withWireJournal = false)
{
    if (std::getenv ("KX7_SIM_PRELOADED_RUN") != nullptr)
        return true;

    std::string folder = folderPattern;

    if (::mkdtemp (folder.data()) == nullptr)
        return false;

    ::setenv ("KX7_SIM_DIR", folder.c_str(), 1);

    if (withWireJournal)
        ::setenv ("KX7_WIRE_JOURNAL", (folder + "/journal").c_str(), 1);

    ::setenv ("LD_PRELOAD", KX7_SIM_PRELOAD, 1);
    ::setenv ("KX7_SIM_PRELOADED_RUN", "1", 1);
    ::execv ("/proc/self/exe", argv);
    return false;
}
