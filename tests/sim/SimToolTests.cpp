/*
    The kx7-sim tool, run as a separate process against a daemon, and the daemon's answers to
    requests that the tool never sends.
*/

#include "SimProtocol.h"
#include "SimTestDaemon.h"
#include "ToolProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <functional>
#include <iostream>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace kx7sim;

namespace
{

// Gives each test a daemon in this process with one unit, A1B2, plugged in. The tool runs as a
// process of its own, so a test can send a command from outside and then check its effect directly
// through daemon.bus.
class SimToolTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here also keeps the test body from running, so the tests can rely on a
        // started daemon.
        ASSERT_TRUE (daemon.startStatus.ok) << daemon.startStatus.message;
        daemon.bus.plug ("A1B2");
    }

    ToolResult run (std::vector<std::string> args, bool withDirectory = true)
    {
        // The option goes in front of the command and its arguments. Tests that name another
        // directory, or take it from the environment, pass false.
        if (withDirectory)
            args.insert (args.begin(), { "--dir", daemon.directory });

        return runTool (args, daemon.directory + "/tool");
    }

    /** One raw request line on a connection of its own, as the library or the tool sends it. */
    Reply request (const std::string& line)
    {
        // The channel lives only for this call, so a handle cannot be carried from one request to
        // the next. Tests that need one keep a LineChannel of their own.
        LineChannel channel (connectToDaemon (daemon.directory));
        return exchange (channel, line, false, 10000);
    }

    SimTestDaemon daemon;
};
} // namespace

TEST_F (SimToolTest, MalformedCommandsFailWithAMessageAndLeaveTheUnitAsItWas)
{
    // Moves the unit away from its power-on state first, so a refused command that reset it would
    // be noticed as well as one that changed it.
    daemon.bus.turn ("A1B2", 3, 7);
    daemon.bus.failWrites ("A1B2", 1);
    const auto before = daemon.bus.state ("A1B2");

    struct Case
    {
        std::vector<std::string> args;
        const char* messagePart;
    };

    // Each entry breaks one rule and names a part of the message it must bring. Index 37 and step
    // 41 are the first values past the ranges of 0 to 36 and 0 to 40. The first entry has no
    // command at all, so the tool gets just the directory option.
    const Case cases[] = {
        { {}, "usage" },
        { { "frobnicate" }, "unknown command" },
        { { "turn", "A1B2", "3" }, "usage: kx7-sim turn SERIAL INDEX STEP" },
        { { "turn", "A1B2", "3", "4", "5" }, "usage" },
        { { "turn", "A1B2", "37", "4" }, "'37' is not a control index" },
        { { "turn", "A1B2", "3", "41" }, "'41' is not a step" },
        { { "turn", "A1B2", "3", "-1" }, "'-1' is not a step" },
        { { "turn", "A1B2", "x", "4" }, "'x' is not a control index" },
        { { "turn", "NOPE", "3", "4" }, "no unit with serial number 'NOPE'" },
        { { "fail-writes", "A1B2", "-2" }, "not a count" },
        { { "fail-reads", "A1B2", "many" }, "not a count" },
        { { "state-latency", "A1B2", "soon" }, "'soon' is not a latency" },
        { { "inject", "A1B2", "zz" }, "not a run of hex bytes" },
        { { "inject", "A1B2", "123" }, "not a run of hex bytes" },
        { { "inject", "A1B2" }, "usage" },
        { { "plug", "A1B2", "--pid", "xyz" }, "not a 16-bit hex product ID" },
        { { "plug", "A1B2", "--pid", "0702" }, "unplug it before" },
        { { "set-serial", "A1B2" }, "usage" },
        { { "state", "NOPE" }, "no unit" },
        { { "log" }, "usage" },
        { { "unplug", "A1B2", "--unit", "X" }, "usage" },
        { { "turn", "A1B2", "3", "4", "--bogus" }, "unknown option --bogus" },
        { { "list", "--dir" }, "--dir needs a value" },
        { { "plug", "\xc3\xbc" }, "not ASCII" },
        { { "set-serial", "A1B2", "A1\xff" }, "not ASCII" },
    };

    for (auto& c : cases)
    {
        std::string shown;

        for (auto& a : c.args)
            shown += a + " ";

        const auto result = run (c.args);
        EXPECT_NE (result.exitCode, 0) << shown;
        EXPECT_NE (result.err.find (c.messagePart), std::string::npos) << shown << "\nstderr: " << result.err;
        // The complaint belongs on stderr alone, so a script that captures stdout does not take it
        // for a result.
        EXPECT_TRUE (result.out.empty()) << shown;
    }

    const auto after = daemon.bus.state ("A1B2");
    EXPECT_EQ (after->steps, before->steps);
    EXPECT_EQ (after->otherValues, before->otherValues);
    // Still the one failure set above: neither the refused "-2" nor any other command in the table
    // replaced it or used it up.
    EXPECT_EQ (after->pendingWriteFailures, 1);
    EXPECT_EQ (after->pendingReadFailures, 0);
    EXPECT_EQ (after->stateLatencyMs, before->stateLatencyMs);
    EXPECT_TRUE (after->plugged);
    EXPECT_EQ (after->productId, unitProductId);
}

