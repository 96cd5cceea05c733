"""A stand-in for the program's web server, on 127.0.0.1 and a free port, for driving the page in
a browser before the program serves it.

It serves remote/web/ and the desktop's pictures, pairs a browser when the test says so, sends the
hello with the 37 parameters, records every message the page sends, and can push messages, refuse
new connections and drop the ones it has. HTTP is read by hand (the page needs a POST, which the
WebSocket library's server does not take); the WebSocket on /ws is the library's own, through its
sans-I/O connection.

Everything runs on one asyncio loop in a thread of its own; the test's thread calls the public
methods, which hand their work to that loop and wait for it.
"""

import asyncio
import copy
import http
import http.cookies
import json
import secrets
import threading
import urllib.parse
from pathlib import Path

from websockets.connection import State
from websockets.frames import Opcode
from websockets.server import ServerConnection

import catalogue

CSP = "default-src 'self'; connect-src 'self'"
SESSION_COOKIE = "kx7session"
REVOKED = 4001
MAX_HEAD_BYTES = 8 * 1024
MAX_BODY_BYTES = 8 * 1024
MAX_MESSAGE_BYTES = 4 * 1024
WAIT_SECONDS = 10

CONTENT_TYPES = {
    ".html": "text/html; charset=utf-8",
    ".js": "text/javascript; charset=utf-8",
    ".css": "text/css; charset=utf-8",
    ".svg": "image/svg+xml",
}


