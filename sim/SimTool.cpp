/*
    kx7-sim: runs the simulator daemon ("serve") and controls it from scripts and tests.
*/

#include "SimProtocol.h"
#include "SimServer.h"

#include <csignal>
#include <algorithm>
#include <chrono>
#include <iomanip>
#include <iostream>
#include <pthread.h>
#include <thread>

using namespace kx7sim;

namespace
{
// A command line rejected in this program ends with 2; a daemon that cannot start, does not answer
// or refuses the request gives 1.
constexpr int exitFailure = 1;
constexpr int exitUsage = 2;

// minArgs and maxArgs count the words after the command name and leave out options with their
// values, which is why plug takes exactly one although it accepts --pid.
struct Command
{
    const char* name;
    size_t minArgs, maxArgs;
    const char* usage;
    const char* help;
};

// main() looks names up here and checks the argument count against the row; printUsage() prints
// the rows in this order. A new row is enough for a client command that takes a serial first, or
// no arguments, and prints nothing; otherwise runClientCommand() must learn about it too.
const Command commands[] = {
    { "serve", 0, 0, "serve --dir D [--unit SERIAL]...", "run the daemon in the foreground with these units plugged in" },
    { "ping", 0, 0, "ping", "exit 0 if the daemon answers" },
    { "wait", 0, 0, "wait [--timeout MS]", "wait until the daemon answers (default 5000 ms)" },
    { "list", 0, 0, "list", "one line per unit: serial, plugged or not, path, vid:pid" },
    { "plug", 1, 1, "plug SERIAL [--pid HEX]", "plug a unit in, adding it if new" },
    { "unplug", 1, 1, "unplug SERIAL", "unplug a unit; its open handles die" },
    { "set-serial", 2, 2, "set-serial OLD NEW", "change a unit's serial number" },
    { "turn", 3, 3, "turn SERIAL INDEX STEP", "turn one of the unit's own controls (0-36) to a step (0-40)" },
    { "fail-writes", 2, 2, "fail-writes SERIAL N", "make the next N writes fail" },
    { "fail-reads", 2, 2, "fail-reads SERIAL N", "make the next N reads fail" },
    { "state-latency", 2, 2, "state-latency SERIAL MS|never", "delay (or withhold) the full-state report" },
    { "inject", 2, 64, "inject SERIAL HEXBYTES...", "send any bytes as an input report" },
    { "state", 1, 1, "state SERIAL", "print the unit's steps and other values" },
    { "log", 1, 1, "log SERIAL", "print received reports: timestamp_us, then hex bytes" },
    { "clear-log", 1, 1, "clear-log SERIAL", "empty the unit's log" },
    { "shutdown", 0, 0, "shutdown", "stop the daemon" },
};

void printUsage (std::ostream& out)
{
    out << "usage: kx7-sim [--dir D] COMMAND [ARGS]\n"
           "The directory comes from --dir or KX7_SIM_DIR; the daemon listens on D/control.sock.\n\n";

    for (auto& c : commands)
        out << "  " << std::left << std::setw (36) << c.usage << " " << c.help << "\n";
}

int usageError (const std::string& message)
{
    std::cerr << "kx7-sim: " << message << "\n";
    return exitUsage;
}

// Runs until a stop signal or a client's "shutdown", whichever comes first: both release
// waitForShutdownRequest().
int serve (const std::string& directory, const std::vector<std::string>& units)
{
    // Signals are taken by one thread with sigwait, so every other thread must block them.
    sigset_t stopSignals;
    sigemptyset (&stopSignals);
    sigaddset (&stopSignals, SIGINT);
    sigaddset (&stopSignals, SIGTERM);
    // A new thread inherits the mask of the thread that creates it, so blocking here, before the
    // server or the signal thread exists, covers them all. A signal that arrives early stays
    // pending until sigwait takes it.
    pthread_sigmask (SIG_BLOCK, &stopSignals, nullptr);
    std::signal (SIGPIPE, SIG_IGN);

    // Declared before the server, which keeps a reference to it, so that it is destroyed after the
    // server.
    SimBus bus;

    for (auto& serial : units)
        bus.plug (serial);

    SimServer server (bus, directory);

    if (auto status = server.start(); ! status)
    {
        std::cerr << "kx7-sim: " << status.message << "\n";
        return exitFailure;
    }

    const auto waitForStopSignal = [&server, stopSignals]
    {
        int signal = 0;
        sigwait (&stopSignals, &signal);
        server.requestShutdown();
    };

    std::thread signalWaiter (waitForStopSignal);

    std::cerr << "kx7-sim: serving " << server.getSocketPath() << "\n";
    server.waitForShutdownRequest();
    server.stop();

    // Wake the signal thread if the stop came from a "shutdown" request.
    pthread_kill (signalWaiter.native_handle(), SIGTERM);
    // The thread's lambda refers to server, and after a "shutdown" request it calls
    // requestShutdown() once more when woken, so it must have ended before server is destroyed.
    signalWaiter.join();
    return 0;
}

/** One request on a connection of its own, as the daemon serves control requests. */
Reply request (const std::string& directory, const std::string& line, bool expectLines)
{
    const auto fd = connectToDaemon (directory);

    if (fd == invalidSocket)
        return { false, "no simulator daemon is serving " + directory, {} };

    // The channel takes over the socket and closes it when destroyed, so closeSocket() is not
    // called here.
    LineChannel channel (fd);
    return exchange (channel, line, expectLines, controlTimeoutMs);
}

// Pings until one succeeds. The deadline is looked at only after a failed ping, so a timeout of 0
// still makes one attempt, and a ping under way is not cut short by it.
bool waitUntilReady (const std::string& directory, int timeoutMs)
{
    const auto deadline = nowMicros() + (int64_t) timeoutMs * 1000;

    while (! request (directory, "ping", false).ok)
    {
        if (nowMicros() >= deadline)
            return false;

        // Nothing to wait on until the daemon has made its socket, so poll briefly.
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }

    return true;
}

int runClientCommand (const std::string& directory, const std::string& name, const std::vector<std::string>& args,
                      std::optional<uint16_t> productId, int waitTimeoutMs)
{
    if (directory.empty())
        return usageError ("no directory: pass --dir D or set KX7_SIM_DIR");

    if (name == "wait")
    {
        if (waitUntilReady (directory, waitTimeoutMs))
            return 0;

        std::cerr << "kx7-sim: the daemon did not answer in time\n";
        return exitFailure;
    }

    // Everything else goes to the daemon, which checks the arguments and says what is wrong.
    std::string line = name;
    const bool hasSerial = name != "list" && name != "shutdown";

    for (size_t i = 0; i < args.size(); ++i)
    {
        // Only serials go through encodeText(): both arguments of set-serial, just the first of
        // the other commands.
        const bool isSerial = hasSerial && (i == 0 || (i == 1 && name == "set-serial"));

        // Hex pieces after the first are glued to it, so that the daemon receives them as a single
        // word: "inject S f0 01 f7" is sent as inject, the encoded S and f001f7.
        if (name == "inject" && i > 1)
            line += args[i];
        else
            line += " " + (isSerial ? encodeText (args[i]) : args[i]);
    }

    // main() lets a product ID through for plug only, so this becomes the word after the serial.
    if (productId)
        line += " " + hex16 (*productId);

    const bool printsLines = name == "state" || name == "log" || name == "list";
    const auto reply = request (directory, line, printsLines);

    if (! reply.ok)
    {
        std::cerr << "kx7-sim: " << name << ": " << reply.text << "\n";
        return exitFailure;
    }

    for (auto& l : reply.lines)
        std::cout << l << "\n";

    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    std::string directory;
    std::vector<std::string> units, positional;
    std::optional<uint16_t> productId;
    int waitTimeoutMs = 5000;

    // Options may stand before or after the command, and whatever is not an option collects in
    // positional. Repeated --unit adds up, while for the other options the last one wins.
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        // Advances i past the value, so the loop does not look at it again: after --dir, even a
        // word like --help is taken as the directory.
        const auto value = [&]() -> std::optional<std::string>
        {
            if (i + 1 >= argc)
                return std::nullopt;

            return std::string (argv[++i]);
        };

        if (arg == "--help" || arg == "-h" || arg == "help")
        {
            printUsage (std::cout);
            return 0;
        }

        if (arg == "--dir" || arg == "--unit" || arg == "--pid" || arg == "--timeout")
        {
            auto v = value();

            if (! v)
                return usageError (arg + " needs a value");

            if (arg == "--dir")
            {
                directory = *v;
            }
            else if (arg == "--unit")
            {
                units.push_back (*v);
            }
            else if (arg == "--pid")
            {
                if (! (productId = parseHex16 (*v)))
                    return usageError ("'" + *v + "' is not a 16-bit hex product ID");
            }
            else
            {
                auto ms = parseInteger (*v, 0, 3600 * 1000);

                if (! ms)
                    return usageError ("'" + *v + "' is not a timeout in milliseconds");

                waitTimeoutMs = (int) *ms;
            }

            continue;
        }

        // A single dash is let through, so a negative number such as -5 can be an argument, left
        // for the daemon to judge.
        if (arg.size() > 2 && arg.compare (0, 2, "--") == 0)
            return usageError ("unknown option " + arg + " (try --help)");

        positional.push_back (arg);
    }

    if (positional.empty())
    {
        printUsage (std::cerr);
        return exitUsage;
    }

    const auto name = positional[0];
    const std::vector<std::string> args (positional.begin() + 1, positional.end());
    const auto* command = std::find_if (std::begin (commands), std::end (commands),
                                        [&name] (const Command& c)
                                        { return name == c.name; });

    if (command == std::end (commands))
        return usageError ("unknown command '" + name + "' (try --help)");

    if (args.size() < command->minArgs || args.size() > command->maxArgs)
        return usageError (std::string ("usage: kx7-sim ") + command->usage);

    // Checked here because runClientCommand() would append a product ID to whatever command it is
    // given, and is not passed the units at all.
    if ((productId && name != "plug") || (! units.empty() && name != "serve"))
        return usageError (std::string ("usage: kx7-sim ") + command->usage);

    // --dir wins over the environment; an empty --dir counts as not given.
    if (directory.empty())
        directory = directoryFromEnvironment();

    if (name == "serve")
    {
        if (directory.empty())
            return usageError ("serve needs --dir D (or KX7_SIM_DIR)");

        return serve (directory, units);
    }

    return runClientCommand (directory, name, args, productId, waitTimeoutMs);
}