TEST_F (SimToolTest, TheDaemonRefusesSerialNumbersAndPathsBeyondAscii)
{
    const auto pathOfA1B2 = daemon.bus.state ("A1B2")->path;
    // The first two lines carry the same bytes, once escaped and once raw. The escaped form is
    // plain ASCII on the wire, so the daemon has to test the decoded text; a test of the raw line
    // would let it through.
    const char* requests[] = {
        "plug %c3%bc",
        "plug \xc3\xbc",
        "set-serial A1B2 %ff",
        "turn %c3%bc 3 4",
        "open 2f47 0000 %c3%bc",
        "open-path /dev/hidraw-sim%c3%bc",
    };

    for (auto line : requests)
    {
        const auto reply = request (line);
        EXPECT_FALSE (reply.ok) << line;
        EXPECT_NE (reply.text.find ("is not ASCII"), std::string::npos) << line << ": " << reply.text;
    }

    // Fatal, because the next line indexes the first unit. A count of 1 also shows that neither
    // plug request added a unit.
    ASSERT_EQ (daemon.bus.units().size(), 1u);
    EXPECT_EQ (daemon.bus.units()[0].serialNumber, "A1B2");
    EXPECT_EQ (daemon.bus.state ("A1B2")->openHandles, 0);
    EXPECT_EQ (daemon.bus.state ("A1B2")->path, pathOfA1B2);

    // This word fails one step earlier, in decoding, so it gets a different message, which quotes
    // it as it was sent.
    const auto malformed = request ("plug %zz");
    EXPECT_NE (malformed.text.find ("malformed serial number '%zz'"), std::string::npos) << malformed.text;
}

TEST_F (SimToolTest, ControlCommandsChangeTheUnit)
{
    // Every command is a process of its own, so whatever is found afterwards was kept by the
    // daemon between connections.
    EXPECT_EQ (run ({ "turn", "A1B2", "5", "33" }).exitCode, 0);
    EXPECT_EQ (run ({ "fail-writes", "A1B2", "2" }).exitCode, 0);
    EXPECT_EQ (run ({ "fail-reads", "A1B2", "3" }).exitCode, 0);
    EXPECT_EQ (run ({ "state-latency", "A1B2", "never" }).exitCode, 0);
    EXPECT_EQ (run ({ "plug", "C3D4", "--pid", "0702" }).exitCode, 0);
    EXPECT_EQ (run ({ "unplug", "C3D4" }).exitCode, 0);
    EXPECT_EQ (run ({ "set-serial", "C3D4", "E5" }).exitCode, 0);

    const auto s = daemon.bus.state ("A1B2");
    EXPECT_EQ (s->steps[5], 33);
    EXPECT_EQ (s->pendingWriteFailures, 2);
    EXPECT_EQ (s->pendingReadFailures, 3);
    // The word "never" is held as a latency of -1.
    EXPECT_EQ (s->stateLatencyMs, -1);

    // C3D4 was unplugged and then renamed. Finding it as E5 with product 0702 shows that
    // unplugging keeps the unit's entry and that renaming keeps its other settings.
    const auto e5 = daemon.bus.state ("E5");
    ASSERT_TRUE (e5.has_value());
    EXPECT_FALSE (e5->plugged);
    EXPECT_EQ (e5->productId, 0x0702);

    const auto list = run ({ "list" });
    EXPECT_EQ (list.exitCode, 0);
    // Units appear in the order they were plugged in, and the renamed one keeps the path
    // hidraw-sim1 that it had as C3D4.
    EXPECT_EQ (list.out, "A1B2 plugged " + daemon.directory + "/hidraw-sim0 2f47:0701\nE5 unplugged " + daemon.directory + "/hidraw-sim1 2f47:0702\n");
}

