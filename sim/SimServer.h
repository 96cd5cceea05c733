#pragma once

#include "SimBus.h"

#include <atomic>
#include <condition_variable>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace kx7sim
{

class LineChannel;

/**
    The daemon's socket server: serves a SimBus at <directory>/control.sock, and on a loopback TCP
    port named with its key in <directory>/control.port, one thread per connection. A connection is either a run of control requests, or, after "open", one hidapi
    handle, or, after "attach", the reading side of a handle opened on another connection, so that
    a read can wait there while the opener's connection writes.
*/
class SimServer final
{
public:
    SimServer (SimBus& bus, std::string directory);
    ~SimServer();

    SimServer (const SimServer&) = delete;
    SimServer& operator= (const SimServer&) = delete;

    /** Creates the directory if needed, binds both sockets, writes the port file and starts accepting. */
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

    std::mutex shutdownLock;
    std::condition_variable shutdownRequested;
    bool isShutdownRequested = false;
    bool isRunning = false;
};

} // namespace kx7sim
