#pragma once

#include "SimBus.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace kx7sim
{

class LineChannel;

/** How many loopback connections may wait for their key at once, and for how long each may. */
struct KeyWaitLimits
{
    size_t maxWaiting = 8;
    int deadlineMs = 5000;
};

/**
    The daemon's socket server: serves a SimBus at <directory>/control.sock, and on a loopback TCP
    port named with its key in <directory>/control.port, one thread per connection. A connection is either a run of control requests, or, after "open", one hidapi
    handle, or, after "attach", the reading side of a handle opened on another connection, so that
    a read can wait there while the opener's connection writes.

    Anyone on the machine can reach the loopback port, so what a connection there costs before it
    has given its key is bounded: at most keyWait.maxWaiting wait at once (a new one ends the
    oldest waiting one), and each waits at most keyWait.deadlineMs.
*/
class SimServer final
{
public:
    SimServer (SimBus& bus, std::string directory, KeyWaitLimits keyWait = {});
    ~SimServer();

    SimServer (const SimServer&) = delete;
    SimServer& operator= (const SimServer&) = delete;

    /**
        Creates the directory if needed, binds both sockets, writes the port file and starts
        accepting. An existing directory must belong to this user and be closed to other users'
        writes, or anyone could put a socket or port file of their own there; else it fails.
    */
    Status start();

    /** Blocks until a client sends "shutdown" or requestShutdown() is called. */
    void waitForShutdownRequest();
    void requestShutdown();

    /** Stops accepting, wakes and ends every connection and removes the socket and the port file. Idempotent. */
    void stop();

    const std::string& getSocketPath() const noexcept { return socketPath; }
    const std::string& getPortFilePath() const noexcept { return portFilePath; }

private:
    struct Connection;

    Status listenOnLoopback();
    void acceptLoop();
    void admit (Connection&);
    void serve (Connection&);
    bool hasGivenKey (Connection&);
    bool respond (Connection&, const std::vector<std::string>& words);
    void reapFinishedConnections();

    SimBus& bus;
    std::string directory, socketPath, portFilePath;
    int listener = -1;
    int loopbackListener = -1;
    std::string connectionKey; // what a loopback connection must say first
    int wakePipe[2] = { -1, -1 };
    std::thread acceptThread;

    std::mutex connectionsLock;
    std::list<std::unique_ptr<Connection>> connections;

    // Loopback connections that have not yet given the key, oldest first. A lock of its own:
    // stop() joins the connections' threads while it holds connectionsLock.
    const KeyWaitLimits keyWait;
    std::mutex awaitingKeyLock;
    std::deque<Connection*> awaitingKey;

    std::mutex shutdownLock;
    std::condition_variable shutdownRequested;
    bool isShutdownRequested = false;
    bool isRunning = false;
};

} // namespace kx7sim