TEST_F (SimToolTest, InjectedBytesReachAnOpenHandle)
{
    // Product ID 0 and a null serial number leave the choice open, so the call matches A1B2 by its
    // vendor alone. The handle is opened before the injections so that there is one to receive
    // them.
    const int handle = daemon.bus.open (unitVendorId, 0, nullptr);
    // Bytes may come as separate words or as one run, and each command makes one report. The reads
    // below therefore return 3 and then 2 bytes, not 5 at once.
    ASSERT_EQ (run ({ "inject", "A1B2", "03", "40", "29" }).exitCode, 0);
    ASSERT_EQ (run ({ "inject", "A1B2", "0302" }).exitCode, 0);

    uint8_t buffer[8] {};
    ASSERT_EQ (daemon.bus.readTimeout (handle, buffer, sizeof (buffer), 1000), 3);
    EXPECT_EQ (buffer[1], 0x40);
    EXPECT_EQ (buffer[2], 0x29);
    EXPECT_EQ (daemon.bus.readTimeout (handle, buffer, sizeof (buffer), 1000), 2);
}

// The library reads on a second connection attached to the handle it opened on the first.
TEST_F (SimToolTest, AnAttachedConnectionOnlyReadsAndTheHandleEndsWithItsOpener)
{
    LineChannel opener (connectToDaemon (daemon.directory));
    // The request names vendor, product and serial number; 0000 and "*" match any product and any
    // serial number. The reply starts with the handle's number, which is cut out at the first
    // space.
    const auto opened = exchange (opener, "open 2f47 0000 *", false, 10000);
    ASSERT_TRUE (opened.ok) << opened.text;
    const auto handle = opened.text.substr (0, opened.text.find (' '));

    // None of these names an open handle: one is unused, one is no number and one is 0. The method
    // is called through this because the loop variable hides its name.
    for (auto request : { "attach 999", "attach x", "attach 0" })
        EXPECT_FALSE (this->request (request).ok) << request;

    EXPECT_FALSE (exchange (opener, "attach " + handle, false, 10000).ok) << "an opener attached to a handle";

    {
        LineChannel reader (connectToDaemon (daemon.directory));
        ASSERT_TRUE (exchange (reader, "attach " + handle, false, 10000).ok);

        // Once attached, a connection is refused everything but reads, even a ping, and it cannot
        // move on to another handle.
        for (auto request : { "write 020305", "close", "ping", "attach 1" })
        {
            const auto reply = exchange (reader, request, false, 10000);
            EXPECT_FALSE (reply.ok) << request;
        }

        // The log holds each report the unit receives, so an empty one proves that the refused
        // write went no further than the daemon.
        EXPECT_TRUE (daemon.bus.log ("A1B2")->empty());

        // A read waiting there ends with the report the opener's state request brings.
        ASSERT_TRUE (reader.sendLine ("read 64 10000"));
        // The read was sent without waiting for its answer, since nothing was due yet. This write
        // asks for the full state and is answered with its own length, 3 bytes; the report itself
        // goes to the reader's connection.
        EXPECT_EQ (exchange (opener, "write 02ffff", false, 10000).text, "3");
        const auto answer = reader.readLine (10000);
        ASSERT_TRUE (answer.has_value());
        // After "ok" come the report's bytes in hex, the first being the id of the full-state
        // report.
        EXPECT_EQ (answer->substr (0, 5), "ok 01");
    }

    // The reader's end leaves the handle open; the opener's closes it, and a waiting read ends.
    EXPECT_TRUE (exchange (opener, "write 020305", false, 10000).ok);
    // Still 1 after the reader has gone: an attached connection neither counts as a handle nor
    // closes one.
    EXPECT_EQ (daemon.bus.state ("A1B2")->openHandles, 1);

    // A second reader can attach to the same handle after the first has left. Its read has no time
    // limit, so only the closing of the handle can end it.
    LineChannel reader (connectToDaemon (daemon.directory));
    ASSERT_TRUE (exchange (reader, "attach " + handle, false, 10000).ok);
    ASSERT_TRUE (reader.sendLine ("read 64 -1"));
    EXPECT_TRUE (exchange (opener, "close", false, 10000).ok);
    EXPECT_EQ (daemon.bus.state ("A1B2")->openHandles, 0);
    const auto ended = reader.readLine (10000);
    ASSERT_TRUE (ended.has_value());
    // Searching backwards from position 0 can match only at the very start, so this is a test for
    // the prefix.
    EXPECT_EQ (ended->rfind ("error", 0), 0u) << *ended;
}

