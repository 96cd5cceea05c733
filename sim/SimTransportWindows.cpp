/*
    Windows has no Unix-domain sockets that Wine can share with a Linux daemon, so here the
    daemon is reached on its loopback TCP port: the port and the key a connection must give
    first are in <directory>/control.port, which only the daemon's user can read.

    $KX7_SIM_DIR may be a Windows path, or, under Wine, the Linux path the daemon was given
    (/tmp/kx7): Wine's own kernel32 turns that into the path Windows programs see (Z:\tmp\kx7),
    so one export of the variable serves the Linux and the Windows programs alike.
*/

#include "SimProtocol.h"

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>

namespace kx7sim
{
namespace
{
    constexpr int connectTimeoutMs = 1000;

    bool startWinsock()
    {
        static const bool started = []
        {
            WSADATA data;
            return ::WSAStartup (MAKEWORD (2, 2), &data) == 0;
        }();

        return started;
    }

    SOCKET native (SocketHandle s) { return (SOCKET) s; }

    HANDLE openForReading (const std::string& path)
    {
        constexpr DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

        // A Linux path only means something under Wine, which can translate it.
        if (! path.empty() && path[0] == '/')
        {
            using ToDosPath = WCHAR*(CDECL*) (const char*);
            const auto toDosPath = reinterpret_cast<ToDosPath> (
                reinterpret_cast<void*> (::GetProcAddress (::GetModuleHandleW (L"kernel32.dll"), "wine_get_dos_file_name")));

            if (toDosPath != nullptr)
            {
                if (WCHAR* dosPath = toDosPath (path.c_str()))
                {
                    const auto file = ::CreateFileW (dosPath, GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
                    ::HeapFree (::GetProcessHeap(), 0, dosPath);
                    return file;
                }
            }
        }

        return ::CreateFileA (path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr);
    }

    std::optional<LoopbackEndpoint> readPortFile (const std::string& directory)
    {
        const auto path = portFilePathFor (directory);

        if (path.empty())
            return std::nullopt;

        const auto file = openForReading (path);

        if (file == INVALID_HANDLE_VALUE)
            return std::nullopt;

        char text[256];
        DWORD length = 0;
        const bool read = ::ReadFile (file, text, sizeof (text), &length, nullptr) != 0;
        ::CloseHandle (file);

        if (! read)
            return std::nullopt;

        return parsePortFile (std::string (text, length));
    }

    /** Connects without waiting longer than connectTimeoutMs for a daemon whose backlog is full. */
    bool connectWithin (SOCKET s, const sockaddr_in& address)
    {
        u_long nonBlocking = 1;
        ::ioctlsocket (s, FIONBIO, &nonBlocking);

        if (::connect (s, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0)
        {
            if (::WSAGetLastError() != WSAEWOULDBLOCK)
                return false;

            fd_set writable, failed;
            FD_ZERO (&writable);
            FD_ZERO (&failed);
            FD_SET (s, &writable);
            FD_SET (s, &failed);
            timeval timeout { connectTimeoutMs / 1000, (connectTimeoutMs % 1000) * 1000 };

            if (::select (0, nullptr, &writable, &failed, &timeout) != 1 || ! FD_ISSET (s, &writable))
                return false;
        }

        nonBlocking = 0;
        return ::ioctlsocket (s, FIONBIO, &nonBlocking) == 0;
    }
} // namespace

SocketHandle connectToDaemon (const std::string& directory)
{
    const auto endpoint = readPortFile (directory);

    if (! endpoint || ! startWinsock())
        return invalidSocket;

    const SOCKET s = ::WSASocketW (AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);

    if (s == INVALID_SOCKET)
        return invalidSocket;

    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    address.sin_port = htons (endpoint->port);

    if (! connectWithin (s, address))
    {
        ::closesocket (s);
        return invalidSocket;
    }

    // A request and its answer are one small segment each; Nagle would hold them back.
    const BOOL noDelay = TRUE;
    ::setsockopt (s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*> (&noDelay), sizeof (noDelay));

    // The daemon serves a loopback connection only once it has its key. The answer is read here
    // with a channel of its own, which hands the socket back: nothing more can follow the "ok"
    // before the next request.
    LineChannel greeting ((SocketHandle) s);

    if (! exchange (greeting, "hello " + endpoint->key, false, controlTimeoutMs).ok)
        return invalidSocket; // the channel closes the socket

    return greeting.release();
}

bool sendAll (SocketHandle s, const char* data, size_t size)
{
    size_t sent = 0;

    while (sent < size)
    {
        const int n = ::send (native (s), data + sent, (int) std::min<size_t> (size - sent, 1 << 20), 0);

        if (n == SOCKET_ERROR && ::WSAGetLastError() == WSAEINTR)
            continue;

        if (n <= 0)
            return false;

        sent += (size_t) n;
    }

    return true;
}

int waitUntilReadable (SocketHandle s, int timeoutMs)
{
    fd_set readable;
    FD_ZERO (&readable);
    FD_SET (native (s), &readable);
    timeval timeout { timeoutMs / 1000, (timeoutMs % 1000) * 1000 };
    const int ready = ::select (0, &readable, nullptr, nullptr, timeoutMs < 0 ? nullptr : &timeout);
    return ready == SOCKET_ERROR ? -1 : (ready > 0 ? 1 : 0);
}

long receiveSome (SocketHandle s, char* buffer, size_t size)
{
    for (;;)
    {
        const int n = ::recv (native (s), buffer, (int) std::min<size_t> (size, 1 << 20), 0);

        if (n == SOCKET_ERROR && ::WSAGetLastError() == WSAEINTR)
            continue;

        return n == SOCKET_ERROR ? -1 : n;
    }
}

bool peerHasClosed (SocketHandle s)
{
    // Windows has no hang-up event to poll for: a socket that is readable but yields no byte
    // to peek at has reached the end of its stream.
    if (waitUntilReadable (s, 0) <= 0)
        return false;

    char byte = 0;
    return ::recv (native (s), &byte, 1, MSG_PEEK) <= 0;
}

void shutdownSocket (SocketHandle s) noexcept
{
    ::shutdown (native (s), SD_BOTH);
}

void closeSocket (SocketHandle s) noexcept
{
    ::closesocket (native (s));
}

} // namespace kx7sim
