#include "ExclusivePort.h"

#include <winsock2.h>

namespace remote
{
bool makePortExclusive (int socketHandle)
{
    // Windows lets a socket that asks for address reuse bind a port another socket holds, and
    // refuses SO_EXCLUSIVEADDRUSE while reuse is on: reuse goes first, then the port is asked
    // for alone, which also keeps a later socket that asks for reuse off it.
    const auto socket = (SOCKET) socketHandle;
    const BOOL off = FALSE, on = TRUE;
    return setsockopt (socket, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*> (&off), sizeof (off)) == 0
           && setsockopt (socket, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*> (&on), sizeof (on)) == 0;
}
} // namespace remote