class MockServer:
    def __init__(self, checkout):
        checkout = Path(checkout)
        self.web_root = checkout / "remote" / "web"
        self.pictures_root = checkout / "resources"
        self.parameters = catalogue.read_rows(checkout)
        self.values = {row["id"]: row["default"] for row in self.parameters}
        self.status = {"state": "open", "text": "Open", "serial": "A1B2"}
        self.sync = True
        self.presets = {"left": ["Vocal", "Drums", "Bass"], "right": ["Vocal", "Piano"]}
        self.preset = {"left": "Vocal", "right": None}

        # Served as they are, with the same headers as the page's files (a test's own page).
        self.extra_files = {}

        self.received = []
        self.pairings = {}
        self.sessions = set()
        self.refusing = False

        self._changed = threading.Condition()
        self._clients = set()
        self._loop = None
        self._server = None
        self._thread = None
        self.port = 0

    # ---- running ----------------------------------------------------------------------------

    def start(self):
        ready = threading.Event()

        def run():
            self._loop = asyncio.new_event_loop()
            asyncio.set_event_loop(self._loop)
            self._server = self._loop.run_until_complete(asyncio.start_server(self._serve, "127.0.0.1", 0))
            self.port = self._server.sockets[0].getsockname()[1]
            ready.set()
            self._loop.run_forever()
            self._loop.run_until_complete(self._loop.shutdown_asyncgens())
            self._loop.close()

        self._thread = threading.Thread(target=run, name="mock-server", daemon=True)
        self._thread.start()
        if not ready.wait(WAIT_SECONDS):
            raise RuntimeError("the mock server did not start")
        return self

    def stop(self):
        if self._loop is None:
            return

        async def shut():
            self._server.close()
            for client in list(self._clients):
                client.writer.transport.abort()
            for task in [t for t in asyncio.all_tasks() if t is not asyncio.current_task()]:
                task.cancel()

        asyncio.run_coroutine_threadsafe(shut(), self._loop).result(WAIT_SECONDS)
        self._loop.call_soon_threadsafe(self._loop.stop)
        self._thread.join(WAIT_SECONDS)
        self._loop = None

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"

    def _call(self, function, *arguments):
        """Runs function on the server's loop and returns what it returns."""

        async def call():
            return function(*arguments)

        return asyncio.run_coroutine_threadsafe(call(), self._loop).result(WAIT_SECONDS)

    # ---- what the test does -----------------------------------------------------------------

    def new_session(self):
        """A cookie value the server takes, as if a pairing had been approved."""
        token = secrets.token_hex(16)
        with self._changed:
            self.sessions.add(token)
        return token

    def wait_for_pairing(self, number=1, timeout=WAIT_SECONDS):
        """The number-th pairing request (from 1): its id, device name and code."""
        with self._changed:
            if not self._changed.wait_for(lambda: len(self.pairings) >= number, timeout):
                raise AssertionError(f"pairing request {number} did not come")
            request, pairing = list(self.pairings.items())[number - 1]
            return request, pairing["device"], pairing["code"]

    def answer_pairing(self, request, state):
        """approved, denied or expired: the page learns it at its next poll."""
        with self._changed:
            self.pairings[request]["state"] = state

    def client_count(self):
        return self._call(len, self._clients)

    def wait_for_clients(self, count=1, timeout=WAIT_SECONDS):
        with self._changed:
            if not self._changed.wait_for(lambda: len(self._clients) >= count, timeout):
                raise AssertionError(f"{count} page(s) did not connect")

    def mark(self):
        """Where the record of received messages ends now."""
        with self._changed:
            return len(self.received)

    def wait_for_message(self, matches=lambda message: True, after=0, timeout=WAIT_SECONDS):
        """The first message after the mark that matches."""

        def found():
            return next((message for message in self.received[after:] if matches(message)), None)

        with self._changed:
            if not self._changed.wait_for(lambda: found() is not None, timeout):
                raise AssertionError(f"no matching message came; after the mark: {self.received[after:]}")
            return found()

    def messages_since(self, after):
        with self._changed:
            return list(self.received[after:])

    def push(self, message):
        """Sends a message to every page, and keeps what it says for the next hello."""
        self._call(self._apply_and_broadcast, message)

    def set_values(self, values):
        """Changes values without telling the pages: the next hello carries them."""
        self._call(self.values.update, values)

    def refuse_connections(self, refusing):
        self.refusing = refusing

    def drop_connections(self):
        """Ends every page's connection at once, as a network loss would."""
        self._call(self._abort_all)

    def close_all(self, code):
        """Closes every page's connection with a close code (REVOKED, say)."""
        self._call(self._close_all, code)

    def forget_sessions(self):
        """Forgets every paired browser without telling it."""
        with self._changed:
            self.sessions.clear()

    # ---- the hello and the state behind it ---------------------------------------------------

    def text_of(self, row, value):
        if row["kind"] == "knob":
            if value in row["steps"]:
                return row["texts"][row["steps"].index(value)]
            return str(value)
        return "On" if value >= 0.5 else "Off"

    def row(self, parameter_id):
        return next(row for row in self.parameters if row["id"] == parameter_id)

    def hello(self):
        parameters = []
        for row in self.parameters:
            entry = {key: copy.copy(row[key]) for key in ("id", "name", "kind", "channel")}
            if row["kind"] == "knob":
                entry["steps"] = list(row["steps"])
                entry["texts"] = list(row["texts"])
            entry["value"] = self.values[row["id"]]
            entry["text"] = self.text_of(row, entry["value"])
            parameters.append(entry)
        return {
            "type": "hello",
            "parameters": parameters,
            "status": dict(self.status),
            "sync": self.sync,
            "presets": copy.deepcopy(self.presets),
            "preset": dict(self.preset),
        }

    def _apply_and_broadcast(self, message):
        kind = message.get("type")
        if kind == "values":
            self.values.update({key: update["value"] for key, update in message["values"].items()})
        elif kind == "status":
            self.status = dict(message["status"])
        elif kind == "sync":
            self.sync = message["on"]
        elif kind == "presets":
            self.presets, self.preset = copy.deepcopy(message["presets"]), dict(message["preset"])
        for client in list(self._clients):
            client.send(message)

    def _abort_all(self):
        for client in list(self._clients):
            client.writer.transport.abort()

    def _close_all(self, code):
        for client in list(self._clients):
            client.close(code, "")

    def _record(self, message):
        # What a page asks for becomes the state the next hello shows, as on the real server.
        if message.get("type") == "set" and message.get("id") in self.values:
            self.values[message["id"]] = message["value"]
        elif message.get("type") == "mode" and message.get("id") in self.values:
            for row in self.parameters:
                if row["kind"] == "mode":
                    self.values[row["id"]] = 1.0 if row["id"] == message["id"] else 0.0
        elif message.get("type") == "sync":
            self.sync = bool(message.get("on"))
        with self._changed:
            self.received.append(message)
            self._changed.notify_all()

    # ---- HTTP --------------------------------------------------------------------------------

    def _paired(self, headers):
        cookie = http.cookies.SimpleCookie()
        try:
            cookie.load(headers.get("cookie", ""))
        except http.cookies.CookieError:
            return False
        with self._changed:
            return SESSION_COOKIE in cookie and cookie[SESSION_COOKIE].value in self.sessions

    async def _serve(self, reader, writer):
        try:
            head = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), WAIT_SECONDS)
        except (asyncio.IncompleteReadError, asyncio.LimitOverrunError, asyncio.TimeoutError, ConnectionError):
            writer.close()
            return

        lines = head.decode("latin-1").split("\r\n")
        method, target, _ = (lines[0].split(" ") + ["", "", ""])[:3]
        headers = {}
        for line in lines[1:]:
            if ":" in line:
                name, value = line.split(":", 1)
                headers[name.strip().lower()] = value.strip()

        if len(head) > MAX_HEAD_BYTES:
            await self._answer(writer, 431, "text/plain", b"too long\n")
            return

        path, _, query = target.partition("?")

        if method == "GET" and path == "/ws" and headers.get("upgrade", "").lower() == "websocket":
            await self._websocket(head, headers, reader, writer)
            return

        length = int(headers.get("content-length", "0") or 0)
        if length > MAX_BODY_BYTES:
            await self._answer(writer, 413, "text/plain", b"too long\n")
            return
        body = await reader.readexactly(length) if length else b""

        await self._answer(writer, *self._respond(method, path, urllib.parse.parse_qs(query), headers, body))

    def _respond(self, method, path, query, headers, body):
        """The status, content type, body and extra headers for a request that is not /ws."""
        if method == "POST" and path == "/pair":
            device = urllib.parse.parse_qs(body.decode("utf-8")).get("device", [""])[0]
            if not device:
                return 400, "text/plain", b"no device\n", []
            request = secrets.token_hex(8)
            code = f"{secrets.randbelow(10**6):06d}"
            with self._changed:
                self.pairings[request] = {"device": device, "code": code, "state": "waiting"}
                self._changed.notify_all()
            return 200, "application/json", json.dumps({"request": request, "code": code}).encode(), []

        if method != "GET":
            return 405, "text/plain", b"not allowed\n", []

        if path == "/pair/status":
            with self._changed:
                pairing = self.pairings.get(query.get("request", [""])[0])
                state = pairing["state"] if pairing else "expired"
            extra = []
            if state == "approved":
                token = self.new_session()
                extra.append(("Set-Cookie", f"{SESSION_COOKIE}={token}; Path=/; HttpOnly; SameSite=Strict"))
            return 200, "application/json", json.dumps({"state": state}).encode(), extra

        if path in self.extra_files:
            content_type, content = self.extra_files[path]
            return 200, content_type, content, []

        if path in ("/", "/index.html"):
            if not self._paired(headers):
                return 303, "text/plain", b"pair first\n", [("Location", "/pair.html")]
            path = "/index.html"

        if path.startswith("/pictures/"):
            folder, name = self.pictures_root, path[len("/pictures/") :]
        else:
            folder, name = self.web_root, path[1:]

        file = folder / name
        if "/" in name or name.startswith(".") or file.suffix not in CONTENT_TYPES or not file.is_file():
            return 404, "text/plain", b"not found\n", []
        return 200, CONTENT_TYPES[file.suffix], file.read_bytes(), []

    async def _answer(self, writer, status, content_type, body, extra_headers=()):
        reason = http.HTTPStatus(status).phrase
        headers = [
            ("Content-Type", content_type),
            ("Content-Length", str(len(body))),
            ("Content-Security-Policy", CSP),
            ("Cache-Control", "no-store"),
            ("Connection", "close"),
            *extra_headers,
        ]
        head = f"HTTP/1.1 {status} {reason}\r\n" + "".join(f"{name}: {value}\r\n" for name, value in headers) + "\r\n"
        try:
            writer.write(head.encode("latin-1") + body)
            await writer.drain()
        except ConnectionError:
            pass
        writer.close()

    # ---- WebSocket ---------------------------------------------------------------------------

    async def _websocket(self, head, headers, reader, writer):
        # The program's server takes an upgrade only from its own pages (the Origin is
        # http://<Host>) and with a paired browser's cookie.
        connection = ServerConnection(origins=[f"http://{headers.get('host', '')}"], max_size=MAX_MESSAGE_BYTES)
        connection.receive_data(head)
        request = connection.events_received()[0]

        if self.refusing:
            response = connection.reject(http.HTTPStatus.SERVICE_UNAVAILABLE, "not now\n")
        elif not self._paired(headers):
            response = connection.reject(http.HTTPStatus.FORBIDDEN, "pair first\n")
        else:
            response = connection.accept(request)

        connection.send_response(response)
        client = _Client(connection, writer)
        client.flush()

        if response.status_code != 101:
            writer.close()
            return

        with self._changed:
            self._clients.add(client)
            self._changed.notify_all()
        client.send(self.hello())

        try:
            while True:
                data = await reader.read(65536)
                if data:
                    connection.receive_data(data)
                else:
                    connection.receive_eof()
                for frame in connection.events_received():
                    if frame.opcode == Opcode.TEXT:
                        self._record(_parsed(frame.data))
                client.flush()
                if not data or connection.close_expected():
                    break
        except ConnectionError:
            pass
        finally:
            with self._changed:
                self._clients.discard(client)
                self._changed.notify_all()
            writer.close()


def _parsed(data):
    """A page's message; one that is not a JSON object is kept as it came, for the test to see."""
    try:
        message = json.loads(data.decode("utf-8"))
    except ValueError:
        message = None
    return message if isinstance(message, dict) else {"not a message": data.decode("utf-8", "replace")}


class _Client:
    def __init__(self, connection, writer):
        self.connection = connection
        self.writer = writer

    def flush(self):
        for data in self.connection.data_to_send():
            if data:
                self.writer.write(data)
            elif self.writer.can_write_eof():
                try:
                    self.writer.write_eof()
                except OSError:
                    pass

    def send(self, message):
        if self.writer.is_closing() or self.connection.state is not State.OPEN:
            return
        self.connection.send_text(json.dumps(message).encode("utf-8"))
        self.flush()

    def close(self, code, reason):
        if self.writer.is_closing() or self.connection.state is not State.OPEN:
            return
        self.connection.send_close(code, reason)
        self.flush()