TEST_F (SimToolTest, StateAndLogPrintWhatTheUnitHolds)
{
    const int handle = daemon.bus.open (unitVendorId, 0, nullptr);
    // The first report sets control 3 to step 5. The second names index 38, past the last control,
    // so it must show up under "other" and not among the steps.
    const uint8_t reports[][3] = { { 0x02, 0x03, 0x05 }, { 0x02, 38, 1 } };

    for (auto& r : reports)
        daemon.bus.write (handle, r, 3);

    const auto state = run ({ "state", "A1B2" });
    EXPECT_EQ (state.exitCode, 0);
    EXPECT_NE (state.out.find ("steps 20 20 20 5 20 "), std::string::npos) << state.out;
    EXPECT_NE (state.out.find ("other 38=1\n"), std::string::npos) << state.out;

    const auto log = run ({ "log", "A1B2" });
    EXPECT_EQ (log.exitCode, 0);
    const auto entries = *daemon.bus.log ("A1B2");
    // The times come from the daemon's clock and cannot be known beforehand, so they are read from
    // its own log. The log prints bytes in hex, so index 38 appears as 26, while the state prints
    // it in decimal.
    EXPECT_EQ (log.out, std::to_string (entries[0].timeUs) + " 02 03 05\n" + std::to_string (entries[1].timeUs) + " 02 26 01\n");

    EXPECT_EQ (run ({ "clear-log", "A1B2" }).exitCode, 0);
    EXPECT_TRUE (daemon.bus.log ("A1B2")->empty());
    EXPECT_EQ (run ({ "log", "A1B2" }).out, "");
}

TEST_F (SimToolTest, TheDirectoryCanComeFromTheEnvironment)
{
    ::setenv (directoryEnvironmentVariable, daemon.directory.c_str(), 1);
    // The child process inherits the variable, so it is set just around this run. Left in place,
    // it would supply a directory to the run below, which has to fail for want of one.
    const auto result = run ({ "turn", "A1B2", "0", "1" }, false);
    ::unsetenv (directoryEnvironmentVariable);

    EXPECT_EQ (result.exitCode, 0) << result.err;
    EXPECT_EQ (daemon.bus.state ("A1B2")->steps[0], 1);

    const auto noDirectory = run ({ "list" }, false);
    EXPECT_NE (noDirectory.exitCode, 0);
    // With neither the option nor the variable, the message has to name the variable, so that the
    // user learns how to supply the directory.
    EXPECT_NE (noDirectory.err.find ("KX7_SIM_DIR"), std::string::npos) << noDirectory.err;
}

