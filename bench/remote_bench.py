#!/usr/bin/python3
"""Prints the network remote's figures, measured on the shipped program against a simulated unit.

1. Browser change to wire: a paired WebSocket client sets gain_lo_left back and forth between two
   of its steps, and each report is found in the unit's log; from the client's send to the report
   at the unit (the log's timestamps are CLOCK_MONOTONIC microseconds, the clock time.monotonic_ns
   reads), and to the program's answering `values` message. Sync off, then on.
2. Unit knob to every client: 16 clients, sync on, the unit's own gain_lo_left knob turned; from
   the turn asked of the simulator's daemon to each client's `values` message.
3. Idle CPU of the program (utime + stime from /proc): the remote off, the remote on with no
   client, and with 16 idle clients.
4. Memory (VmRSS) before and after the 16 clients connect, and per client.

It prints figures and never fails on one; it exits 1 only when it could not measure (no display,
the program or the simulator did not start, pairing or a connection failed). The 16 clients share
the cookie of one pairing, approved on the desktop with a Return key press (XTEST).

Run it on a display, with the program, the simulator's tool and what to preload into the program
(the build writes bench/kx7_remote_bench, which passes this build's; target kx7_remote_bench builds them):
    scripts/with-display.sh build/release/bench/kx7_remote_bench [--idle-seconds S] [--sets N] [--turns N]
"""

import argparse
import asyncio
import http.client
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.parse

try:
    import websockets
except ImportError:  # the pyenv python found first on some PATHs lacks Debian's packages
    sys.exit("remote_bench.py needs python3-websockets: run it with /usr/bin/python3")

SERIAL = "SIM1"
PARAMETER = "gain_lo_left"
PROGRAM_TITLE = "Quorlan KX7 Control"
PAIRING_TITLE = "Network Remote Pairing"
PAIRING_ARMING_S = 0.6  # PairingDialogs::armingMs: Return is taken only after the question has shown this long
CLIENTS = 16
# Two steps of the knob's 41, as far apart as a quick turn of it would go.
STEPS = (10, 30)


class CannotRun(Exception):
    """Something the measurement needs did not happen; the reason is printed and the exit is 1."""


def log(text):
    print(text, file=sys.stderr, flush=True)


def now_us():
    # CLOCK_MONOTONIC, as the simulated unit's log (sim/SimUnit.h).
    return time.monotonic_ns() // 1000


def percentile(values, p):
    """The nearest rank, as bench/Percentile.h takes it; 0 for none."""
    if not values:
        return 0.0
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(p / 100.0 * len(ordered)))]


def spread(latencies_ms):
    return "p50 %7.3f ms  p99 %7.3f ms  max %7.3f ms" % (
        percentile(latencies_ms, 50),
        percentile(latencies_ms, 99),
        max(latencies_ms) if latencies_ms else 0.0,
    )


def cpu_seconds(pid):
    """User plus system CPU seconds of a process (all its threads) so far."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # After the command name the state is fields[0]; utime and stime are fields 14 and 15 of the line.
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise CannotRun("no VmRSS for process %d" % pid)


async def wait_until(condition, timeout_s, what):
    deadline = time.monotonic() + timeout_s
    while True:
        result = condition()
        if result:
            return result
        if time.monotonic() > deadline:
            raise CannotRun("timed out waiting for " + what)
        await asyncio.sleep(0.02)


def xdotool(*arguments):
    done = subprocess.run(["xdotool", *arguments], capture_output=True, text=True)
    return done.stdout.strip()


def visible_window(title, pid=None):
    """A shown window with this exact title (of this process, if given), or empty."""
    # --all: xdotool takes a window that meets any one of the conditions otherwise.
    pid_filter = ["--all", "--pid", str(pid)] if pid is not None else []
    found = xdotool("search", "--onlyvisible", *pid_filter, "--name", "^%s$" % title)
    return found.splitlines()[0] if found else ""


class SimulatedUnit:
    """The simulator's daemon with unit SIM1, and a control connection to it. Turns and logs go
    over the daemon's socket directly rather than through kx7-sim, so that a turn's start time is
    not the start of a process."""

    def __init__(self, tool, folder):
        self.tool = tool
        self.folder = folder
        self.daemon = None
        self.reader = None
        self.writer = None

    async def start(self):
        self.daemon = subprocess.Popen(
            [self.tool, "serve", "--dir", self.folder, "--unit", SERIAL],
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        if subprocess.run([self.tool, "--dir", self.folder, "wait", "--timeout", "10000"]).returncode != 0:
            raise CannotRun("the simulator's daemon did not start")
        self.reader, self.writer = await asyncio.open_unix_connection(os.path.join(self.folder, "control.sock"))

    async def request(self, line):
        """Sends one request; returns the answer's words after `ok` and the lines of a list."""
        self.writer.write((line + "\n").encode())
        await self.writer.drain()
        first = (await self.reader.readline()).decode().split()
        if not first or first[0] != "ok":
            raise CannotRun("the simulator refused `%s`: %s" % (line, " ".join(first)))
        if line.split()[0] in ("log", "state"):
            return [(await self.reader.readline()).decode().strip() for _ in range(int(first[1]))]
        return first[1:]

    async def open_handles(self):
        for entry in await self.request("state " + SERIAL):
            if entry.startswith("handles "):
                return int(entry.split()[1])
        return 0

    async def writes(self):
        """The three-byte reports in the unit's log: (time in us, index, step); the state
        request is among them, at index 0xFF."""
        found = []
        for entry in await self.request("log " + SERIAL):
            words = entry.split()
            if len(words) == 4 and int(words[1], 16) == 2:
                found.append((int(words[0]), int(words[2], 16), int(words[3], 16)))
        return found

    async def stop(self):
        if self.writer is not None:
            self.writer.close()
        if self.daemon is not None:
            subprocess.run([self.tool, "--dir", self.folder, "shutdown"], capture_output=True)
            try:
                self.daemon.wait(5)
            except subprocess.TimeoutExpired:
                self.daemon.kill()
                self.daemon.wait()


