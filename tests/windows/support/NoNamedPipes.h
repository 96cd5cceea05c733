#pragma once

#include <cerrno>

// Windows has no named pipes in the file system: the case that makes one is left out of the
// Windows run by name (tests/windows/CMakeLists.txt), and this lets its file compile.
inline int mkfifo (const char*, int)
{
    errno = ENOSYS;
    return -1;
}
