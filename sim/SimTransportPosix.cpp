/*
 * Carries the byte stream between clients and the daemon over a Unix-domain socket whose path is
 * derived from the directory. A client connects without blocking, then gets a blocking descriptor,
 * which the send and receive loops rely on. Calls interrupted by a signal are retried there, and
 * other errors come back as return values.
 */
#include "SimProtocol.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace kx7sim
{

std::string socketPathFor (const std::string& directory)
{
    if (directory.empty())
        return {};

    auto path = directory + (directory.back() == '/' ? "" : "/") + socketFileName;

    // Equal length is refused too, because the terminating NUL needs a byte: connectToDaemon()
    // copies size() + 1 bytes into sun_path.
    if (path.size() >= sizeof (sockaddr_un::sun_path))
        return {};

    return path;
}

SocketHandle connectToDaemon (const std::string& directory)
{
    const auto path = socketPathFor (directory);

    if (path.empty())
        return invalidSocket;

    const int fd = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);

    if (fd < 0)
        return invalidSocket;

    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    std::memcpy (address.sun_path, path.c_str(), path.size() + 1);

    // Non-blocking, so a daemon whose backlog is full makes us fail instead of hang.
    if (::connect (fd, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0)
    {
        ::close (fd);
        return invalidSocket;
    }

    // Left non-blocking, sendAll() would take a full send buffer (EAGAIN) for a lost peer and
    // receiveSome() would spin.
    const int flags = ::fcntl (fd, F_GETFL);
    ::fcntl (fd, F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

bool sendAll (SocketHandle s, const char* data, size_t size)
{
    size_t sent = 0;

    while (sent < size)
    {
        const auto n = ::send ((int) s, data + sent, size - sent, MSG_NOSIGNAL);

        if (n < 0 && errno == EINTR)
            continue;

        if (n <= 0)
            return false;

        sent += (size_t) n;
    }

    return true;
}

int waitUntilReadable (SocketHandle s, int timeoutMs)
{
    const auto deadline = nowMicros() + (int64_t) timeoutMs * 1000;
    int waitMs = timeoutMs;

    for (;;)
    {
        pollfd p { (int) s, POLLIN, 0 };
        const int ready = ::poll (&p, 1, waitMs);

        if (ready >= 0 || errno != EINTR)
            return ready > 0 ? 1 : ready;

        // Rounds up, so the wait does not end early: 1500 us left gives 2 ms. Past the deadline it
        // is 0, one last check; a negative timeout stays unlimited.
        if (timeoutMs >= 0)
            waitMs = (int) std::max<int64_t> (0, (deadline - nowMicros() + 999) / 1000);
    }
}

long receiveSome (SocketHandle s, char* buffer, size_t size)
{
    for (;;)
    {
        const auto n = ::recv ((int) s, buffer, size, 0);

        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;

        return (long) n;
    }
}

bool peerHasClosed (SocketHandle s)
{
    // A hang-up counts even while received bytes are still unread.
    pollfd p { (int) s, POLLRDHUP, 0 };
    return ::poll (&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

void shutdownSocket (SocketHandle s) noexcept
{
    ::shutdown ((int) s, SHUT_RDWR);
}

void closeSocket (SocketHandle s) noexcept
{
    ::close ((int) s);
}

} // namespace kx7sim