class Program:
    """The shipped program on its own home folder, with the simulator's library preloaded."""

    def __init__(self, binary, preload, sim_folder, home, arguments):
        os.makedirs(home, exist_ok=True)
        self.output = os.path.join(home, "output.txt")
        environment = dict(os.environ, HOME=home, KX7_SIM_DIR=sim_folder, LD_PRELOAD=preload)
        with open(self.output, "w") as out:
            self.process = subprocess.Popen([binary, *arguments], env=environment, stdout=out, stderr=subprocess.STDOUT)
        self.pid = self.process.pid

    def printed(self):
        with open(self.output) as f:
            return f.read()

    def check_running(self):
        if self.process.poll() is not None:
            raise CannotRun("the program ended (status %d):\n%s" % (self.process.returncode, self.printed()))

    async def wait_until_ready(self, unit):
        """Its window is shown and it holds the unit open."""

        def shown():
            self.check_running()
            return visible_window(PROGRAM_TITLE, self.pid)

        await wait_until(shown, 30, "the program's window")
        for _ in range(500):
            self.check_running()
            if await unit.open_handles() > 0:
                break
            await asyncio.sleep(0.02)
        else:
            raise CannotRun("the program did not open the simulated unit")
        # Its first passes (the window painted, the unit's state fetched) are done.
        await asyncio.sleep(2)

    def stop(self):
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


async def idle_cpu_percent(pid, seconds):
    before = cpu_seconds(pid)
    await asyncio.sleep(seconds)
    return 100.0 * (cpu_seconds(pid) - before) / seconds


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def http_json(port, method, target, body=None):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    headers = {"Content-Type": "application/x-www-form-urlencoded"} if body is not None else {}
    connection.request(method, target, body=body, headers=headers)
    response = connection.getresponse()
    payload = response.read()
    connection.close()
    if response.status != 200:
        raise CannotRun("%s %s answered %d: %s" % (method, target, response.status, payload.decode(errors="replace")))
    return json.loads(payload), response.getheader("Set-Cookie", "")


async def pair(port, program):
    """Asks to pair, approves the question on the desktop and returns the session cookie."""
    asked, _ = http_json(port, "POST", "/pair", urllib.parse.urlencode({"device": "remote bench"}))

    def question():
        program.check_running()
        return visible_window(PAIRING_TITLE, program.pid)

    window = await wait_until(question, 10, "the pairing question on the desktop")
    await asyncio.sleep(PAIRING_ARMING_S + 0.3)
    # The question takes the keyboard focus when it is shown; the key goes through XTEST, as a
    # person's would.
    xdotool("key", "Return")

    target = "/pair/status?request=" + urllib.parse.quote(asked["request"])
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline:
        state, cookie = http_json(port, "GET", target)
        if state.get("state") == "approved":
            token = cookie.split(";", 1)[0].strip()
            if not token.startswith("kx7session="):
                raise CannotRun("the approval set no session cookie: " + cookie)
            return token
        if state.get("state") != "waiting":
            raise CannotRun("the pairing request ended %s" % state.get("state"))
        await asyncio.sleep(0.1)
    raise CannotRun("the pairing question (window %s) was not approved by Return" % window)