TEST_F (SimToolTest, PingAndWaitFailWhenNoDaemonServesTheDirectory)
{
    // A path inside the daemon's directory that is not created here, so nothing is listening
    // there. The first ping goes to the real directory and shows that the same command line works
    // when a daemon answers.
    const auto empty = daemon.directory + "/empty";
    EXPECT_EQ (run ({ "--dir", daemon.directory, "ping" }, false).exitCode, 0);

    const auto ping = run ({ "--dir", empty, "ping" }, false);
    EXPECT_NE (ping.exitCode, 0);
    EXPECT_NE (ping.err.find ("no simulator daemon"), std::string::npos) << ping.err;

    const auto start = std::chrono::steady_clock::now();
    EXPECT_NE (run ({ "--dir", empty, "wait", "--timeout", "100" }, false).exitCode, 0);
    // The command has to keep trying for its whole timeout; giving up at the first failed
    // connection would return too soon. A steady clock keeps the measurement free of changes to
    // the system time.
    EXPECT_GE (std::chrono::steady_clock::now() - start, std::chrono::milliseconds (100));

    const auto turn = run ({ "--dir", empty, "turn", "A1B2", "1", "1" }, false);
    EXPECT_NE (turn.exitCode, 0);
    EXPECT_FALSE (turn.err.empty());
}

//==============================================================================
class SimServeTest : public ::testing::Test
{
protected:
    // Cleans up after a test that stopped halfway, so that no daemon outlives it. The wait after
    // the kill lets the process end before its directory is removed.
    void TearDown() override
    {
        // The sign check must come first. The value -1 means that no server was started, and a
        // kill with -1 would signal every process this user may signal.
        if (server > 0 && waitForExit (server, 0) == stillRunning)
        {
            ::kill (server, SIGKILL);
            waitForExit (server, 10000);
        }

        std::filesystem::remove_all (directory);
    }

    // Starts the daemon and returns once it answers, so a test can send commands right away. A
    // failed assertion in here leaves only this method; the calling test goes on.
    void startServer (std::vector<std::string> args)
    {
        // Makes only the outer directory, which takes the captured output. The served one inside
        // it is left for the daemon to create. Calling this again in the same test is fine, as an
        // existing directory is accepted.
        std::filesystem::create_directories (directory);
        args.insert (args.begin(), { "serve", "--dir", served });
        // Overwrites the previous process ID, so an earlier server must have been waited for
        // before this is called again.
        server = spawnTool (args, directory + "/serve");
        ASSERT_GT (server, 0);
        ASSERT_EQ (tool ({ "wait", "--timeout", "10000" }).exitCode, 0) << readFile (directory + "/serve.err");
    }

    /** kx7-sim run against the daemon under test. */
    ToolResult tool (std::vector<std::string> args)
    {
        args.insert (args.begin(), { "--dir", served });
        return runTool (args, directory + "/tool");
    }

    // The process ID keeps test programs running at the same time apart. Tests within one program
    // share the path, which is why TearDown has to remove it.
    std::string directory = (std::filesystem::temp_directory_path() / ("kx7sim-serve-" + std::to_string (::getpid()))).string();
    // Built from the member above, so the two must stay in this order: members are initialised as
    // they are declared.
    std::string served = directory + "/d";
    pid_t server = -1;
};

TEST_F (SimServeTest, ServesItsUnitsUntilAskedToShutDown)
{
    startServer ({ "--unit", "A1B2", "--unit", "C3D4" });

    const auto list = tool ({ "list" });
    EXPECT_EQ (list.out, "A1B2 plugged " + served + "/hidraw-sim0 2f47:0701\nC3D4 plugged " + served + "/hidraw-sim1 2f47:0701\n") << list.err;

    // Mid/side chosen on the unit turns dual mono off: the unit holds one stereo mode.
    ASSERT_EQ (tool ({ "turn", "A1B2", "36", "40" }).exitCode, 0);
    const auto state = tool ({ "state", "A1B2" });
    // The line ends with indices 33 to 36. Dual mono at 34 went from 40 to 0 when index 36 was
    // turned to 40.
    EXPECT_NE (state.out.find (" 0 0 0 40\n"), std::string::npos) << state.out << state.err;
    const auto log = tool ({ "log", "A1B2" });
    EXPECT_EQ (log.exitCode, 0);
    // Turning a control on the unit is not a report received from the host, so nothing is logged.
    EXPECT_EQ (log.out, "");

    const auto second = spawnTool ({ "serve", "--dir", served }, directory + "/second");
    const int secondExit = waitForExit (second, 10000);
    // The exit code alone is not enough: a second daemon that hung would also give a value other
    // than 0, so stillRunning is ruled out too.
    EXPECT_TRUE (secondExit != 0 && secondExit != stillRunning) << "a second daemon took over a served directory";
    EXPECT_NE (readFile (directory + "/second.err").find ("already"), std::string::npos);

    ASSERT_EQ (tool ({ "shutdown" }).exitCode, 0);
    // An orderly end means exit code 0 and no socket file left behind.
    EXPECT_EQ (waitForExit (server, 10000), 0);
    EXPECT_FALSE (std::filesystem::exists (served + "/control.sock"));
    EXPECT_NE (tool ({ "ping" }).exitCode, 0);
}

