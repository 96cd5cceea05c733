#include "SimNodes.h"

#include <atomic>
#include <process.h>

// On Windows a unit's lock is a named kernel object made from the unit's path, so a bus in this
// process needs paths of its own, not files: the Windows programs reach the simulated units of
// the Linux daemon, whose nodes the daemon makes.
namespace kx7sim::nodes
{
std::string makePrivateFolder()
{
    static std::atomic<int> buses { 0 };
    return "kx7-sim-nodes-" + std::to_string (::_getpid()) + "-" + std::to_string (++buses);
}

void make (const std::string&) {}
void remove (const std::string&) {}
void removeFolder (const std::string&) {}
} // namespace kx7sim::nodes
