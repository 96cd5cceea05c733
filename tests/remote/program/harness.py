"""The shipped program with its network remote, against the simulated unit, for the tests beside this
file and for the README's pictures of the remote.

    display = Display()                     # $DISPLAY, or a private Xvfb when there is none
    unit = SimulatedUnit(folder)            # kx7-sim serve, with one unit, SIM1
    program = Program(unit, home, display)  # --remote=local on free ports, HOME of its own
    desktop = Desktop(display)              # the pairing question and the "Network Remote" dialog
    rig = Rig("name")                       # all of them in a scratch folder

The program is the Linux one, with the simulated unit's library preloaded, or the Windows one under
Wine (Program(..., launch=WineLaunch(folder)), Rig("name", under_wine=True)).

Every wait is bounded; every process started here is ended by stop() (and by the kernel, through
setpriv's parent-death signal, if the test itself is killed). The paths come from the environment
that CTest sets (KX7_APP, KX7_SIM_TOOL, KX7_SIM_PRELOAD; KX7_WINDOWS_APP, KX7_WINDOWS_SIM_HIDAPI),
or else from build/$KX7_BUILD_NAME and build/windows.
"""

import os
import re
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
from pathlib import Path

CHECKOUT = Path(__file__).resolve().parents[3]
SKIPPED = 77
WAIT_SECONDS = 10
SERIAL = "SIM1"
# The unit's controls are 0-36; the program's periodic reports use indices past them.
CONTROLS = 37
PAIRING_TITLE = "Network Remote Pairing"
MAIN_TITLE = "Quorlan KX7 Control"
REMOTE_DIALOG_TITLE = "Network Remote"
# PairingDialogs::armingMs: Return is taken only once the question has been shown this long.
ARMING_SECONDS = 0.6
# A preset in the user's own folder, so that the hello has a name to keep from unpaired browsers.
PRESET_NAME = "Velvet Choir"


def missing_tools(also=()):
    """The programs the desktop side needs (and also these) that are not installed."""
    needed = ["xdotool", "setpriv", "import", *also]
    if not os.environ.get("DISPLAY"):
        needed.append("Xvfb")
    return [tool for tool in needed if shutil.which(tool) is None]


def skip_if_tools_missing(also=()):
    """Ends the run with 77 (skipped under CTest) when xdotool, setpriv or Xvfb (or one of also, such
    as wine) is missing."""
    missing = missing_tools(also)
    if missing:
        print(f"Skipped: the program's remote tests need {', '.join(missing)} (scripts/setup.sh installs them).", flush=True)
        os._exit(SKIPPED)


def _build_folder():
    return CHECKOUT / "build" / os.environ.get("KX7_BUILD_NAME", "release")


def _path_from_environment(name, default):
    value = os.environ.get(name)
    if value:
        return value
    if default is None or not Path(default).exists():
        raise FileNotFoundError(f"{name} is not set and {default} is not built (scripts/build.sh QuorlanKX7Control kx7-sim kx7sim_hidapi)")
    return str(default)


def app_path():
    artefacts = _build_folder() / "app"
    found = next((p for p in artefacts.rglob("quorlan-kx7-control") if p.is_file() and os.access(p, os.X_OK)), None)
    return _path_from_environment("KX7_APP", found)


def sim_tool_path():
    return _path_from_environment("KX7_SIM_TOOL", _build_folder() / "sim" / "kx7-sim")


def sim_preload():
    """What the program gets as LD_PRELOAD: a sanitizer's runtime (if any) first, then the unit's library."""
    return _path_from_environment("KX7_SIM_PRELOAD", _build_folder() / "sim" / "libkx7sim_hidapi.so").strip()


def _windows_build_folder():
    return CHECKOUT / "build" / "windows"


def windows_app_path():
    found = next(iter((_windows_build_folder() / "app").rglob("quorlan-kx7-control.exe")), None)
    return _path_from_environment("KX7_WINDOWS_APP", found)


