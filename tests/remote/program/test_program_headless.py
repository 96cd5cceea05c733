"""The program when its display cannot be reached: it runs on without a window, and its remote, if
asked to listen, goes on serving. A device that asks to pair then cannot be asked about: the request
waits unanswered (and expires) and the program keeps running. It used to end on the first request.

    python3 -m unittest discover -s tests/remote/program -p 'test_program_headless.py' -v
"""

import json
import tempfile
import time
import unittest
from pathlib import Path

import harness

harness.skip_if_tools_missing()


class NoDisplay:
    """A display name nothing answers on."""

    def __init__(self):
        number = 90
        while Path(f"/tmp/.X11-unix/X{number}").exists() or Path(f"/tmp/.X{number}-lock").exists():
            number += 1
        self.name = f":{number}"

    def environment(self):
        return {**harness.os.environ, "DISPLAY": self.name}

    def stop(self):
        pass


class WithoutADisplay(unittest.TestCase):
    def test_a_pairing_request_waits_and_the_program_keeps_serving(self):
        with tempfile.TemporaryDirectory(prefix="kx7-remote-headless-") as folder:
            unit = harness.SimulatedUnit(Path(folder) / "sim")
            program = harness.Program(unit, Path(folder) / "home", NoDisplay())
            try:
                program.start(with_window=False)
                asked = harness.raw_request(program.http_port, "POST", "/pair", [("Content-Type", "application/x-www-form-urlencoded")], b"device=Tablet")
                self.assertEqual(asked.status, 200)
                request = json.loads(asked.body)["request"]
                time.sleep(1)
                self.assertTrue(program.is_running(), "the program ended on a pairing request:\n" + program.output())
                polled = harness.raw_request(program.http_port, "GET", f"/pair/status?request={request}")
                self.assertEqual(json.loads(polled.body)["state"], "waiting")
                self.assertEqual(harness.raw_request(program.http_port, "GET", "/pair.html").status, 200)
            finally:
                program.stop()
                unit.stop()


if __name__ == "__main__":
    unittest.main()