TEST_F (SimServeTest, StopsOnSigtermAndWakesOpenHandles)
{
    startServer ({ "--unit", "A1B2" });

    // A handle blocked in an endless read, as the preloaded library makes one.
    LineChannel handle (connectToDaemon (served));
    ASSERT_TRUE (exchange (handle, "open 2f47 0000 *", false, 10000).ok);
    // Sent without waiting for an answer, so the daemon has a blocked read on its hands when the
    // signal comes. It must still end with 0 within the wait below.
    ASSERT_TRUE (handle.sendLine ("read 38 -1"));

    ASSERT_EQ (::kill (server, SIGTERM), 0);
    EXPECT_EQ (waitForExit (server, 10000), 0);
    EXPECT_NE (tool ({ "ping" }).exitCode, 0);

    const auto reply = handle.readLine (10000);
    // Both endings are accepted: the connection closing without an answer, or an error line. The
    // reply is dereferenced for the message only on failure, and the check can fail only when
    // there is a reply.
    EXPECT_TRUE (! reply.has_value() || reply->rfind ("error", 0) == 0) << *reply;
}

TEST_F (SimServeTest, ReplacesASocketLeftByAKilledDaemon)
{
    startServer ({ "--unit", "A1B2" });
    ::kill (server, SIGKILL);
    // SIGKILL cannot be caught, so the daemon has no chance to remove its socket. Waiting makes
    // sure the process is gone before the new one starts.
    waitForExit (server, 10000);
    // Fatal, because without the leftover socket the rest would show nothing.
    ASSERT_TRUE (std::filesystem::exists (served + "/control.sock"));

    // Uses another serial number, so the answer below can only come from the new daemon.
    startServer ({ "--unit", "Z9" });
    EXPECT_EQ (tool ({ "state", "Z9" }).exitCode, 0);
}