def windows_sim_hidapi_path():
    """The simulated unit's hidapi.dll of the Windows build."""
    return _path_from_environment("KX7_WINDOWS_SIM_HIDAPI", _windows_build_folder() / "sim" / "hidapi.dll")


def wine_prefix():
    """WINEPREFIX (scripts/test-windows.sh sets it), or else the tests' prefix of scripts/wine-prefix.sh."""
    prefix = os.environ.get("WINEPREFIX")
    if not prefix:
        made = subprocess.run([str(CHECKOUT / "scripts" / "wine-prefix.sh"), "test"], capture_output=True, text=True, timeout=300, check=True)
        prefix = made.stdout.strip()
    if not (Path(prefix) / "system.reg").is_file():
        raise FileNotFoundError(f"no Wine prefix in {prefix} (scripts/wine-prefix.sh test makes one)")
    return Path(prefix)


def wait_until(condition, what, timeout=WAIT_SECONDS, interval=0.05):
    """Polls condition() until it is true (and returns its value), or fails after timeout seconds."""
    deadline = time.monotonic() + timeout
    while True:
        value = condition()
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError(f"waited {timeout} s for {what}")
        time.sleep(interval)


def free_port(address="127.0.0.1", kind=socket.SOCK_STREAM):
    """A port nothing listens on now (the program is then asked for it by number)."""
    with socket.socket(socket.AF_INET, kind) as s:
        s.bind((address, 0))
        return s.getsockname()[1]


def _dying_with_us(arguments):
    # The kernel sends SIGTERM to the child when this process dies, however it dies.
    return ["setpriv", "--pdeathsig", "TERM", "--", *arguments]


def _stop_process(process, grace=5):
    if process is None or process.poll() is not None:
        return
    process.send_signal(signal.SIGTERM)
    try:
        process.wait(grace)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait(grace)


# ---- the display --------------------------------------------------------------------------------


class Display:
    """The X display the program's windows go on: the one in $DISPLAY (scripts/with-display.sh gives
    one), or a private Xvfb started here when there is none."""

    def __init__(self):
        self._xvfb = None
        self.name = os.environ.get("DISPLAY", "")
        if self.name:
            return

        # Xvfb picks a free display number itself and writes it to the descriptor once it listens.
        read_end, write_end = os.pipe()
        try:
            self._xvfb = subprocess.Popen(
                _dying_with_us(["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"]),
                pass_fds=(write_end,),
                stdout=subprocess.DEVNULL,
                stderr=subprocess.DEVNULL,
            )
            os.close(write_end)
            write_end = -1
            # The number and its newline come in two writes; closing the pipe between them makes
            # the second one fail, and Xvfb ends with "Cannot write display number".
            number = b""
            deadline = time.monotonic() + 20
            while not number.endswith(b"\n") and time.monotonic() < deadline:
                ready, _, _ = select.select([read_end], [], [], max(0.0, deadline - time.monotonic()))
                chunk = os.read(read_end, 32) if ready else b""
                if not chunk:
                    break
                number += chunk
            number = number.decode().strip() if number.endswith(b"\n") else ""
        finally:
            os.close(read_end)
            if write_end >= 0:
                os.close(write_end)
        if not number:
            self.stop()
            raise RuntimeError("Xvfb did not start")
        self.name = f":{number}"

    def environment(self):
        return {**os.environ, "DISPLAY": self.name}

    def stop(self):
        _stop_process(self._xvfb)
        self._xvfb = None


# ---- the simulated unit -------------------------------------------------------------------------


