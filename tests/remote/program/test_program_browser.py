"""The program's own web remote in headless Chromium, against the simulated unit: what an unpaired
browser can reach, pairing approved and denied on the desktop, a key on the page reaching the unit,
the unit's own knob reaching every paired page and the desktop, other origins and rebinding Host
headers, revoking from the "Network Remote" dialog, unplugging the unit and restarting the program.

One program serves the module's tests (the restart has one of its own):

    python3 -m unittest discover -s tests/remote/program -p 'test_program_browser.py' -v
"""

import asyncio
import http.server
import json
import sys
import threading
import time
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "browser"))

import harness  # noqa: E402

harness.skip_if_tools_missing()

import browsing  # noqa: E402  (ends the run with 77 when Chromium is missing)
import catalogue  # noqa: E402
import websockets  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

ROWS = {row["id"]: row for row in catalogue.read_rows(harness.CHECKOUT)}

# Values the unit is turned to before the locked pages are looked at, each with a text that no file
# of the pages holds: none of them may reach a browser that is not paired.
SHARED_STEPS = {"gain_lo_left": 7, "lo_right": 33}
SECRETS = [harness.SERIAL, harness.PRESET_NAME, "-6.5 dB", "256 Hz", '"value"', '"parameters"']


def index(parameter_id):
    return ROWS[parameter_id]["index"]


def value_at(parameter_id, step):
    return ROWS[parameter_id]["steps"][step]


class Rig(harness.Rig):
    """The module's program, with a preset of the user's own, and the browsers paired so far in the
    order the program lists them."""

    def __init__(self, name):
        self.pages = []
        self.paired = []
        self._shared = None
        super().__init__(name, presets=[harness.PRESET_NAME])

    def page(self, viewport=browsing.TABLET):
        # 127.0.0.2 serves another site's page (OtherOriginTests).
        page = browsing.Page(viewport, loopback=("127.0.0.1", "127.0.0.2"))
        self.pages.append(page)
        return page

    def paired_page(self, name):
        page = self.page().pair(self.program, self.desktop, name)
        self.paired.append(name)
        return page

    def shared(self):
        """Two paired pages, A and B, with sync switched on from A's page and the unit's own knobs
        turned to SHARED_STEPS (which both pages then show)."""
        if self._shared is None:
            a = self.paired_page("Tablet A")
            b = self.paired_page("Phone B")
            a.switch_sync_on()
            b.wait_attribute('[data-control="sync"]', "aria-checked", "true")
            for parameter_id, step in SHARED_STEPS.items():
                self.unit.turn(index(parameter_id), step)
            for page in (a, b):
                for parameter_id, step in SHARED_STEPS.items():
                    page.wait_value(parameter_id, value_at(parameter_id, step))
            self._shared = (a, b)
        return self._shared

    def stop(self):
        for page in self.pages:
            page.quit()
        super().stop()


rig = None


def setUpModule():
    global rig
    rig = Rig("browser")


def tearDownModule():
    if rig is not None:
        rig.stop()


def assert_no_secret(test, text, where):
    for secret in SECRETS:
        test.assertNotIn(secret, text, f"{where} gives away {secret!r}")


