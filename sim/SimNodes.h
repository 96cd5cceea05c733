#pragma once

#include <string>

/*
    The files that stand for the simulated units' device nodes: every program that opens a unit
    takes its lock on the unit's node, as on a real /dev/hidrawN. How they are made is the
    system's part: SimNodesPosix.cpp or SimNodesWindows.cpp, chosen by the build.
*/
namespace kx7sim::nodes
{
/** A folder of this process's own for a bus's nodes, or empty if none could be made. */
std::string makePrivateFolder();

/** Makes the node at path, which any user who reaches the folder may open for writing. */
void make (const std::string& path);

void remove (const std::string& path);
void removeFolder (const std::string& folder);
} // namespace kx7sim::nodes
