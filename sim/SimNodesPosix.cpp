#include "SimNodes.h"

#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kx7sim::nodes
{
std::string makePrivateFolder()
{
    std::string pattern = "/tmp/kx7-sim-nodes-XXXXXX";
    return ::mkdtemp (pattern.data()) != nullptr ? pattern : std::string();
}

void make (const std::string& path)
{
    // Whoever may reach the daemon may open the unit, as the udev rule lets the user at the seat
    // open a real one; the folder around it decides who that is.
    const auto fd = ::open (path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);

    if (fd >= 0)
    {
        (void) ::fchmod (fd, 0666);
        ::close (fd);
    }
}

void remove (const std::string& path) { ::unlink (path.c_str()); }
void removeFolder (const std::string& folder) { ::rmdir (folder.c_str()); }
} // namespace kx7sim::nodes