class SimulatedUnit:
    """The simulator's daemon with one unit, SIM1, in a folder of its own."""

    def __init__(self, folder):
        self.tool = sim_tool_path()
        self.folder = Path(folder)
        self.folder.mkdir(parents=True, exist_ok=True)
        self._daemon = subprocess.Popen(
            _dying_with_us([self.tool, "serve", "--dir", str(self.folder), "--unit", SERIAL]),
            stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL,
        )
        try:
            self.call("wait", "--timeout", "10000")
        except Exception:
            _stop_process(self._daemon)
            raise

    def call(self, *arguments):
        ran = subprocess.run([self.tool, "--dir", str(self.folder), *arguments], capture_output=True, text=True, timeout=20)
        if ran.returncode != 0:
            raise RuntimeError(f"kx7-sim {' '.join(arguments)} failed ({ran.returncode}): {ran.stdout}{ran.stderr}")
        return ran.stdout

    def steps(self):
        """The unit's 37 controls as it holds them: a knob's step (0-40), a switch's or a mode's 0 or 1."""
        line = next(line for line in self.call("state", SERIAL).splitlines() if line.startswith("steps "))
        return [int(word) for word in line.split()[1:]]

    def step(self, index):
        return self.steps()[index]

    def wait_for_step(self, index, step, what=None):
        return wait_until(lambda: self.step(index) == step, what or f"the unit's control {index} at {step}")

    def turn(self, index, step):
        """The unit's own control, as a hand on the unit turns it."""
        self.call("turn", SERIAL, str(index), str(step))

    def clear_log(self):
        self.call("clear-log", SERIAL)

    def set_values(self):
        """The set-value reports the unit received since its log was last cleared, oldest first, as
        (control index, step), without state requests and the program's periodic reports."""
        sent = []
        for line in self.call("log", SERIAL).splitlines():
            report = [int(word, 16) for word in line.split()[1:]]
            if len(report) == 3 and report[0] == 0x02 and report[1] < CONTROLS:
                sent.append((report[1], report[2]))
        return sent

    def unplug(self):
        self.call("unplug", SERIAL)

    def plug(self):
        self.call("plug", SERIAL)

    def stop(self):
        if self._daemon.poll() is None:
            try:
                self.call("shutdown")
                self._daemon.wait(5)
            except Exception:
                pass
        _stop_process(self._daemon)


# ---- the program --------------------------------------------------------------------------------


def write_preset(home, name=PRESET_NAME):
    """A channel preset in the user's own folder ($HOME/Documents/Tolvermar_Audio/Quorlan_KX7_Control)."""
    folder = Path(home) / "Documents" / "Tolvermar_Audio" / "Quorlan_KX7_Control"
    folder.mkdir(parents=True, exist_ok=True)
    values = {"gain_hi": 2.5, "gain_input": -3, "gain_lo": -10, "gain_mid": 0.5, "gain_output": 7, "hi_cut": 12500,
              "hi": 15580, "lo_cut": 44, "lo": 63, "mid": 1032, "in_button": 1, "ins_button": 1, "lo_switch": 1,
              "mid_switch": 1, "hi_switch": 1, "lo_cut_switch": 1, "hi_cut_switch": 1}
    lines = [f'  <PARAM id="{stem}" value="{value}"/>' for stem, value in values.items()]
    text = '<?xml version="1.0" encoding="UTF-8"?>\n\n<VeltraneEqualizer>\n' + "\n".join(lines) + "\n</VeltraneEqualizer>\n"
    (folder / f"{name}.preset").write_text(text)


class LinuxLaunch:
    """The Linux program, with the simulated unit's library preloaded."""

    # How long the program may take to say where it listens, and then to show its window.
    start_seconds = 20

    def command(self, arguments):
        # env sets LD_PRELOAD for the program alone, not for setpriv before it.
        return ["env", f"LD_PRELOAD={sim_preload()}", app_path(), *arguments]

    def settings_file(self, home):
        return Path(home) / ".Quorlan KX7 Control" / "Quorlan KX7 Control.settings"