class Client:
    """A paired browser's WebSocket. Its reader notes when each awaited value arrives."""

    def __init__(self, socket_, hello):
        self.socket = socket_
        self.hello = hello
        self.awaited = {}  # (parameter id, value) or ("sync", on) -> future of the arrival time
        self.reader = asyncio.create_task(self.read())

    @classmethod
    async def connect(cls, port, cookie):
        origin = "http://127.0.0.1:%d" % port
        socket_ = await websockets.connect(
            "ws://127.0.0.1:%d/ws" % port,
            origin=origin,
            extra_headers=[("Cookie", cookie)],
            ping_interval=None,  # a page sends nothing while idle
            max_size=1 << 22,
            open_timeout=10,
        )
        first = json.loads(await asyncio.wait_for(socket_.recv(), 10))
        if first.get("type") != "hello":
            raise CannotRun("the first message was %s, not hello" % first.get("type"))
        return cls(socket_, first)

    async def read(self):
        try:
            async for text in self.socket:
                arrived = now_us()
                message = json.loads(text)
                if message.get("type") == "values":
                    for parameter, entry in message.get("values", {}).items():
                        self.arrived((parameter, entry.get("value")), arrived)
                elif message.get("type") == "sync":
                    self.arrived(("sync", message.get("on")), arrived)
        except websockets.ConnectionClosed:
            pass

    def arrived(self, key, time_us):
        future = self.awaited.pop(key, None)
        if future is not None and not future.done():
            future.set_result(time_us)

    def expect(self, key):
        future = asyncio.get_running_loop().create_future()
        self.awaited[key] = future
        return future

    def forget(self, key):
        self.awaited.pop(key, None)

    async def send(self, message):
        await self.socket.send(json.dumps(message))

    async def close(self):
        await self.socket.close()
        await self.reader

    def knob(self, parameter):
        for entry in self.hello["parameters"]:
            if entry["id"] == parameter:
                return entry
        raise CannotRun("the hello has no " + parameter)


async def set_sync(clients, on):
    arrivals = [c.expect(("sync", on)) for c in clients]
    await clients[0].send({"type": "sync", "on": on})
    _, late = await asyncio.wait(arrivals, timeout=5)
    if late:
        raise CannotRun("%d clients did not hear sync %s" % (len(late), "on" if on else "off"))
    await asyncio.sleep(0.5)  # sync on fetches the unit's state first


async def set_and_wait(client, parameter, value):
    arrival = client.expect((parameter, value))
    await client.send({"type": "set", "id": parameter, "value": value})
    try:
        await asyncio.wait_for(arrival, 5)
    except asyncio.TimeoutError:
        raise CannotRun("no answer to setting %s to %s" % (parameter, value))


async def find_device_index(unit, client, steps, current_value):
    """The report index of the parameter, from the write that a set of it makes."""
    step = STEPS[0] if steps[STEPS[0]] != current_value else STEPS[1]
    await unit.request("clear-log " + SERIAL)
    await set_and_wait(client, PARAMETER, steps[step])
    await asyncio.sleep(0.3)
    indices = {index for _, index, written in await unit.writes() if written == step}
    if len(indices) != 1:
        raise CannotRun("setting %s to step %d wrote %s to the unit" % (PARAMETER, step, sorted(indices) or "nothing"))
    return indices.pop(), step


async def browser_to_wire(unit, client, steps, index, last_step, count, spacing_s):
    """Sets the knob count times; returns the latencies (ms) to the wire and to the answer, of
    those that arrived, and the step the knob was left at."""
    await unit.request("clear-log " + SERIAL)
    sent = []
    answers = []
    step = last_step
    for _ in range(count):
        step = STEPS[1] if step == STEPS[0] else STEPS[0]
        value = steps[step]
        arrival = client.expect((PARAMETER, value))
        start = now_us()
        await client.send({"type": "set", "id": PARAMETER, "value": value})
        sent.append((start, step))
        try:
            answers.append((await asyncio.wait_for(arrival, 2) - start) / 1000.0)
        except asyncio.TimeoutError:
            client.forget((PARAMETER, value))
        await asyncio.sleep(max(0.0, start / 1e6 + spacing_s - now_us() / 1e6))

    await asyncio.sleep(0.5)
    writes = [(t, s) for t, i, s in await unit.writes() if i == index]
    wire = []
    next_write = 0
    for start, step in sent:
        # The first write of this step at or after the send, within a second; writes before it
        # that were not taken belong to no send (or to one that was missed).
        for k in range(next_write, len(writes)):
            time_us, written = writes[k]
            if time_us >= start + 1_000_000:
                break
            if time_us >= start and written == step:
                wire.append((time_us - start) / 1000.0)
                next_write = k + 1
                break
    return wire, answers, step