class LockedTests(unittest.TestCase):
    def test_an_unpaired_client_reaches_the_pairing_page_and_nothing_of_the_unit(self):
        a, _ = rig.shared()
        port = rig.program.http_port
        upgrade = harness.websocket_upgrade_headers(origin=rig.program.url)
        made_up = harness.websocket_upgrade_headers(origin=rig.program.url, cookie="0" * 64)
        cases = [
            # (method, target, headers, status, Location)
            ("GET", "/", [], 303, "/pair.html"),
            ("GET", "/index.html", [], 303, "/pair.html"),
            ("GET", "/", [("Cookie", "kx7session=" + "0" * 64)], 303, "/pair.html"),
            ("GET", "/ws", upgrade, 403, None),
            ("GET", "/ws", made_up, 403, None),
            ("GET", "/pair/status?request=0123456789abcdef0123456789abcdef", [], 200, None),
            ("GET", "/pair/status", [], 200, None),
            ("GET", "/PROTOCOL.md", [], 404, None),
            ("GET", "/pair.html", [], 200, None),
            ("GET", "/pair.js", [], 200, None),
            ("GET", "/panel.js", [], 200, None),
            ("GET", "/panel.css", [], 200, None),
            ("GET", "/pictures/title.svg", [], 200, None),
        ]
        for method, target, headers, status, location in cases:
            with self.subTest(target=target, headers=[name for name, _ in headers]):
                answer = harness.raw_request(port, method, target, headers)
                self.assertEqual(answer.status, status, answer)
                if location is not None:
                    self.assertEqual(answer.header("location"), location)
                if target.startswith("/pair/status"):
                    self.assertEqual(json.loads(answer.body), {"state": "expired"})
                    self.assertEqual(answer.header("set-cookie"), "")
                assert_no_secret(self, answer.body.decode("utf-8", "replace") + json.dumps(answer.headers), f"{method} {target}")

        # The same in a browser that was never paired: the page, and whatever its script can fetch
        # or open.
        page = rig.page()
        page.driver.get(rig.program.url + "/")
        page.wait_path("/pair.html")
        self.assertEqual(page.find_all("[data-parameter]"), [])
        reached = page.driver.execute_async_script(
            """
            const done = arguments[arguments.length - 1];
            const texts = [];
            const fetched = ['/', '/index.html', '/pair/status?request=made-up'].map((target) =>
                fetch(target, { cache: 'no-store' }).then((r) => r.text()).then((t) => texts.push(t)));
            const socket = new Promise((resolve) => {
                const ws = new WebSocket('ws://' + location.host + '/ws');
                let opened = false, received = '';
                ws.onopen = () => { opened = true; };
                ws.onmessage = (m) => { received += m.data; };
                ws.onclose = () => resolve({ opened, received });
            });
            Promise.all([...fetched, socket]).then((all) => done({ texts, socket: all[all.length - 1] }));
            """
        )
        self.assertEqual(reached["socket"], {"opened": False, "received": ""})
        assert_no_secret(self, page.driver.page_source + "".join(reached["texts"]), "the unpaired browser")
        # The paired page beside it does show them.
        self.assertIn(harness.SERIAL, a.find(".unit-name").text)


class PairingTests(unittest.TestCase):
    def test_approved_with_return_the_page_opens_the_panel_of_the_unit(self):
        page = rig.page()
        code = page.ask_to_pair(rig.program, "Studio tablet")
        self.assertRegex(code, r"^\d{6}$")
        rig.desktop.answer_pairing(approve=True)
        rig.paired.append("Studio tablet")

        page.wait_path("/")
        page.wait_connection("open")
        self.assertEqual(len(page.find_all("[data-parameter]")), len(ROWS))
        self.assertEqual(page.find("[data-status]").get_attribute("data-status"), "open")
        self.assertEqual(page.find(".unit-name").text, f"KX7 {harness.SERIAL}")
        self.assertIsNotNone(page.session_token())
        steps = rig.unit.steps()
        for parameter_id in ["gain_lo_left", "lo_right", "hi_cut_right"]:
            with self.subTest(parameter=parameter_id):
                self.assertEqual(page.shown_value(parameter_id), value_at(parameter_id, steps[index(parameter_id)]))

    def test_unanswered_or_denied_with_escape_the_page_stays_locked(self):
        page = rig.page()
        page.ask_to_pair(rig.program, "Stranger")
        rig.desktop.wait_for_window(harness.PAIRING_TITLE)

        # The page asks once a second; three seconds on, the question is still up and the page
        # still waits, without a cookie.
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline:
            self.assertEqual(page.path(), "/pair.html")
            self.assertTrue(page.find("[data-pairing-code]").is_displayed())
            self.assertIsNone(page.session_token())
            time.sleep(0.25)
        self.assertTrue(rig.desktop.pairing_question_shown())

        rig.desktop.answer_pairing(approve=False)
        ended = page.find("section.ended")
        page.wait_until(ended.is_displayed, "the page to say it was turned down")
        self.assertIn("turned this device down", ended.text)
        self.assertIsNone(page.session_token())

        page.driver.get(rig.program.url + "/")
        page.wait_path("/pair.html")
        self.assertEqual(page.find_all("[data-parameter]"), [])