class WineLaunch:
    """The Windows program under Wine, as scripts/run-windows.sh starts it: a copy of the .exe in a
    folder of its own with the simulated unit's hidapi.dll beside it (Windows loads the one beside
    the program first), which reaches the daemon named in KX7_SIM_DIR. The program keeps its
    settings in the Wine prefix rather than in HOME; they are taken away here, once, so that the
    first start is a first run and a restart keeps what the run before it saved."""

    # Wine makes its window much later than a native program does: up to 60 s on a busy machine.
    start_seconds = 90
    _FOLDER_IN_APPDATA = "Quorlan KX7 Control"

    def __init__(self, folder):
        self.folder = Path(folder)
        self.folder.mkdir(parents=True, exist_ok=True)
        self.exe = self.folder / "quorlan-kx7-control.exe"
        shutil.copyfile(windows_app_path(), self.exe)
        shutil.copyfile(windows_sim_hidapi_path(), self.folder / "hidapi.dll")
        self.prefix = wine_prefix()
        for kept in self.prefix.glob(f"drive_c/users/*/AppData/Roaming/{self._FOLDER_IN_APPDATA}"):
            shutil.rmtree(kept)

    def command(self, arguments):
        return ["env", f"WINEPREFIX={self.prefix}", "WINEDEBUG=-all", "wine", str(self.exe), *arguments]

    def settings_file(self, home):
        # The prefix's user folder is named after the Unix user; Public has no AppData.
        roaming = next(iter(self.prefix.glob("drive_c/users/*/AppData/Roaming")), None)
        if roaming is None:
            raise FileNotFoundError(f"no user folder with AppData in {self.prefix}")
        return roaming / self._FOLDER_IN_APPDATA / "Quorlan KX7 Control.settings"


class Program:
    """quorlan-kx7-control with --remote=local on two free ports (HTTP and OSC) and its own HOME, as
    launch starts it (the Linux program by default). start() waits for the two lines that say where
    it listens; stop() and start() again keep the ports, the HOME and the settings, as a restart does."""

    def __init__(self, unit, home, display, launch=None):
        self.unit = unit
        self.home = Path(home)
        self.home.mkdir(parents=True, exist_ok=True)
        self.display = display
        self.launch = launch if launch is not None else LinuxLaunch()
        self.http_port = free_port()
        self.osc_port = free_port(kind=socket.SOCK_DGRAM)
        self.url = f"http://127.0.0.1:{self.http_port}"
        self._process = None
        self._lines = []
        self._changed = threading.Condition()

    @property
    def pid(self):
        return self._process.pid

    @property
    def settings_file(self):
        return self.launch.settings_file(self.home)

    def start(self, with_window=True):
        environment = {
            **self.display.environment(),
            "HOME": str(self.home),
            "KX7_SIM_DIR": str(self.unit.folder),
            "NO_AT_BRIDGE": "1",
        }
        arguments = ["--remote=local", f"--remote-port={self.http_port}", f"--osc-port={self.osc_port}"]
        with self._changed:
            self._lines = []
        self._process = subprocess.Popen(
            _dying_with_us(self.launch.command(arguments)),
            env=environment,
            cwd=self.home,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
        )
        threading.Thread(target=self._read, args=(self._process,), daemon=True).start()

        try:
            self.wait_for_line(f"remote: {self.url}/", self.launch.start_seconds)
            self.wait_for_line(f"osc: udp 127.0.0.1:{self.osc_port}", self.launch.start_seconds)
            # A program that could not reach the display runs on without a window and cannot ask
            # anything: the window is there before anything is asked of it.
            if with_window:
                Desktop(self.display).wait_for_window(MAIN_TITLE, self.pid, timeout=self.launch.start_seconds)
        except Exception:
            self.stop()
            raise
        return self

    def _read(self, process):
        for raw in process.stdout:
            with self._changed:
                # The Windows program's output is in text mode: each line ends with CR LF.
                self._lines.append(raw.decode("utf-8", "replace").rstrip("\r\n"))
                self._changed.notify_all()
        with self._changed:
            self._changed.notify_all()

    def output(self):
        with self._changed:
            return "\n".join(self._lines)

    def wait_for_line(self, line, timeout=20):
        deadline = time.monotonic() + timeout
        with self._changed:
            while line not in self._lines:
                left = deadline - time.monotonic()
                if self._process.poll() is not None or left <= 0:
                    how = "ended" if self._process.poll() is not None else "still runs"
                    raise RuntimeError(f"the program did not print {line!r} (it {how}); it printed:\n" + "\n".join(self._lines))
                self._changed.wait(min(left, 0.2))

    def is_running(self):
        return self._process is not None and self._process.poll() is None

    def stop(self):
        _stop_process(self._process, grace=10)
        if self._process is not None and self._process.stdout is not None:
            self._process.stdout.close()

    def paired_device_names(self):
        """The devices the settings file keeps (the program saves them a few seconds after a change)."""
        try:
            text = self.settings_file.read_text()
        except FileNotFoundError:
            return []
        return re.findall(r"Device id=&quot;\w+&quot; name=&quot;(.*?)&quot;", text)


