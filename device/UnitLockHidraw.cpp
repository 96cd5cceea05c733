/*
    The lock between programs on Linux: an flock on the unit's hidraw device node (/dev/hidrawN),
    the path the HID library enumerates the unit under. It needs hidraw's nodes, so it is
    Linux's, not every POSIX system's.
*/

#include "UnitLock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kx7
{
struct UnitLock::SystemLock
{
    int fd = -1;
};

void UnitLock::SystemLockRelease::operator() (SystemLock* systemLock) const
{
    // Closing the descriptor lets go of the lock; the node is the unit's, and stays.
    ::close (systemLock->fd);
    delete systemLock;
}

UnitLock::SystemHold UnitLock::lockAgainstOtherPrograms (const juce::String& unitPath, Outcome& outcome)
{
    // The unit's device node (hidraw's /dev/hidrawN) holds the lock: an flock there is seen by
    // every program that opens the node, whoever runs it, and only root can remove or replace the
    // node, so nobody can slip a second one in beside a held lock. Opened for writing, as the
    // holder will write: one who may only read cannot keep the unit from its users. A path that
    // is there but cannot be opened so, or is not a device node or plain file, counts as held
    // by someone else; there is no other place to fall back to.
    const auto fd = ::open (unitPath.toRawUTF8(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);

    if (fd < 0)
    {
        outcome = (errno == ENOENT || errno == ENOTDIR || unitPath.isEmpty()) ? Outcome::missing : Outcome::unusable;
        return {};
    }

    struct stat status = {};

    if (::fstat (fd, &status) != 0 || ! (S_ISCHR (status.st_mode) || S_ISREG (status.st_mode)))
    {
        ::close (fd);
        outcome = Outcome::unusable;
        return {};
    }

    if (::flock (fd, LOCK_EX | LOCK_NB) != 0)
    {
        outcome = errno == EWOULDBLOCK ? Outcome::heldByAnotherProgram : Outcome::unusable;
        ::close (fd);
        return {};
    }

    return SystemHold (new SystemLock { fd });
}
} // namespace kx7