class PanelTests(unittest.TestCase):
    def test_an_arrow_key_on_a_knob_moves_the_unit_by_one_step(self):
        a, b = rig.shared()
        before = rig.unit.step(index("gain_lo_left"))
        self.assertLess(before, 40)

        a.control("gain_lo_left").send_keys(Keys.ARROW_UP)

        rig.unit.wait_for_step(index("gain_lo_left"), before + 1)
        for page in (a, b):
            page.wait_value("gain_lo_left", value_at("gain_lo_left", before + 1))

    def test_the_units_own_knob_reaches_every_paired_page_and_the_desktop(self):
        a, b = rig.shared()
        main = rig.desktop.wait_for_window(harness.MAIN_TITLE, rig.program.pid)
        rig.desktop.move_pointer_away()
        before = rig.unit.step(index("gain_hi_left"))
        turned = 30 if before != 30 else 10
        desktop_before = rig.desktop.picture(main)

        rig.unit.turn(index("gain_hi_left"), turned)

        for page in (a, b):
            page.wait_value("gain_hi_left", value_at("gain_hi_left", turned))
            self.assertEqual(page.control("gain_hi_left").get_attribute("aria-valuetext"), ROWS["gain_hi_left"]["texts"][turned])

        # The desktop's window: drawn differently with the knob turned, and as before once it is
        # turned back (nothing else in the window moves).
        harness.wait_until(lambda: rig.desktop.picture(main) != desktop_before, "the desktop to show the turned knob")
        rig.unit.turn(index("gain_hi_left"), before)
        for page in (a, b):
            page.wait_value("gain_hi_left", value_at("gain_hi_left", before))
        harness.wait_until(lambda: rig.desktop.picture(main) == desktop_before, "the desktop to show the knob turned back")

    def test_the_hello_describes_every_control_as_the_desktop_shows_it(self):
        # The catalogue's own table, read apart from the program (tests/remote/browser/catalogue.py),
        # with the desktop's texts: "15.5 kHz", "-6.5 dB", "256 Hz".
        a, _ = rig.shared()

        async def hello():
            headers = {"Cookie": f"{browsing.SESSION_COOKIE}={a.session_token()}"}
            async with websockets.connect(f"ws://127.0.0.1:{rig.program.http_port}/ws", origin=rig.program.url, extra_headers=headers) as socket:
                return json.loads(await asyncio.wait_for(socket.recv(), harness.WAIT_SECONDS))

        parameters = asyncio.run(hello())["parameters"]
        self.assertEqual([p["id"] for p in parameters], list(ROWS))
        for parameter in parameters:
            row = ROWS[parameter["id"]]
            with self.subTest(parameter=row["id"]):
                self.assertEqual((parameter["name"], parameter["kind"], parameter["channel"]), (row["name"], row["kind"], row["channel"]))
                if row["kind"] == "knob":
                    self.assertEqual(parameter["steps"], row["steps"])
                    self.assertEqual(parameter["texts"], row["texts"])

    def test_an_unplugged_unit_shows_offline_and_open_again_once_it_is_back(self):
        a, b = rig.shared()
        try:
            rig.unit.unplug()
            for page in (a, b):
                page.wait_attribute("[data-status]", "data-status", "offline")
        finally:
            rig.unit.plug()
        for page in (a, b):
            page.wait_attribute("[data-status]", "data-status", "open")
        self.assertEqual(a.find("[data-connection]").get_attribute("data-connection"), "open")