# ---- HTTP by hand -------------------------------------------------------------------------------


class Answer:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers
        self.body = body

    def header(self, name):
        return self.headers.get(name.lower(), "")

    def __repr__(self):
        return f"Answer({self.status}, {self.headers}, {self.body[:200]!r})"


def raw_request(port, method, target, headers=(), body=b"", host=None, timeout=WAIT_SECONDS):
    """One request on a fresh connection, with exactly the headers given (Host first, from host or
    127.0.0.1:port). Returns the answer's status, headers (lower-case names; a repeated one keeps
    its last value) and what came after them until the server closed the connection or, for an
    upgrade, what had come by then."""
    lines = [f"{method} {target} HTTP/1.1", f"Host: {host if host is not None else f'127.0.0.1:{port}'}"]
    lines += [f"{name}: {value}" for name, value in headers]
    upgrade = any(name.lower() == "upgrade" for name, _ in headers)
    if not upgrade:
        lines.append("Connection: close")
    if body or method == "POST":
        lines.append(f"Content-Length: {len(body)}")
    data = ("\r\n".join(lines) + "\r\n\r\n").encode() + body

    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as s:
        s.sendall(data)
        received = b""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if upgrade and b"\r\n\r\n" in received:
                # A switch to WebSocket: whatever frames the server sends at once, then stop.
                s.settimeout(0.5)
            try:
                chunk = s.recv(65536)
            except socket.timeout:
                break
            if not chunk:
                break
            received += chunk

    head, _, rest = received.partition(b"\r\n\r\n")
    head_lines = head.decode("latin-1").split("\r\n")
    if not head_lines or not head_lines[0].startswith("HTTP/1.1 "):
        raise RuntimeError(f"no HTTP answer to {method} {target}: {received[:200]!r}")
    status = int(head_lines[0].split()[1])
    answer_headers = {}
    for line in head_lines[1:]:
        name, _, value = line.partition(":")
        answer_headers[name.strip().lower()] = value.strip()
    return Answer(status, answer_headers, rest)


def websocket_upgrade_headers(origin=None, cookie=None):
    headers = [
        ("Upgrade", "websocket"),
        ("Connection", "Upgrade"),
        ("Sec-WebSocket-Key", "dGhlIHNhbXBsZSBub25jZQ=="),
        ("Sec-WebSocket-Version", "13"),
    ]
    if origin is not None:
        headers.append(("Origin", origin))
    if cookie is not None:
        headers.append(("Cookie", f"kx7session={cookie}"))
    return headers


# ---- the desktop --------------------------------------------------------------------------------


