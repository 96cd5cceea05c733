/*
 * Turns address reuse off on a socket and reports whether that succeeded.
 */
#include "ExclusivePort.h"

#include <sys/socket.h>

namespace remote
{
bool makePortExclusive (int socketHandle)
{
    const int off = 0;
    return setsockopt (socketHandle, SOL_SOCKET, SO_REUSEADDR, &off, sizeof (off)) == 0;
}
} // namespace remote
