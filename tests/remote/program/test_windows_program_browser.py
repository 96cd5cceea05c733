"""The Windows program's network remote under Wine, reached by the Linux Chromium, against the
simulated unit behind the Windows build's simulated hidapi.dll: an unpaired browser sent to
pairing, the desktop question turned down with Escape and approved with Return, a key on the page
reaching the unit and the unit's own knob reaching the page.

scripts/test-windows.sh runs it as WindowsProgram.remoteInChromium (tests/wine/CMakeLists.txt),
which names the .exe, the hidapi.dll and kx7-sim in KX7_WINDOWS_APP, KX7_WINDOWS_SIM_HIDAPI and
KX7_SIM_TOOL. By hand, with the Windows build in build/windows and kx7-sim in build/release:

    scripts/with-display.sh python3 -m unittest discover -s tests/remote/program -p test_windows_program_browser.py -v
"""

import time
import unittest

import harness

harness.skip_if_tools_missing(also=["wine"])

import browsing  # noqa: E402  (ends the run with 77 when Chromium is missing)
from selenium.webdriver.common.keys import Keys  # noqa: E402
from test_program_browser import ROWS, index, value_at  # noqa: E402

# The desktop question comes from a program under Wine, which can be slow to draw a new window.
QUESTION_SECONDS = 60


class Rig(harness.Rig):
    """One Windows program for the module's tests, and the page paired with it, with sync switched
    on from the page so that the unit's own knobs reach it (made once, by whichever test needs it
    first)."""

    def __init__(self):
        self.pages = []
        self._paired = None
        super().__init__("windows-browser", under_wine=True)

    def page(self):
        page = browsing.Page()
        self.pages.append(page)
        return page

    def paired_page(self):
        if self._paired is None:
            page = self.page()
            page.ask_to_pair(self.program, "Linux tablet")
            self.desktop.answer_pairing(approve=True, timeout=QUESTION_SECONDS)
            page.wait_path("/")
            page.wait_connection("open")
            page.switch_sync_on()
            self._paired = page
        return self._paired

    def stop(self):
        for page in self.pages:
            page.quit()
        super().stop()


rig = None


def setUpModule():
    global rig
    started = time.monotonic()
    rig = Rig()
    print(f"\n[ figure ] The Windows program under Wine listening with its window up: {time.monotonic() - started:.1f} s")


def tearDownModule():
    if rig is not None:
        rig.stop()


class PairingTests(unittest.TestCase):
    def test_approved_with_return_the_page_opens_the_panel_of_the_unit(self):
        page = rig.paired_page()

        self.assertEqual(page.find("[data-status]").get_attribute("data-status"), "open")
        self.assertEqual(page.find(".unit-name").text, f"KX7 {harness.SERIAL}")
        self.assertEqual(len(page.find_all("[data-parameter]")), len(ROWS))
        self.assertIsNotNone(page.session_token())
        steps = rig.unit.steps()
        for parameter_id in ["gain_lo_left", "lo_right", "hi_cut_right"]:
            with self.subTest(parameter=parameter_id):
                self.assertEqual(page.shown_value(parameter_id), value_at(parameter_id, steps[index(parameter_id)]))

    def test_an_unpaired_browser_is_sent_to_pairing_and_stays_locked_when_turned_down_with_escape(self):
        page = rig.page()
        page.driver.get(rig.program.url + "/")
        page.wait_path("/pair.html")
        self.assertEqual(page.find_all("[data-parameter]"), [])

        page.ask_to_pair(rig.program, "Stranger")
        rig.desktop.answer_pairing(approve=False, timeout=QUESTION_SECONDS)
        ended = page.find("section.ended")
        page.wait_until(ended.is_displayed, "the page to say it was turned down")
        self.assertIn("turned this device down", ended.text)
        self.assertIsNone(page.session_token())

        page.driver.get(rig.program.url + "/")
        page.wait_path("/pair.html")
        self.assertEqual(page.find_all("[data-parameter]"), [])


class PanelTests(unittest.TestCase):
    def test_an_arrow_key_on_a_knob_sends_the_unit_the_next_step_once(self):
        page = rig.paired_page()
        knob, marker = index("gain_lo_left"), index("gain_mid_left")
        before, marker_before = rig.unit.step(knob), rig.unit.step(marker)
        self.assertLess(max(before, marker_before), 40)
        rig.unit.clear_log()

        started = time.monotonic()
        page.control("gain_lo_left").send_keys(Keys.ARROW_UP)
        rig.unit.wait_for_step(knob, before + 1)
        print(f"\n[ figure ] ArrowUp on the page to the unit through the Windows program: {(time.monotonic() - started) * 1000:.0f} ms")
        page.wait_value("gain_lo_left", value_at("gain_lo_left", before + 1))

        # A key on another knob as a marker: once its report is in, whatever the first key sent is too.
        page.control("gain_mid_left").send_keys(Keys.ARROW_UP)
        rig.unit.wait_for_step(marker, marker_before + 1)
        self.assertEqual(rig.unit.set_values(), [(knob, before + 1), (marker, marker_before + 1)])

    def test_the_units_own_knob_reaches_the_page(self):
        page = rig.paired_page()
        knob = index("gain_hi_right")
        turned = 30 if rig.unit.step(knob) != 30 else 10

        rig.unit.turn(knob, turned)

        page.wait_value("gain_hi_right", value_at("gain_hi_right", turned))
        self.assertEqual(page.control("gain_hi_right").get_attribute("aria-valuetext"), ROWS["gain_hi_right"]["texts"][turned])


if __name__ == "__main__":
    unittest.main()