class OtherOriginTests(unittest.TestCase):
    def serve(self, address, body):
        """A page of another site on address and a port of its own."""

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                data = body.encode()
                self.send_response(200)
                self.send_header("Content-Type", "text/html; charset=utf-8")
                self.send_header("Content-Length", str(len(data)))
                self.end_headers()
                self.wfile.write(data)

            def log_message(self, *arguments):
                pass

        server = http.server.ThreadingHTTPServer((address, 0), Handler)
        threading.Thread(target=server.serve_forever, daemon=True).start()
        self.addCleanup(server.server_close)
        self.addCleanup(server.shutdown)
        return f"http://{address}:{server.server_address[1]}/"

    def test_a_page_of_another_origin_cannot_open_the_websocket(self):
        a, _ = rig.shared()
        token = a.session_token()
        script = f"""<!DOCTYPE html><title>waiting</title><script>
            const ws = new WebSocket('ws://127.0.0.1:{rig.program.http_port}/ws');
            let opened = false, received = 0;
            ws.onopen = () => {{ opened = true; }};
            ws.onmessage = () => {{ received += 1; }};
            ws.onclose = (event) => {{ document.title = JSON.stringify({{ opened, received, code: event.code }}); }};
            </script>"""
        # Another port of 127.0.0.1 is the same site, so the browser sends the session cookie:
        # only the server's Origin check keeps the page out. 127.0.0.2 is another site as well.
        for address in ["127.0.0.1", "127.0.0.2"]:
            with self.subTest(address=address):
                a.driver.get(self.serve(address, script))
                outcome = json.loads(a.wait_until(lambda: a.driver.title != "waiting" and a.driver.title, "the socket to end"))
                self.assertEqual(outcome, {"opened": False, "received": 0, "code": 1006})

        # The refusal is the server's: the same browser's session with this origin and no other.
        cases = [
            (rig.program.url, 101),
            (f"http://127.0.0.1:{rig.program.http_port + 1}", 403),
            (f"http://127.0.0.2:{rig.program.http_port}", 403),
            (f"https://127.0.0.1:{rig.program.http_port}", 403),
            ("null", 403),
            (None, 403),
        ]
        for origin, status in cases:
            with self.subTest(origin=origin):
                answer = harness.raw_request(rig.program.http_port, "GET", "/ws", harness.websocket_upgrade_headers(origin, token))
                self.assertEqual(answer.status, status, answer)
                if status != 101:
                    assert_no_secret(self, answer.body.decode("utf-8", "replace"), f"the upgrade from {origin}")
        a.driver.get(rig.program.url + "/")
        a.wait_connection("open")

    def test_a_request_by_another_name_is_refused_as_rebinding(self):
        a, _ = rig.shared()
        port = rig.program.http_port
        token = a.session_token()
        cookie = [("Cookie", f"kx7session={token}")]
        form = [("Content-Type", "application/x-www-form-urlencoded")]
        cases = [
            # (Host, method, target, headers, body, status)
            ("evil.example", "GET", "/", cookie, b"", 421),
            (f"evil.example:{port}", "GET", "/", cookie, b"", 421),
            (f"evil.example:{port}", "GET", "/index.html", cookie, b"", 421),
            (f"evil.example:{port}", "GET", "/pair.html", [], b"", 421),
            (f"evil.example:{port}", "POST", "/pair", form, b"device=Evil", 421),
            (f"evil.example:{port}", "GET", "/ws", harness.websocket_upgrade_headers(f"http://evil.example:{port}", token), b"", 421),
            (f"127.0.0.1.evil.example:{port}", "GET", "/", cookie, b"", 421),
            # The names this computer answers to.
            (f"127.0.0.1:{port}", "GET", "/", cookie, b"", 200),
            (f"localhost:{port}", "GET", "/", cookie, b"", 200),
        ]
        for host, method, target, headers, body, status in cases:
            with self.subTest(host=host, method=method, target=target):
                answer = harness.raw_request(port, method, target, headers, body, host=host)
                self.assertEqual(answer.status, status, answer)
                if status == 421:
                    assert_no_secret(self, answer.body.decode("utf-8", "replace"), f"{method} {target} for {host}")
        self.assertFalse(rig.desktop.pairing_question_shown(), "a refused POST /pair raised the question")


class RevokeTests(unittest.TestCase):
    def test_revoking_a_browser_in_the_dialog_sends_its_page_to_pairing(self):
        a, _ = rig.shared()
        page = rig.paired_page("To be revoked")
        token = page.session_token()
        row = rig.paired.index("To be revoked")

        dialog = rig.desktop.open_remote_dialog(rig.program)
        started = time.monotonic()
        rig.desktop.click_revoke(dialog, row)
        page.wait_path("/pair.html")
        print(f"\n[ figure ] Revoke clicked to the page on /pair.html: {(time.monotonic() - started) * 1000:.0f} ms")
        rig.paired.remove("To be revoked")
        rig.desktop.close_remote_dialog(dialog)

        self.assertEqual(harness.raw_request(rig.program.http_port, "GET", "/", [("Cookie", f"kx7session={token}")]).status, 303)
        self.assertEqual(harness.raw_request(rig.program.http_port, "GET", "/", [("Cookie", f"kx7session={a.session_token()}")]).status, 200)
        self.assertEqual(a.find("[data-connection]").get_attribute("data-connection"), "open")


class RestartTests(unittest.TestCase):
    """A program of its own, stopped and started again on the same port and HOME."""

    def setUp(self):
        self.rig = Rig("restart")
        self.addCleanup(self.rig.stop)

    def test_a_page_shows_the_connection_lost_and_the_units_state_once_the_program_is_back(self):
        rig_ = self.rig
        page = rig_.paired_page("Kept tablet")
        page.switch_sync_on()
        # The program keeps its paired devices in its settings a few seconds after a change.
        harness.wait_until(lambda: "Kept tablet" in rig_.program.paired_device_names(), "the device in the settings file")

        rig_.program.stop()
        page.wait_connection("lost")
        self.assertEqual(page.find("main").get_attribute("aria-disabled"), "true")
        self.assertEqual(page.find("[data-connection]").text, "Connection lost, reconnecting…")

        # The unit moves while the program is away; the restarted program takes its state.
        rig_.unit.turn(index("gain_lo_left"), 30)
        rig_.program.start()

        page.wait_connection("open")
        page.wait_value("gain_lo_left", value_at("gain_lo_left", 30))
        self.assertEqual(page.path(), "/")
        self.assertEqual(page.find("main").get_attribute("aria-disabled"), "false")
        self.assertEqual(page.find("[data-status]").get_attribute("data-status"), "open")


if __name__ == "__main__":
    unittest.main()
