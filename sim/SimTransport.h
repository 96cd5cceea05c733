#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

/*
    The stream sockets between the daemon and its clients, one implementation per platform:
    SimTransportPosix.cpp (a Unix-domain socket in the daemon's directory) and
    SimTransportWindows.cpp (Winsock, to the daemon's loopback TCP port named in the same
    directory). The build picks one; everything above speaks lines over these calls.
*/
namespace kx7sim
{

/** A connected socket: a file descriptor on POSIX, a SOCKET on Windows. */
using SocketHandle = std::intptr_t;
constexpr SocketHandle invalidSocket = -1;

/** Connects to the daemon serving this directory; invalidSocket if none answers. Never blocks for long. */
SocketHandle connectToDaemon (const std::string& directory);

/** Sends every byte; false once the peer has gone. Never raises SIGPIPE. */
bool sendAll (SocketHandle, const char* data, size_t size);

/** Waits until there is something to read (timeoutMs < 0: no limit): 1 ready, 0 timed out, -1 failed. */
int waitUntilReadable (SocketHandle, int timeoutMs);

/** The bytes received (waiting for at least one), 0 at the end of the stream, -1 on an error. */
long receiveSome (SocketHandle, char* buffer, size_t size);

/** Whether the peer has closed its end, checked without waiting. */
bool peerHasClosed (SocketHandle);

/** Ends both directions, waking a thread blocked on the socket. */
void shutdownSocket (SocketHandle) noexcept;

void closeSocket (SocketHandle) noexcept;

} // namespace kx7sim