async def knob_to_clients(unit, clients, steps, index, last_step, turns, gap_s):
    latencies = []
    missing = 0
    step = last_step
    for _ in range(turns):
        step = STEPS[1] if step == STEPS[0] else STEPS[0]
        key = (PARAMETER, steps[step])
        arrivals = [c.expect(key) for c in clients]
        start = now_us()
        await unit.request("turn %s %d %d" % (SERIAL, index, step))
        done, late = await asyncio.wait(arrivals, timeout=2)
        latencies.extend((f.result() - start) / 1000.0 for f in done)
        missing += len(late)
        for c in clients:
            c.forget(key)
        await asyncio.sleep(gap_s)
    return latencies, missing, step


async def measure(options, work):
    if not os.environ.get("DISPLAY"):
        raise CannotRun("no display: run it with scripts/with-display.sh")
    if shutil.which("xdotool") is None:
        raise CannotRun("xdotool is needed to approve the pairing on the desktop")

    unit = SimulatedUnit(options.sim_tool, os.path.join(work, "sim"))
    figures = {}
    try:
        await unit.start()

        log("The program with the remote off: idle CPU over %d s" % options.idle_seconds)
        off = Program(options.program, options.preload, unit.folder, os.path.join(work, "home-off"), ["--remote=off"])
        try:
            await off.wait_until_ready(unit)
            figures["cpu off"] = await idle_cpu_percent(off.pid, options.idle_seconds)
        finally:
            off.stop()
        for _ in range(250):
            if await unit.open_handles() == 0:
                break
            await asyncio.sleep(0.02)

        port = free_port()
        arguments = ["--remote=local", "--remote-port=%d" % port, "--osc-port=0"]
        on = Program(options.program, options.preload, unit.folder, os.path.join(work, "home-on"), arguments)
        clients = []
        try:
            url = "remote: http://127.0.0.1:%d/" % port

            def listening():
                on.check_running()
                return url in on.printed()

            await wait_until(listening, 30, "the program's line `%s`" % url)
            await on.wait_until_ready(unit)
            log("Pairing one browser on the desktop")
            cookie = await pair(port, on)
            await wait_until(lambda: not visible_window(PAIRING_TITLE, on.pid), 5, "the pairing question to close")
            await asyncio.sleep(1)

            log("The remote on, no client: idle CPU over %d s" % options.idle_seconds)
            figures["cpu on"] = await idle_cpu_percent(on.pid, options.idle_seconds)

            figures["rss before"] = rss_kib(on.pid)
            for _ in range(CLIENTS):
                clients.append(await Client.connect(port, cookie))
            status = clients[0].hello.get("status", {}).get("state")
            if status != "open":
                raise CannotRun("the program's hello says the unit is %s" % status)
            await asyncio.sleep(2)
            figures["rss after"] = rss_kib(on.pid)

            log("The remote on, %d idle clients: idle CPU over %d s" % (CLIENTS, options.idle_seconds))
            figures["cpu clients"] = await idle_cpu_percent(on.pid, options.idle_seconds)

            knob = clients[0].knob(PARAMETER)
            steps = knob["steps"]
            index, last_step = await find_device_index(unit, clients[0], steps, knob["value"])
            figures["index"] = index

            log("The unit's knob turned %d times, %d clients, sync on" % (options.turns, CLIENTS))
            await set_sync(clients, True)
            figures["turns"], figures["turns missing"], last_step = await knob_to_clients(
                unit, clients, steps, index, last_step, options.turns, options.spacing_ms / 1000.0
            )
            figures["rss after turns"] = rss_kib(on.pid)

            for c in clients[1:]:
                await c.close()
            clients = clients[:1]
            await asyncio.sleep(1)

            for sync in (False, True):
                log("Browser to wire, %d sets %d ms apart, sync %s" % (options.sets, options.spacing_ms, "on" if sync else "off"))
                await set_sync(clients, sync)
                wire, answers, last_step = await browser_to_wire(
                    unit, clients[0], steps, index, last_step, options.sets, options.spacing_ms / 1000.0
                )
                figures["sync %s" % sync] = (wire, answers)
        finally:
            for c in clients:
                await c.close()
            on.stop()
    finally:
        await unit.stop()
    return figures