// Another user who can write to the daemon's directory could put a control.sock or control.port
// of their own there, so the daemon serves only a directory of its own user's that no one else
// can write to. An unsafe one is refused with the reason, before anything is made in it.
TEST_F (SimServeTest, ServesOnlyADirectoryThatIsItsOwnAndClosedToOthers)
{
    const auto* nobody = ::getpwnam ("nobody");
    // Giving a file to another user needs root, so this decides which of the ownership cases can
    // be set up.
    const bool asRoot = ::geteuid() == 0;

    struct Case
    {
        const char* name;
        std::function<std::string (const std::string& path)> prepare; // the path to serve, or empty to skip
        const char* refusal;                                          // part of the message, or null if served
    };

    // Returns a function to be run later by the loop, so the mode is captured by value. The mode
    // is set in a separate step because the one given at creation is reduced by the umask.
    const auto folderWithMode = [] (mode_t mode)
    {
        return [mode] (const std::string& path)
        {
            std::filesystem::create_directories (path);
            ::chmod (path.c_str(), mode);
            return path;
        };
    };

    // As root, a folder of our own given to nobody; otherwise the root directory, which is root's.
    const auto otherUsersFolder = [&] (const std::string& path)
    {
        if (! asRoot)
            return std::string ("/");

        if (nobody == nullptr)
            return std::string();

        folderWithMode (0700) (path);
        // If the folder cannot be given away, the empty path makes the loop skip the case instead
        // of failing it.
        return ::chown (path.c_str(), nobody->pw_uid, nobody->pw_gid) == 0 ? path : std::string();
    };

    const auto otherUsersLink = [&] (const std::string& path)
    {
        if (! asRoot || nobody == nullptr)
            return std::string();

        // The target is our own and closed to others, and lchown changes the link itself rather
        // than the target. The link's owner is thus the one thing left to refuse, which a check
        // that merely follows the link would miss.
        folderWithMode (0700) (path + "-target");
        std::filesystem::create_directory_symlink (path + "-target", path);
        return ::lchown (path.c_str(), nobody->pw_uid, nobody->pw_gid) == 0 ? path : std::string();
    };

    // Two levels are missing here, so the daemon has to create the parent as well.
    const auto newFolder = [] (const std::string& path)
    { return path + "/new/inside"; };

    const auto ourLink = [&] (const std::string& path)
    {
        folderWithMode (0700) (path + "-target");
        std::filesystem::create_directory_symlink (path + "-target", path);
        return path;
    };

    // Reading by others is allowed, as 0755 shows; writing is what counts. 0770 opens the folder
    // to the group alone and 0702 to everyone else alone, so both write bits are tested
    // separately. The sticky bit of 1777 does not make up for them.
    const Case cases[] = {
        { "a new directory", newFolder, nullptr },
        { "an existing one, 0700", folderWithMode (0700), nullptr },
        { "an existing one, 0755", folderWithMode (0755), nullptr },
        { "a link of our own to one of our own", ourLink, nullptr },
        { "0777", folderWithMode (0777), "other users can write to it (mode 0777)" },
        { "1777, as /tmp", folderWithMode (01777), "other users can write to it (mode 1777)" },
        { "0770", folderWithMode (0770), "other users can write to it (mode 0770)" },
        { "0702", folderWithMode (0702), "other users can write to it" },
        { "another user's", otherUsersFolder, "belongs to uid" },
        { "another user's link to one of our own", otherUsersLink, "belongs to uid" },
    };

    std::filesystem::create_directories (directory);
    int number = 0;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Numbered paths give each case a fresh folder, so modes, owners and links do not carry
        // over.
        const auto path = c.prepare (directory + "/case" + std::to_string (++number));

        if (path.empty())
        {
            std::cout << "[ SKIPPED  ] " << c.name << ": needs root and the user nobody\n";
            // Skips this one case and goes on with the rest, with a line in the output to show it.
            continue;
        }

        const auto stem = directory + "/serve" + std::to_string (number);
        // Held in the fixture's member, so TearDown can still end the process if a fatal assertion
        // leaves the loop.
        server = spawnTool ({ "serve", "--dir", path, "--unit", "A1B2" }, stem);
        ASSERT_GT (server, 0);

        if (c.refusal == nullptr)
        {
            const auto answered = runTool ({ "--dir", path, "wait", "--timeout", "10000" }, stem + "-tool");
            EXPECT_EQ (answered.exitCode, 0) << readFile (stem + ".err");
            EXPECT_EQ (runTool ({ "--dir", path, "shutdown" }, stem + "-tool").exitCode, 0);
            EXPECT_EQ (waitForExit (server, 10000), 0);

            struct stat info = {};
            // Follows links, so for the linked case this looks at the owner of the target folder.
            EXPECT_EQ (::stat (path.c_str(), &info), 0);
            EXPECT_EQ (info.st_uid, ::geteuid());
        }
        else
        {
            const int exitCode = waitForExit (server, 10000);
            EXPECT_TRUE (exitCode != 0 && exitCode != stillRunning) << "exit " << exitCode;
            EXPECT_NE (readFile (stem + ".err").find (c.refusal), std::string::npos) << readFile (stem + ".err");

            // The refusal has to come before the socket, the port file or a unit's entry is made.
            // The root directory is left out, as its contents are not this test's own.
            if (path != "/")
            {
                EXPECT_FALSE (std::filesystem::exists (path + "/control.sock"));
                EXPECT_FALSE (std::filesystem::exists (path + "/control.port"));
                EXPECT_FALSE (std::filesystem::exists (path + "/hidraw-sim0"));
            }
        }

        // Ends a daemon that neither shut down nor refused, before the next round overwrites its
        // process ID.
        if (waitForExit (server, 0) == stillRunning)
        {
            ::kill (server, SIGKILL);
            waitForExit (server, 10000);
        }

        // Tells TearDown that there is nothing left to kill.
        server = -1;
    }
}
