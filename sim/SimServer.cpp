/*
 * Runs the simulator daemon: it offers a SimBus to other programs over a Unix-domain socket and a
 * loopback TCP port. start prepares the folder, the listeners and the port file, then the
 * accepting thread, which gives each connection its own thread running serve. serve reads request
 * lines and passes them to respond, which calls the bus and sends the answer. connectionsLock
 * guards the list of connections, awaitingKeyLock the queue of those still owing the key; where
 * both are held, connectionsLock comes first. stop joins all these threads, so it must not run on
 * one of them.
 */
#include "SimServer.h"
#include "SimProtocol.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace kx7sim
{

// One client and the thread that serves it. It is destroyed by reapFinishedConnections or stop,
// after its thread has been joined, so that thread may use its reference to the end.
struct SimServer::Connection
{
    Connection (int fd, bool overLoopback)
        : channel (fd),
          mustGiveKey (overLoopback)
    {
    }

    LineChannel channel;
    // Anyone on this machine can reach the loopback port, so a connection there is served only
    // once it has given the key from the port file.
    const bool mustGiveKey;
    std::thread thread;
    // Set as the last act of serve; it tells the accepting thread that a join will not hold it up.
    std::atomic<bool> finished { false };
    // The bus handle this connection works on. A value above 0 means a device is open, which also
    // decides which commands respond accepts.
    int handle = -1;
    // Attached to a handle another connection opened, to read while that one writes: the handle
    // stays the opener's, and ends with it, not with this connection.
    bool readsOnly = false;
};

static bool makeDirectories (const std::string& path)
{
    // Creates the parents in turn: for "/a/b" first "/a", then, once find gives npos, the whole
    // path. The search starts at 1 so that a leading slash does not yield an empty first part.
    for (size_t slash = path.find ('/', 1);; slash = path.find ('/', slash + 1))
    {
        const auto part = path.substr (0, slash);

        // An existing entry of any kind passes here; whether the last one is a folder, and whose,
        // is left to checkFolderIsPrivate.
        if (! part.empty() && ::mkdir (part.c_str(), 0700) != 0 && errno != EEXIST)
            return false;

        if (slash == std::string::npos)
            return true;
    }
}

// Whoever may write to the folder could put a control.sock or control.port of their own there
// for our clients to find, or a node of their own; so it must be this user's and closed to the
// writes of others. A link there counts as well: its owner can point it elsewhere at any time.
static Status checkFolderIsPrivate (const std::string& path)
{
    struct stat link = {};
    struct stat folder = {};

    // lstat describes the name itself, stat what it leads to. For a plain folder both give the
    // same owner; for a link both owners have to be this user.
    if (::lstat (path.c_str(), &link) != 0 || ::stat (path.c_str(), &folder) != 0)
        return Status::failure ("cannot examine the directory '" + path + "': " + std::strerror (errno));

    if (! S_ISDIR (folder.st_mode))
        return Status::failure ("'" + path + "' is not a directory");

    const auto me = ::geteuid();

    for (const auto* owned : { &link, &folder })
        if (owned->st_uid != me)
            return Status::failure ("refusing the directory '" + path + "': it belongs to uid " + std::to_string (owned->st_uid)
                                    + ", not to this user (uid " + std::to_string (me) + "); give a directory of your own");

    // Mode 0775 has the group's write bit and is refused, 0755 passes. Others may read the folder,
    // since the port file carries its own 0600.
    if ((folder.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    {
        std::ostringstream mode;
        mode << std::oct << std::setw (4) << std::setfill ('0') << (folder.st_mode & 07777);
        return Status::failure ("refusing the directory '" + path + "': other users can write to it (mode " + mode.str()
                                + "); only its owner may (chmod go-w)");
    }

    return Status::success();
}

SimServer::SimServer (SimBus& b, std::string dir, KeyWaitLimits limits)
    : bus (b),
      directory (std::move (dir)),
      socketPath (socketPathFor (directory)),
      portFilePath (portFilePathFor (directory)),
      keyWait (limits)
{
}

SimServer::~SimServer()
{
    stop();
}

Status SimServer::start()
{
    if (isRunning)
        return Status::success();

    // This also covers nodeFolder.front() further down, which needs a directory that is not empty.
    if (socketPath.empty())
        return Status::failure ("the directory '" + directory + "' is empty or too long for a socket path");

    if (! makeDirectories (directory))
        return Status::failure ("cannot create the directory '" + directory + "': " + std::strerror (errno));

    if (auto status = checkFolderIsPrivate (directory); ! status)
        return status;

    // The units' node files sit beside the socket, where every program that reaches the daemon
    // finds them.
    auto nodeFolder = directory;

    // Made absolute because a relative path would be resolved against the working directory of
    // whichever program opens the node. If getcwd fails, the path stays as given.
    if (nodeFolder.front() != '/')
        if (char* here = ::getcwd (nullptr, 0))
        {
            nodeFolder = std::string (here) + "/" + nodeFolder;
            std::free (here);
        }

    if (auto status = bus.keepNodesIn (nodeFolder); ! status)
        return status;

    // Asked before the socket file is unlinked: taking it from a daemon that still runs would
    // leave that daemon alive but out of reach for new clients.
    if (const auto existing = connectToDaemon (directory); existing != invalidSocket)
    {
        closeSocket (existing);
        return Status::failure ("another simulator daemon is already serving " + socketPath);
    }

    ::unlink (socketPath.c_str()); // a stale socket left by a daemon that was killed

    listener = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);

    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // socketPathFor returns nothing for a path that is too long, so this one fits; the extra byte
    // is the terminating null.
    std::memcpy (address.sun_path, socketPath.c_str(), socketPath.size() + 1);

    if (listener < 0
        || ::bind (listener, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0
        || ::listen (listener, 64) != 0
        || ::pipe2 (wakePipe, O_CLOEXEC) != 0)
    {
        // Copied before close, which may overwrite errno.
        const std::string why = std::strerror (errno);

        if (listener >= 0)
            ::close (listener);

        listener = -1;
        return Status::failure ("cannot listen on " + socketPath + ": " + why);
    }

    // isRunning is still false, so stop would do nothing; what has been opened so far must be
    // undone here.
    if (auto status = listenOnLoopback(); ! status)
    {
        ::close (listener);
        ::close (wakePipe[0]);
        ::close (wakePipe[1]);
        listener = wakePipe[0] = wakePipe[1] = -1;
        ::unlink (socketPath.c_str());
        return status;
    }

    // Last of all, because the new thread and its connections read the listeners, the pipe and the
    // key without a lock.
    isRunning = true;
    acceptThread = std::thread ([this]
                                { acceptLoop(); });
    return Status::success();
}

Status SimServer::listenOnLoopback()
{
    loopbackListener = ::socket (AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);

    // 127.0.0.1 only, never a wider address: the port is for this machine's own programs.
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname writes the choice back into address, in
    // network byte order, hence the ntohs below.
    address.sin_port = 0;
    socklen_t length = sizeof (address);

    if (loopbackListener < 0
        || ::bind (loopbackListener, reinterpret_cast<sockaddr*> (&address), sizeof (address)) != 0
        || ::listen (loopbackListener, 64) != 0
        || ::getsockname (loopbackListener, reinterpret_cast<sockaddr*> (&address), &length) != 0)
    {
        const std::string why = std::strerror (errno);

        if (loopbackListener >= 0)
            ::close (loopbackListener);

        loopbackListener = -1;
        return Status::failure ("cannot listen on a loopback TCP port: " + why);
    }

    // Made anew at each start, so a key from an earlier run no longer opens a connection.
    connectionKey = makeConnectionKey();
    const auto contents = formatPortFile ({ ntohs (address.sin_port), connectionKey });

    // Written whole under another name and renamed, so a client never reads half a file; only
    // this user may read it, whatever the umask or the directory's own permissions.
    const auto temporary = portFilePath + ".new";
    ::unlink (temporary.c_str());
    // O_EXCL insists on a file created by this very call, which is why a leftover of that name is
    // unlinked first.
    const int fd = ::open (temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    bool written = fd >= 0 && ::fchmod (fd, 0600) == 0
                   && ::write (fd, contents.data(), contents.size()) == (ssize_t) contents.size();

    // close stands first in the condition so that it runs even when the write has failed.
    if (fd >= 0)
        written = ::close (fd) == 0 && written;

    if (! written || ::rename (temporary.c_str(), portFilePath.c_str()) != 0)
    {
        const std::string why = std::strerror (errno);
        ::unlink (temporary.c_str());
        ::close (loopbackListener);
        loopbackListener = -1;
        return Status::failure ("cannot write " + portFilePath + ": " + why);
    }

    return Status::success();
}

void SimServer::waitForShutdownRequest()
{
    std::unique_lock<std::mutex> lock (shutdownLock);
    // Waits for the flag and not merely the notification, so a request made before this call is
    // not lost and a spurious wakeup goes back to waiting.
    shutdownRequested.wait (lock, [this]
                            { return isShutdownRequested; });
}

void SimServer::requestShutdown()
{
    std::lock_guard<std::mutex> lock (shutdownLock);
    isShutdownRequested = true;
    shutdownRequested.notify_all();
}

void SimServer::stop()
{
    // Makes the destructor's call harmless after an explicit stop, or when start never succeeded.
    if (! isRunning)
        return;

    isRunning = false;
    const char wake = 1;
    // The byte makes the pipe readable and so ends the poll in acceptLoop. After the join nothing
    // adds connections, so the list walked below is complete.
    [[maybe_unused]] auto written = ::write (wakePipe[1], &wake, 1);
    acceptThread.join();

    // Blocked reads wake with an error, and every connection sees end of stream.
    bus.shutdown();

    {
        // Held across the joins, so code that runs on a connection's thread must not take
        // connectionsLock, or both sides would wait forever.
        std::lock_guard<std::mutex> lock (connectionsLock);

        // All sockets are shut before the first join, so the threads wind down side by side.
        for (auto& c : connections)
            c->channel.shutdown();

        for (auto& c : connections)
            c->thread.join();

        connections.clear();
    }

    ::close (listener);
    ::close (loopbackListener);
    ::close (wakePipe[0]);
    ::close (wakePipe[1]);
    listener = loopbackListener = wakePipe[0] = wakePipe[1] = -1;
    ::unlink (socketPath.c_str());
    ::unlink (portFilePath.c_str());
    // Releases a thread in waitForShutdownRequest when the stop did not come from a client's
    // shutdown command.
    requestShutdown();
}

void SimServer::acceptLoop()
{
    for (;;)
    {
        pollfd fds[3] = { { listener, POLLIN, 0 }, { loopbackListener, POLLIN, 0 }, { wakePipe[0], POLLIN, 0 } };

        if (::poll (fds, 3, -1) < 0)
        {
            if (errno == EINTR)
                continue;

            return;
        }

        // Looked at before the listeners, so a stop is not delayed by clients still queuing.
        if (fds[2].revents != 0)
            return;

        // The pipe is quiet and poll had no timeout, so one of the listeners is ready; if not the
        // Unix socket, then the loopback port. When both are, the loopback client stays queued and
        // the next poll reports it again.
        const bool overLoopback = fds[0].revents == 0;
        const int fd = ::accept4 (overLoopback ? loopbackListener : listener, nullptr, nullptr, SOCK_CLOEXEC);

        if (fd < 0)
            continue;

        if (overLoopback)
        {
            // A request and its answer are one small segment each; Nagle would hold them back.
            const int noDelay = 1;
            ::setsockopt (fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof (noDelay));
        }

        // Comes before the lock below because it takes connectionsLock itself, and one thread
        // cannot lock a std::mutex twice. Finished connections are therefore kept until the next
        // client arrives.
        reapFinishedConnections();

        std::lock_guard<std::mutex> lock (connectionsLock);
        // Held by pointer so that its address stays the same as the list changes; its thread and
        // awaitingKey both refer to it.
        connections.push_back (std::make_unique<Connection> (fd, overLoopback));
        auto& c = *connections.back();

        // Queued before its thread starts, because hasGivenKey takes a missing entry to mean that
        // the connection was displaced.
        if (c.mustGiveKey)
            admit (c);

        c.thread = std::thread ([this, &c]
                                { serve (c); });
    }
}

void SimServer::admit (Connection& c)
{
    std::lock_guard<std::mutex> lock (awaitingKeyLock);

    // Ending the oldest rather than refusing the newest: a client with the key says it at once,
    // so connections that hold their place without it cannot keep that client out.
    while (! awaitingKey.empty() && awaitingKey.size() >= keyWait.maxWaiting)
    {
        // With maxWaiting 2 and A and B waiting, C shuts A and leaves B and C. A is only shut, not
        // destroyed, as its thread still uses it; that thread wakes, finds itself missing from the
        // queue and ends. The emptiness test above admits a newcomer even if maxWaiting is 0.
        awaitingKey.front()->channel.shutdown();
        awaitingKey.pop_front();
    }

    awaitingKey.push_back (&c);
}

void SimServer::reapFinishedConnections()
{
    std::lock_guard<std::mutex> lock (connectionsLock);

    for (auto it = connections.begin(); it != connections.end();)
    {
        if ((*it)->finished)
        {
            (*it)->thread.join();
            // Destroys the connection, whose channel closes the socket.
            it = connections.erase (it);
        }
        else
        {
            ++it;
        }
    }
}

bool SimServer::hasGivenKey (Connection& c)
{
    // Read without the lock, so admit can displace this connection meanwhile. The deadline covers
    // the whole line, so sending it byte by byte gains no time.
    const auto line = c.channel.readLine (keyWait.deadlineMs);

    {
        std::lock_guard<std::mutex> lock (awaitingKeyLock);
        const auto place = std::find (awaitingKey.begin(), awaitingKey.end(), &c);

        // Not there: a newer connection took its place and its socket is shut already.
        if (place == awaitingKey.end())
            return false;

        // Removed whether or not the key is right, so the queue keeps no pointer to a connection
        // that has ended.
        awaitingKey.erase (place);
    }

    // A timeout or a closed socket becomes empty text here, which fails the test below just as a
    // wrong key does.
    const auto words = splitWords (line.value_or (std::string()));

    if (words.size() == 2 && words[0] == "hello" && words[1] == connectionKey)
        return c.channel.sendLine ("ok");

    c.channel.sendLine ("error a loopback connection must first say hello with the key in " + std::string (portFileName));
    return false;
}

void SimServer::serve (Connection& c)
{
    if (! c.mustGiveKey || hasGivenKey (c))
    {
        // Waits without a time limit; the loop ends when the client closes, stop shuts the socket
        // or respond returns false.
        while (auto line = c.channel.readLine (-1))
        {
            const auto words = splitWords (*line);

            // Blank lines are skipped without a reply, so respond can rely on words[0].
            if (! words.empty() && ! respond (c, words))
                break;
        }
    }

    // Releases the device of a client that left without saying close. After a close the handle is
    // already -1, so it is not released twice.
    if (c.handle > 0 && ! c.readsOnly)
        bus.close (c.handle);

    // The peer sees the end now, not when the next connection reaps this one.
    c.channel.shutdown();
    c.finished = true;
}

//==============================================================================
namespace
{
    // One command's row. respond indexes words without checking their number because these limits
    // are enforced first. A new command needs a row and a branch in respond: one that matches no
    // branch would fall through to the code for close.
    struct Usage
    {
        const char* command;
        size_t minWords, maxWords;
        const char* text;
    };

    // Words counted with the command itself.
    const Usage usages[] = {
        { "ping", 1, 1, "ping" },
        { "list", 1, 1, "list" },
        { "shutdown", 1, 1, "shutdown" },
        { "plug", 2, 3, "plug SERIAL [PRODUCT_ID]" },
        { "unplug", 2, 2, "unplug SERIAL" },
        { "set-serial", 3, 3, "set-serial OLD NEW" },
        { "turn", 4, 4, "turn SERIAL INDEX STEP" },
        { "fail-writes", 3, 3, "fail-writes SERIAL COUNT" },
        { "fail-reads", 3, 3, "fail-reads SERIAL COUNT" },
        { "state-latency", 3, 3, "state-latency SERIAL MS|never" },
        { "inject", 3, 3, "inject SERIAL HEXBYTES" },
        { "state", 2, 2, "state SERIAL" },
        { "log", 2, 2, "log SERIAL" },
        { "clear-log", 2, 2, "clear-log SERIAL" },
        { "enumerate", 3, 3, "enumerate VENDOR_ID PRODUCT_ID" },
        { "open", 4, 4, "open VENDOR_ID PRODUCT_ID SERIAL|*" },
        { "open-path", 2, 2, "open-path PATH" },
        { "attach", 2, 2, "attach HANDLE" },
        { "write", 2, 2, "write HEXBYTES" },
        { "read", 3, 3, "read LENGTH MS" },
        { "close", 1, 1, "close" },
    };

    std::string linesReply (const std::vector<std::string>& lines)
    {
        // The count comes first so that exchange knows how many lines to read; an empty list is
        // "ok 0". The last line has no newline because sendLine adds it.
        std::string reply = "ok " + std::to_string (lines.size());

        for (auto& line : lines)
            reply += "\n" + line;

        return reply;
    }

    std::string statusReply (const Status& status)
    {
        return status.ok ? std::string ("ok") : "error " + status.message;
    }
} // namespace

// Carries out one request and returns whether the connection goes on: false after shutdown or
// close, when the client vanishes during a read, or when the reply cannot be sent. The word count
// and the connection's state are checked before any argument is decoded.
bool SimServer::respond (Connection& c, const std::vector<std::string>& words)
{
    const auto& command = words[0];
    const auto send = [&c] (const std::string& reply)
    { return c.channel.sendLine (reply); };

    const auto* usage = std::find_if (std::begin (usages), std::end (usages),
                                      [&command] (const Usage& u)
                                      { return command == u.command; });

    if (usage == std::end (usages))
        return send ("error unknown command '" + command + "'");

    if (words.size() < usage->minWords || words.size() > usage->maxWords)
        return send (std::string ("error usage: ") + usage->text);

    const bool isHandleCommand = command == "write" || command == "read" || command == "close";

    // A connection serves either control commands or one device. "list" with a device open
    // compares false with true, "read" without one true with false; both are refused.
    if (isHandleCommand != (c.handle > 0))
        return send (isHandleCommand ? "error no device is open on this connection"
                                     : "error this connection carries an open device");

    if (c.readsOnly && command != "read")
        return send ("error this connection only reads for handle " + std::to_string (c.handle));

    // Serial numbers and paths travel percent-encoded and must be ASCII: the library widens them
    // byte by byte for hidapi, so other bytes are refused here, before they reach the bus.
    std::string textError;
    const auto text = [&words, &textError] (size_t i, const std::string& what) -> std::optional<std::string>
    {
        auto decoded = decodeText (words[i]);

        if (decoded && isAscii (*decoded))
            return decoded;

        textError = decoded ? "error " + what + " '" + words[i] + "' is not ASCII"
                            : "error malformed " + what + " '" + words[i] + "'";
        return std::nullopt;
    };

    // Every control command names a unit first.
    std::string serial;

    // For a command not named here the first argument is decoded as a serial number, so a new
    // command that takes none must join this list.
    if (command != "ping" && command != "list" && command != "shutdown" && command != "enumerate"
        && command != "open" && command != "open-path" && command != "attach" && ! isHandleCommand)
    {
        auto decoded = text (1, "serial number");

        if (! decoded)
            return send (textError);

        serial = *decoded;
    }

    std::wstring openFailure;
    const auto openError = [&openFailure]
    { return "error " + narrow (openFailure).value_or ("the simulated unit failed"); };
    // The reason for this connection's own failed call, whatever another connection on its handle did since.
    const auto callError = [] (const std::wstring& why)
    { return "error " + narrow (why).value_or ("the simulated unit failed"); };

    const auto number = [&words] (size_t i, long minimum, long maximum)
    { return parseInteger (words[i], minimum, maximum); };
    const auto badArgument = [&send, &words] (size_t i, const std::string& what)
    {
        return send ("error '" + words[i] + "' is not " + what);
    };

    if (command == "ping")
        return send ("ok");

    if (command == "shutdown")
    {
        // Answered first, because stop may shut this socket as soon as the request is raised. Only
        // a flag is set here, since stop joins this very thread.
        send ("ok");
        requestShutdown();
        return false;
    }

    if (command == "list")
    {
        std::vector<std::string> lines;

        for (auto& unit : bus.units())
            lines.push_back (formatUnitSummary (unit));

        return send (linesReply (lines));
    }

    if (command == "plug")
    {
        std::optional<uint16_t> productId;

        // The assignment inside the condition makes a malformed ID an error, while an absent one
        // reaches the bus as an empty optional.
        if (words.size() == 3 && ! (productId = parseHex16 (words[2])))
            return badArgument (2, "a 16-bit hex product ID");

        return send (statusReply (bus.plug (serial, productId)));
    }

    if (command == "unplug")
        return send (statusReply (bus.unplug (serial)));

    if (command == "set-serial")
    {
        auto newSerial = text (2, "serial number");

        if (! newSerial)
            return send (textError);

        return send (statusReply (bus.setSerial (serial, *newSerial)));
    }

    if (command == "turn")
    {
        auto index = number (2, 0, wire::numParameters - 1);
        auto step = number (3, 0, wire::lastStep);

        if (! index)
            return badArgument (2, "a control index (0 to " + std::to_string (wire::numParameters - 1) + ")");

        if (! step)
            return badArgument (3, "a step (0 to " + std::to_string (wire::lastStep) + ")");

        return send (statusReply (bus.turn (serial, (int) *index, (int) *step)));
    }

    if (command == "fail-writes" || command == "fail-reads")
    {
        // The upper limit makes the cast to int below exact.
        auto count = number (2, 0, INT_MAX);

        if (! count)
            return badArgument (2, "a count (0 or more)");

        return send (statusReply (command == "fail-writes" ? bus.failWrites (serial, (int) *count)
                                                           : bus.failReads (serial, (int) *count)));
    }

    if (command == "state-latency")
    {
        // "never" becomes -1, the negative latency that formatState prints as "never". A typed -1
        // is refused, since numbers start at 0.
        auto ms = words[2] == "never" ? std::optional<long> (-1) : number (2, 0, 3600 * 1000);

        if (! ms)
            return badArgument (2, "a latency in milliseconds (0 to 3600000) or 'never'");

        return send (statusReply (bus.setStateLatency (serial, (int) *ms)));
    }

    if (command == "inject")
    {
        auto bytes = parseHex (words[2]);

        if (! bytes)
            return badArgument (2, "a run of hex bytes");

        return send (statusReply (bus.inject (serial, *bytes)));
    }

    if (command == "state")
    {
        auto s = bus.state (serial);
        return send (s ? linesReply (formatState (*s)) : "error no unit with serial number '" + serial + "'");
    }

    if (command == "log")
    {
        auto entries = bus.log (serial);

        if (! entries)
            return send ("error no unit with serial number '" + serial + "'");

        std::vector<std::string> lines;

        for (auto& entry : *entries)
            lines.push_back (formatLogEntry (entry));

        return send (linesReply (lines));
    }

    if (command == "clear-log")
        return send (statusReply (bus.clearLog (serial)));

    //==============================================================================
    if (command == "enumerate" || command == "open")
    {
        auto vid = parseHex16 (words[1]);
        auto pid = parseHex16 (words[2]);

        if (! vid)
            return badArgument (1, "a 16-bit hex vendor ID");

        if (! pid)
            return badArgument (2, "a 16-bit hex product ID");

        if (command == "enumerate")
        {
            std::vector<std::string> lines;

            for (auto& info : bus.enumerate (*vid, *pid))
                lines.push_back (formatDeviceInfo (info));

            return send (linesReply (lines));
        }

        std::optional<std::string> wanted;

        // A bare * asks for any serial number and is passed on as a null pointer. A serial number
        // that really is "*" is encoded as "%2a", so the two cannot be confused.
        if (words[3] != "*" && ! (wanted = text (3, "serial number")))
            return send (textError);

        // A failed open leaves 0 or less here, which is turned into an error below; the connection
        // then still counts as having no device and may try again.
        c.handle = bus.open (*vid, *pid, wanted ? wanted->c_str() : nullptr, &openFailure);
    }
    else if (command == "open-path")
    {
        auto path = text (1, "path");

        if (! path)
            return send (textError);

        c.handle = bus.openPath (*path, &openFailure);
    }

    if (command == "attach")
    {
        auto handle = number (1, 1, INT_MAX);

        if (! handle)
            return badArgument (1, "a handle number");

        // Asked only to learn whether the handle is open at this moment; the opener may still
        // close it later.
        if (! bus.deviceInfo ((int) *handle))
            return send ("error no open handle " + words[1]);

        c.handle = (int) *handle;
        c.readsOnly = true;
        return send ("ok");
    }

    if (command == "open" || command == "open-path")
    {
        if (c.handle <= 0)
            return send (openError());

        auto info = bus.deviceInfo (c.handle);
        // The number lets a second connection attach to the same handle.
        return send ("ok " + std::to_string (c.handle) + " " + formatDeviceInfo (info.value_or (DeviceInfo())));
    }

    if (command == "write")
    {
        auto bytes = parseHex (words[1]);

        if (! bytes)
            return badArgument (1, "a run of hex bytes");

        std::wstring why;
        const int n = bus.write (c.handle, bytes->data(), bytes->size(), &why);
        return send (n < 0 ? callError (why) : "ok " + std::to_string (n));
    }

    if (command == "read")
    {
        auto length = number (1, 1, 65536);
        auto ms = number (2, -1, INT_MAX);

        if (! length)
            return badArgument (1, "a buffer length (1 to 65536)");

        if (! ms)
            return badArgument (2, "a timeout in milliseconds (-1 for none)");

        // Waits in slices, so a client that dies during an endless read does not pin this thread.
        std::vector<uint8_t> buffer ((size_t) *length);
        // For an endless read the deadline is only a filler; the tests of *ms keep it out of the
        // arithmetic.
        const auto deadline = *ms < 0 ? INT64_MAX : nowMicros() + *ms * 1000;
        std::wstring why;
        int n = 0;

        for (;;)
        {
            constexpr int64_t sliceMs = 200;
            // A read of 450 ms waits about 200, 200 and 50. Rounding up keeps the last part of a
            // millisecond from becoming a busy loop of zero waits, and a timeout of 0 gives a
            // single look without waiting.
            const auto leftMs = *ms < 0 ? sliceMs : std::clamp<int64_t> ((deadline - nowMicros() + 999) / 1000, 0, sliceMs);
            n = bus.readTimeout (c.handle, buffer.data(), buffer.size(), (int) leftMs, &why);

            // Anything but 0 is data or an error and ends the wait at once; 0 is an empty slice,
            // which ends it only when the deadline has passed.
            if (n != 0 || (*ms >= 0 && nowMicros() >= deadline))
                break;

            // Returning false lets serve close the handle, if this connection opened it.
            if (c.channel.peerHasClosed())
                return false;
        }

        if (n < 0)
            return send (callError (why));

        buffer.resize ((size_t) n);
        // A bare "ok" means the time ran out without data; the bytes 0x0a and 0xff would give "ok
        // 0aff".
        return send (n == 0 ? std::string ("ok") : "ok " + toHex (buffer));
    }

    // close
    bus.close (c.handle);
    // Keeps serve from closing the same handle again on its way out.
    c.handle = -1;
    send ("ok");
    return false;
}

} // namespace kx7sim