def report(figures, options):
    print("Network remote of Quorlan KX7 Control, on 127.0.0.1 against a simulated unit (%s)" % SERIAL)
    print()
    print("Browser change to wire: `set` %s (report index %d) between steps %d and %d, %d times %d ms apart,"
          % (PARAMETER, figures["index"], STEPS[0], STEPS[1], options.sets, options.spacing_ms))
    print("one client; from the client's send to the report in the unit's log (both CLOCK_MONOTONIC)")
    print("and to the program's answering `values` message at the client (target: to the wire p99 under 20 ms):")
    for sync in (False, True):
        wire, answers = figures["sync %s" % sync]
        label = "sync %-3s" % ("on" if sync else "off")
        print("  %s to the wire    %s  (%d of %d seen)" % (label, spread(wire), len(wire), options.sets))
        print("  %s to the answer  %s  (%d of %d seen)" % (label, spread(answers), len(answers), options.sets))
    print()
    turns = figures["turns"]
    print("Unit knob to each client: the unit's own %s knob turned %d times, %d clients, sync on;"
          % (PARAMETER, options.turns, CLIENTS))
    print("from the turn asked of the simulator's daemon to each client's `values` message (target: p99 under 100 ms):")
    print("  %s  (%d of %d arrived)" % (spread(turns), len(turns), len(turns) + figures["turns missing"]))
    print()
    print("Idle CPU of the program over %d s, percent of one core (target: at most 0.5 points more with the remote on):"
          % options.idle_seconds)
    print("  remote off                     %6.2f %%" % figures["cpu off"])
    print("  remote on, no client           %6.2f %%" % figures["cpu on"])
    print("  remote on, %2d idle clients     %6.2f %%" % (CLIENTS, figures["cpu clients"]))
    print("  difference, %2d clients to off  %+6.2f points" % (CLIENTS, figures["cpu clients"] - figures["cpu off"]))
    print()
    before, after, turned = figures["rss before"], figures["rss after"], figures["rss after turns"]
    print("Memory of the program (VmRSS), %d clients sharing one pairing (target: at most 1 MiB per client):" % CLIENTS)
    print("  before the clients     %8.1f MiB" % (before / 1024.0))
    print("  %2d clients connected   %8.1f MiB  %+7.1f KiB per client" % (CLIENTS, after / 1024.0, (after - before) / CLIENTS))
    print("  after the knob turns   %8.1f MiB  %+7.1f KiB per client" % (turned / 1024.0, (turned - before) / CLIENTS))


def main():
    parser = argparse.ArgumentParser(description=" ".join(__doc__.split("\n\n")[0].split()))
    parser.add_argument("--program", required=True, help="the quorlan-kx7-control binary")
    parser.add_argument("--sim-tool", required=True, help="kx7-sim")
    parser.add_argument("--preload", required=True,
                        help="LD_PRELOAD for the program: libkx7sim_hidapi.so, after a sanitizer's runtime in a sanitized build")
    parser.add_argument("--idle-seconds", type=int, default=20)
    parser.add_argument("--sets", type=int, default=300, help="browser sets per sync setting")
    parser.add_argument("--turns", type=int, default=100, help="turns of the unit's knob")
    parser.add_argument("--spacing-ms", type=int, default=50,
                        help="between sets and between turns; above the unit's 22 ms pacing, so that none queue")
    options = parser.parse_args()
    preloads = options.preload.split()
    for path in [options.program, options.sim_tool, *preloads]:
        if not os.path.isfile(path):
            sys.exit("remote_bench.py: no such file: " + path)
    options.program = os.path.abspath(options.program)
    options.sim_tool = os.path.abspath(options.sim_tool)
    options.preload = " ".join(os.path.abspath(p) for p in preloads)  # LD_PRELOAD takes absolute paths

    work = tempfile.mkdtemp(prefix="kx7-remote-bench.")
    try:
        figures = asyncio.run(measure(options, work))
    except CannotRun as reason:
        print("remote_bench.py: could not measure: %s" % reason, file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    report(figures, options)
    return 0


if __name__ == "__main__":
    sys.exit(main())