class Desktop:
    """The program's windows on the display, through xdotool and ImageMagick's import, as a user's
    hand and eye: the pairing question, the Options menu and the "Network Remote" dialog."""

    def __init__(self, display):
        self.display = display
        self._scratch = None

    def close(self):
        if self._scratch is not None:
            shutil.rmtree(self._scratch, ignore_errors=True)
            self._scratch = None

    def xdotool(self, *arguments):
        ran = subprocess.run(["xdotool", *arguments], env=self.display.environment(), capture_output=True, text=True, timeout=20)
        return ran.stdout.strip()

    def windows(self, title=None, pid=None):
        """The visible windows with exactly this title and of this process. A window destroyed while
        xdotool walks the tree ends its search with an X error: no window found this time."""
        # --all: without it xdotool lists the windows that meet any one of the conditions.
        arguments = ["search", "--onlyvisible", "--all"]
        if pid is not None:
            arguments += ["--pid", str(pid)]
        if title is not None:
            arguments += ["--name", "^" + re.escape(title) + "$"]
        elif pid is None:
            arguments += ["--name", ".*"]
        return [line for line in self.xdotool(*arguments).splitlines() if line.isdigit()]

    def wait_for_window(self, title, pid=None, timeout=WAIT_SECONDS):
        return wait_until(lambda: next(iter(self.windows(title, pid)), None), f"a window titled {title!r}", timeout, 0.05)

    def is_visible(self, window):
        ran = subprocess.run(["xwininfo", "-id", window], env=self.display.environment(), capture_output=True, text=True, timeout=20)
        return "Map State: IsViewable" in ran.stdout

    def wait_for_window_to_go(self, window, timeout=WAIT_SECONDS):
        wait_until(lambda: not self.is_visible(window), f"window {window} to go", timeout)

    def geometry(self, window):
        values = dict(line.split("=", 1) for line in self.xdotool("getwindowgeometry", "--shell", window).splitlines() if "=" in line)
        return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])

    def focus(self, window):
        # No window manager here gives a new window the focus; a user's click would.
        if self.xdotool("getwindowfocus", "-f") != window:
            self.xdotool("windowfocus", "--sync", window)
        wait_until(lambda: self.xdotool("getwindowfocus", "-f") == window, f"the focus on window {window}")

    def key(self, name):
        """A key pressed on the keyboard (XTEST), into whichever window has the focus."""
        self.xdotool("key", name)

    def click(self, x, y, over=None):
        """Moves the pointer there, waits until the server has it there (over the window meant, if
        given), and clicks the left button once."""

        def arrived():
            values = dict(line.split("=", 1) for line in self.xdotool("getmouselocation", "--shell").splitlines() if "=" in line)
            return int(values["X"]) == x and int(values["Y"]) == y and (over is None or values.get("WINDOW") == over)

        self.xdotool("mousemove", str(x), str(y))
        wait_until(arrived, f"the pointer at {x},{y}" + (f" over window {over}" if over else ""), 5)
        self.xdotool("click", "1")

    def move_pointer_away(self):
        """The pointer to the screen's top left corner, where no window of the program is: nothing
        under it shows a hover or a tooltip."""
        self.xdotool("mousemove", "0", "0")
        wait_until(lambda: self.xdotool("getmouselocation").startswith("x:0 y:0 "), "the pointer in the corner", 5)

    def picture(self, window):
        """What a window shows, as raw RGB bytes."""
        if self._scratch is None:
            self._scratch = Path(tempfile.mkdtemp(prefix="kx7-desktop-"))
        path = self._scratch / "grab.rgb"
        subprocess.run(["import", "-window", window, "-depth", "8", f"rgb:{path}"], env=self.display.environment(), check=True, timeout=20)
        return path.read_bytes()

    # ---- the pairing question -------------------------------------------------------------------

    def answer_pairing(self, approve, timeout=WAIT_SECONDS):
        """Waits for the question "Network Remote Pairing" and answers it as a user does: Return
        approves (once the question has been up for its arming time), Escape denies. Returns once
        the question has gone. timeout bounds each of the two waits: the Windows program's question
        takes about ten seconds to go under Wine without a window manager, which waits two seconds
        in vain for one to take each of its windows away (the question and its four shadows)."""
        window = self.wait_for_window(PAIRING_TITLE, timeout=timeout)
        shown_at = time.monotonic()
        self.focus(window)
        if approve:
            # The question ignores Return until it has been shown for its arming time, so that an
            # Enter meant for something else cannot approve it; a user reads it first.
            time.sleep(max(0.0, shown_at + ARMING_SECONDS + 0.2 - time.monotonic()))
        self.key("Return" if approve else "Escape")
        self.wait_for_window_to_go(window, timeout)
        return window

    def pairing_question_shown(self):
        return bool(self.windows(PAIRING_TITLE))

    # ---- the "Network Remote" dialog --------------------------------------------------------------

    def open_remote_dialog(self, program):
        """Options, then "Network Remote…": the dialog's window."""
        main = self.wait_for_window(MAIN_TITLE, program.pid)
        x, y, _, _ = self.geometry(main)
        self.focus(main)

        # Options sits at (3, 3) in the window's own title bar and opens its menu on mouse-down, at
        # the pointer; its items are 22 pixels high, the first centred 12 pixels below the pointer.
        self.click(x + 30, y + 12, over=main)
        menu = wait_until(lambda: next(iter(w for w in self.windows(pid=program.pid) if w != main), None), "the Options menu")
        # The framework's menu takes no item in its first moments, so that the release of the click
        # that opened it picks nothing.
        time.sleep(0.3)
        self.click(x + 50, y + 12 + 12 + 2 * 22, over=menu)
        return self.wait_for_window(REMOTE_DIALOG_TITLE, program.pid)

    def click_revoke(self, dialog, row):
        """The Revoke button of the row'th paired device (from 0, in the order they were paired)."""
        x, y, width, _ = self.geometry(dialog)
        # RemoteDialog::resized(): the device rows start 342 pixels down and are 30 high; Revoke
        # (72 wide) ends 16 pixels from the right edge. There is no title bar inside the window.
        self.click(x + width - 16 - 36, y + 342 + 30 * row + 15, over=dialog)

    def close_remote_dialog(self, dialog):
        # Escape closes the dialog unless a port field has the keyboard focus (there it puts the
        # port back): a click on the list's headings leaves the focus with the window.
        x, y, _, _ = self.geometry(dialog)
        self.focus(dialog)
        self.click(x + 60, y + 332, over=dialog)
        self.key("Escape")
        self.wait_for_window_to_go(dialog)


# ---- all of it ----------------------------------------------------------------------------------


class Rig:
    """The display, the simulated unit and the program (with these presets in its user's folder),
    in a scratch folder of their own, and the desktop they are on. stop() ends them all; a failed
    start ends what had started. under_wine: the Windows program, which keeps its presets in the
    Wine prefix's Documents rather than in HOME (no presets then)."""

    def __init__(self, name, presets=(), under_wine=False):
        if under_wine and presets:
            raise ValueError("the Windows program's presets are not in HOME")
        self.folder = tempfile.TemporaryDirectory(prefix=f"kx7-remote-{name}-")
        self.display = self.unit = self.program = self.desktop = None
        try:
            self.display = Display()
            self.unit = SimulatedUnit(Path(self.folder.name) / "sim")
            home = Path(self.folder.name) / "home"
            for preset in presets:
                write_preset(home, preset)
            launch = WineLaunch(Path(self.folder.name) / "program") if under_wine else None
            self.program = Program(self.unit, home, self.display, launch).start()
            self.desktop = Desktop(self.display)
        except BaseException:
            self.stop()
            raise

    def stop(self):
        for started in (self.program, self.unit, self.display):
            if started is not None:
                started.stop()
        if self.desktop is not None:
            self.desktop.close()
        self.folder.cleanup()
