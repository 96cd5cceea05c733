"""The network remote's pages in headless Chromium, against the mock server: pairing, the controls
and their keys, what the server pushes, a lost connection, the tablet and phone layouts, and the
content security policy.

Run from the checkout: python3 -m unittest discover -s tests/remote/browser -v
"""

import unittest
from urllib.parse import urlparse

import browser
from mock_server import REVOKED, SESSION_COOKIE, MockServer
from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.actions.action_builder import ActionBuilder
from selenium.webdriver.common.actions.interaction import POINTER_TOUCH
from selenium.webdriver.common.actions.pointer_input import PointerInput
from selenium.webdriver.common.by import By
from selenium.webdriver.common.keys import Keys
from selenium.webdriver.support.ui import Select


class PageTestCase(unittest.TestCase):
    viewport = browser.TABLET

    def setUp(self):
        self.server = MockServer(browser.CHECKOUT).start()
        self.addCleanup(self.server.stop)
        self.browser = browser.Chromium(self.viewport)
        self.driver = self.browser.driver

    def tearDown(self):
        self.browser.quit()

    # ---- helpers ------------------------------------------------------------------------------

    def find(self, selector):
        return self.driver.find_element(By.CSS_SELECTOR, selector)

    def control(self, parameter_id):
        return self.find(f'[data-parameter="{parameter_id}"]')

    def wait_until(self, condition, what):
        return self.browser.wait_until(lambda driver: condition(), what)

    def wait_attribute(self, selector, name, value):
        self.wait_until(lambda: self.find(selector).get_attribute(name) == value, f"{selector} to have {name}={value!r}")

    def wait_path(self, path):
        self.wait_until(lambda: urlparse(self.driver.current_url).path == path, f"the page at {path}")

    def wait_connection(self, state):
        self.wait_attribute("[data-connection]", "data-connection", state)

    def open_panel(self):
        # A cookie can only be set for the site the browser is on.
        self.driver.get(self.server.url + "/icon.svg")
        self.driver.add_cookie({"name": SESSION_COOKIE, "value": self.server.new_session(), "path": "/"})
        self.driver.get(self.server.url + "/")
        self.wait_connection("open")

    def steps(self, parameter_id):
        row = self.server.row(parameter_id)
        return row["steps"], row["texts"]

    def show_step(self, parameter_id, index):
        """Has the server put a knob on one of its steps, and waits for the page to show it."""
        steps, texts = self.steps(parameter_id)
        self.server.push({"type": "values", "values": {parameter_id: {"value": steps[index], "text": texts[index]}}})
        self.wait_until(lambda: self.shown_value(parameter_id) == steps[index], f"{parameter_id} at step {index}")

    def shown_value(self, parameter_id):
        return float(self.control(parameter_id).get_attribute("aria-valuenow"))

    def sets_of(self, parameter_id, after):
        return [m["value"] for m in self.server.messages_since(after) if m.get("type") == "set" and m.get("id") == parameter_id]

    def wait_for_set(self, parameter_id, after):
        return self.server.wait_for_message(lambda m: m.get("type") == "set" and m.get("id") == parameter_id, after)["value"]

    def displayed(self, selector):
        return [element for element in self.driver.find_elements(By.CSS_SELECTOR, selector) if element.is_displayed()]

    def severe_console_entries(self):
        return [entry for entry in self.driver.get_log("browser") if entry["level"] == "SEVERE"]


class PairingPageTests(PageTestCase):
    def ask_to_pair(self, name="Studio tablet"):
        field = self.find('input[name="device"]')
        field.clear()
        field.send_keys(name)
        self.find('form button[type="submit"]').click()

    def test_shows_the_code_and_nothing_of_the_unit(self):
        self.driver.get(self.server.url + "/pair.html")
        self.ask_to_pair("Studio tablet")

        request, device, code = self.server.wait_for_pairing()
        self.assertEqual(device, "Studio tablet")
        self.wait_until(lambda: self.find("[data-pairing-code]").is_displayed(), "the code")
        self.assertEqual(self.find("[data-pairing-code]").text, code)
        self.assertIn("approve", self.find("main").text.lower())

        # It waits for the approval without asking for anything else.
        text = self.find("body").text
        for secret in ["A1B2", "Vocal", "Drums", "dB", "Hz"]:
            self.assertNotIn(secret, text)
        self.assertEqual(self.driver.find_elements(By.CSS_SELECTOR, "[data-parameter]"), [])
        self.assertEqual(self.server.client_count(), 0)

    def test_approval_opens_the_panel(self):
        self.driver.get(self.server.url + "/pair.html")
        self.ask_to_pair()
        request, _, _ = self.server.wait_for_pairing()
        self.wait_until(lambda: self.find("[data-pairing-code]").is_displayed(), "the code")

        self.server.answer_pairing(request, "approved")

        self.wait_path("/")
        self.wait_connection("open")
        self.assertIsNotNone(self.driver.get_cookie(SESSION_COOKIE))
        self.assertEqual(self.control("gain_lo_left").get_attribute("role"), "slider")

    def test_a_refusal_or_an_expired_code_offers_to_start_again(self):
        self.driver.get(self.server.url + "/pair.html")
        for number, (answer, says) in enumerate([("denied", "turned this device down"), ("expired", "expired")], start=1):
            with self.subTest(answer=answer):
                self.ask_to_pair(f"Phone {number}")
                request, _, _ = self.server.wait_for_pairing(number)
                self.server.answer_pairing(request, answer)

                again = self.find("section.ended button")
                self.wait_until(again.is_displayed, "the offer to start again")
                self.assertIn(says, self.find("section.ended").text)
                self.assertFalse(self.find("[data-pairing-code]").is_displayed())
                self.assertEqual(urlparse(self.driver.current_url).path, "/pair.html")

                again.click()
                self.wait_until(self.find('input[name="device"]').is_displayed, "the form again")


class PanelTests(PageTestCase):
    def setUp(self):
        super().setUp()
        self.open_panel()

    def test_every_parameter_has_its_control(self):
        hello = self.server.hello()
        self.assertEqual(len(hello["parameters"]), 37)

        roles = {"knob": "slider", "switch": "switch", "mode": "radio"}
        for parameter in hello["parameters"]:
            with self.subTest(parameter=parameter["id"]):
                element = self.control(parameter["id"])
                self.assertEqual(element.get_attribute("role"), roles[parameter["kind"]])
                self.assertEqual(element.get_attribute("aria-label"), parameter["name"])

                if parameter["kind"] == "knob":
                    self.assertEqual(element.get_attribute("tabindex"), "0")
                    self.assertEqual(float(element.get_attribute("aria-valuemin")), parameter["steps"][0])
                    self.assertEqual(float(element.get_attribute("aria-valuemax")), parameter["steps"][-1])
                    self.assertEqual(float(element.get_attribute("aria-valuenow")), parameter["value"])
                    self.assertEqual(element.get_attribute("aria-valuetext"), parameter["text"])
                    self.assertIn(parameter["text"], element.text)
                elif parameter["kind"] == "switch":
                    self.assertEqual(element.get_attribute("tabindex"), "0")
                    self.assertEqual(element.get_attribute("aria-checked"), "true" if parameter["value"] else "false")
                else:
                    self.assertEqual(element.find_element(By.XPATH, "..").get_attribute("role"), "radiogroup")
                    self.assertEqual(element.get_attribute("aria-checked"), "true" if parameter["value"] else "false")

        # The unit's own controls, and no control left without a place on the panel.
        self.assertEqual(self.find('[data-control="sync"]').get_attribute("role"), "switch")
        self.assertEqual(self.find('[data-control="sync"]').get_attribute("aria-checked"), "true")
        self.assertEqual(self.find("[data-status]").get_attribute("data-status"), "open")
        self.assertEqual(self.find("[data-status]").text, "Open")
        self.assertEqual(Select(self.find('select[data-presets="left"]')).first_selected_option.text, "Vocal")
        self.assertEqual(self.find('select[data-presets="right"]').get_attribute("value"), "")
        self.assertEqual(self.driver.find_elements(By.CSS_SELECTOR, ".extras > *"), [])

    def test_keys_move_a_knob_by_its_steps(self):
        # lo_left's steps are the unit's irregular frequency table: the next value is the next
        # entry, never the value plus an interval.
        cases = [
            ("gain_lo_left", Keys.ARROW_UP, 20, 21),
            ("gain_lo_left", Keys.ARROW_RIGHT, 20, 21),
            ("gain_lo_left", Keys.ARROW_DOWN, 20, 19),
            ("gain_lo_left", Keys.ARROW_LEFT, 20, 19),
            ("gain_lo_left", Keys.PAGE_UP, 20, 24),
            ("gain_lo_left", Keys.PAGE_DOWN, 20, 16),
            ("gain_lo_left", Keys.HOME, 20, 0),
            ("gain_lo_left", Keys.END, 20, 40),
            ("gain_lo_left", Keys.PAGE_UP, 38, 40),
            ("gain_lo_left", Keys.PAGE_DOWN, 2, 0),
            ("lo_left", Keys.ARROW_UP, 20, 21),
            ("hi_cut_right", Keys.END, 3, 40),
            ("gain_input_right", Keys.ARROW_DOWN, 20, 19),
        ]
        names = {
            Keys.ARROW_UP: "ArrowUp",
            Keys.ARROW_RIGHT: "ArrowRight",
            Keys.ARROW_DOWN: "ArrowDown",
            Keys.ARROW_LEFT: "ArrowLeft",
            Keys.PAGE_UP: "PageUp",
            Keys.PAGE_DOWN: "PageDown",
            Keys.HOME: "Home",
            Keys.END: "End",
        }

        for parameter_id, key, start, expected in cases:
            with self.subTest(parameter=parameter_id, key=names[key], start=start):
                steps, texts = self.steps(parameter_id)
                self.show_step(parameter_id, start)
                mark = self.server.mark()

                self.control(parameter_id).send_keys(key)

                self.assertEqual(self.wait_for_set(parameter_id, mark), steps[expected])
                self.assertEqual(self.shown_value(parameter_id), steps[expected])
                self.assertEqual(self.control(parameter_id).get_attribute("aria-valuetext"), texts[expected])

    def test_a_knob_at_an_end_sends_nothing_further(self):
        steps, _ = self.steps("gain_mid_left")
        knob = self.control("gain_mid_left")

        ends = [
            (40, [Keys.END, Keys.ARROW_UP, Keys.PAGE_UP], Keys.ARROW_DOWN),
            (0, [Keys.HOME, Keys.ARROW_DOWN, Keys.PAGE_DOWN], Keys.ARROW_UP),
        ]
        for end, past, back in ends:
            with self.subTest(end=end):
                self.show_step("gain_mid_left", end)
                mark = self.server.mark()

                # Keys that would go past the end, then one that moves: the first message after the
                # mark must be the move.
                for key in past:
                    knob.send_keys(key)
                knob.send_keys(back)

                self.wait_for_set("gain_mid_left", mark)
                self.assertEqual(self.sets_of("gain_mid_left", mark)[0], steps[end - 1 if end else 1])

    def test_a_drag_or_a_swipe_moves_a_knob(self):
        steps, _ = self.steps("mid_right")
        knob = self.control("mid_right")

        def mouse(offset):
            ActionChains(self.driver).click_and_hold(knob).move_by_offset(0, offset).release().perform()

        def finger(offset):
            touch = ActionBuilder(self.driver, mouse=PointerInput(POINTER_TOUCH, "finger"))
            touch.pointer_action.move_to(knob).pointer_down().move_by(0, offset).pointer_up()
            touch.perform()

        for name, gesture in [("mouse", mouse), ("touch", finger)]:
            for offset, direction in [(-60, 1), (60, -1)]:
                with self.subTest(pointer=name, offset=offset):
                    self.show_step("mid_right", 20)
                    mark = self.server.mark()

                    gesture(offset)

                    self.wait_for_set("mid_right", mark)
                    sent = self.sets_of("mid_right", mark)
                    self.assertTrue(all(value in steps for value in sent), sent)
                    self.assertGreater(direction * (steps.index(sent[-1]) - 20), 0, sent)
                    self.wait_until(lambda: self.shown_value("mid_right") == sent[-1], "the knob at the last value sent")

    def test_a_switch_toggles_on_space_enter_click_and_tap(self):
        def press(key):
            return lambda element: element.send_keys(key)

        def tap(element):
            ActionChains(self.driver).move_to_element(element).click().perform()

        cases = [
            ("lo_switch_left", "Space", press(Keys.SPACE)),
            ("in_button_left", "Enter", press(Keys.ENTER)),
            ("hi_cut_switch_right", "click", lambda element: element.click()),
            ("ins_button_right", "pointer", tap),
        ]
        for parameter_id, how, toggle in cases:
            with self.subTest(parameter=parameter_id, how=how):
                element = self.control(parameter_id)
                for expected, checked in [(1, "true"), (0, "false")]:
                    mark = self.server.mark()
                    toggle(element)
                    self.assertEqual(self.wait_for_set(parameter_id, mark), expected)
                    self.assertEqual(element.get_attribute("aria-checked"), checked)

    def test_stereo_mode_and_sync_send_their_messages(self):
        def mode_message(mark):
            return self.server.wait_for_message(lambda m: m.get("type") == "mode", mark)

        mark = self.server.mark()
        self.control("stereo_button").click()
        self.assertEqual(mode_message(mark), {"type": "mode", "id": "stereo_button"})
        self.assertEqual(self.control("stereo_button").get_attribute("aria-checked"), "true")
        self.assertEqual(self.control("dual_mono_button").get_attribute("aria-checked"), "false")

        # The radio group's arrows choose the next mode, as in any radio group.
        mark = self.server.mark()
        self.control("stereo_button").send_keys(Keys.ARROW_RIGHT)
        self.assertEqual(mode_message(mark), {"type": "mode", "id": "mid_side_button"})
        self.assertEqual(self.control("mid_side_button").get_attribute("aria-checked"), "true")
        self.assertEqual(self.control("stereo_button").get_attribute("aria-checked"), "false")

        sync = self.find('[data-control="sync"]')
        for on in [False, True]:
            mark = self.server.mark()
            sync.click()
            self.assertEqual(self.server.wait_for_message(lambda m: m.get("type") == "sync", mark), {"type": "sync", "on": on})
            self.assertEqual(sync.get_attribute("aria-checked"), "true" if on else "false")

    def test_presets_are_chosen_by_name_and_stepped(self):
        def preset_message(mark):
            return self.server.wait_for_message(lambda m: m.get("type") == "preset", mark)

        def choose(channel, name):
            return lambda: Select(self.find(f'select[data-presets="{channel}"]')).select_by_visible_text(name)

        cases = [
            (choose("left", "Drums"), {"channel": "left", "name": "Drums"}),
            (lambda: self.find('.strip[data-channel="left"] [data-move="1"]').click(), {"channel": "left", "move": 1}),
            (lambda: self.find('.strip[data-channel="left"] [data-move="-1"]').click(), {"channel": "left", "move": -1}),
            (lambda: self.find('.strip[data-channel="right"] [data-move="1"]').click(), {"channel": "right", "move": 1}),
            (choose("right", "Piano"), {"channel": "right", "name": "Piano"}),
        ]
        for action, expected in cases:
            with self.subTest(expected=expected):
                mark = self.server.mark()
                action()
                self.assertEqual(preset_message(mark), {"type": "preset", **expected})

        # The server's list is the truth: a new list replaces the old one.
        self.server.push(
            {"type": "presets", "presets": {"left": ["Kick", "Snare"], "right": []}, "preset": {"left": "Snare", "right": None}}
        )
        left = Select(self.find('select[data-presets="left"]'))
        self.wait_until(lambda: left.first_selected_option.text == "Snare", "the new left list")
        self.assertEqual([o.text for o in left.options if o.get_attribute("value")], ["Kick", "Snare"])
        self.assertEqual([o.get_attribute("value") for o in Select(self.find('select[data-presets="right"]')).options], [""])

    def test_what_the_server_pushes_is_shown(self):
        cases = [
            ({"type": "values", "values": {"gain_lo_left": {"value": -3.5, "text": "-3.5 dB"}}},
             '[data-parameter="gain_lo_left"]', {"aria-valuenow": "-3.5", "aria-valuetext": "-3.5 dB"}),
            ({"type": "values", "values": {"hi_right": {"value": 18086, "text": "18.1 kHz"}}},
             '[data-parameter="hi_right"]', {"aria-valuenow": "18086", "aria-valuetext": "18.1 kHz"}),
            ({"type": "values", "values": {"lo_switch_left": {"value": 1, "text": "On"}}},
             '[data-parameter="lo_switch_left"]', {"aria-checked": "true"}),
            ({"type": "values", "values": {"dual_mono_button": {"value": 0, "text": "Off"},
                                           "mid_side_button": {"value": 1, "text": "On"}}},
             '[data-parameter="mid_side_button"]', {"aria-checked": "true"}),
            ({"type": "status", "status": {"state": "held elsewhere", "text": "Held by another program", "serial": "A1B2"}},
             "[data-status]", {"data-status": "held elsewhere", "textContent": "Held by another program"}),
            ({"type": "status", "status": {"state": "no unit", "text": "No unit", "serial": ""}},
             "[data-status]", {"data-status": "no unit", "textContent": "No unit"}),
            ({"type": "sync", "on": False}, '[data-control="sync"]', {"aria-checked": "false"}),
        ]
        for message, selector, expected in cases:
            with self.subTest(message=message["type"], selector=selector):
                self.server.push(message)
                for name, value in expected.items():
                    self.wait_attribute(selector, name, value)

        self.assertIn("-3.5 dB", self.control("gain_lo_left").text)
        self.assertEqual(self.control("dual_mono_button").get_attribute("aria-checked"), "false")

    def test_the_servers_value_wins_over_the_one_shown_at_once(self):
        steps, texts = self.steps("gain_hi_left")
        self.show_step("gain_hi_left", 20)
        mark = self.server.mark()

        self.control("gain_hi_left").send_keys(Keys.ARROW_UP)
        self.assertEqual(self.wait_for_set("gain_hi_left", mark), steps[21])
        self.assertEqual(self.shown_value("gain_hi_left"), steps[21])

        # The unit kept its value (the server says so): the page shows the server's.
        self.server.push({"type": "values", "values": {"gain_hi_left": {"value": steps[20], "text": texts[20]}}})
        self.wait_until(lambda: self.shown_value("gain_hi_left") == steps[20], "the server's value")

    def test_a_lost_connection_greys_the_panel_and_the_new_hello_is_the_truth(self):
        steps, texts = self.steps("gain_lo_left")
        self.server.refuse_connections(True)
        self.server.set_values({"gain_lo_left": steps[5]})
        self.server.drop_connections()

        self.wait_connection("lost")
        banner = self.find('[data-connection="lost"]')
        self.assertTrue(banner.is_displayed())
        self.assertEqual(banner.text, "Connection lost, reconnecting…")
        self.assertEqual(self.find("main").get_attribute("aria-disabled"), "true")
        self.assertEqual(self.control("gain_lo_left").get_attribute("aria-disabled"), "true")

        # Nothing is sent, or shown as sent, while the connection is down.
        mark = self.server.mark()
        self.control("gain_lo_left").send_keys(Keys.ARROW_UP)
        self.assertEqual(self.shown_value("gain_lo_left"), steps[20])

        self.server.refuse_connections(False)
        self.wait_connection("open")
        self.assertEqual(self.shown_value("gain_lo_left"), steps[5])
        self.assertEqual(self.control("gain_lo_left").get_attribute("aria-valuetext"), texts[5])
        self.assertEqual(self.find("main").get_attribute("aria-disabled"), "false")
        self.assertEqual(self.control("gain_lo_left").get_attribute("aria-disabled"), "false")
        self.assertFalse(self.find("[data-connection]").is_displayed())

        self.control("gain_lo_left").send_keys(Keys.ARROW_UP)
        self.wait_for_set("gain_lo_left", mark)
        self.assertEqual(self.sets_of("gain_lo_left", mark), [steps[6]])

    def test_a_revoked_browser_goes_to_the_pairing_page(self):
        cases = [
            ("closed as revoked", lambda: self.server.close_all(REVOKED)),
            ("forgotten, then cut off", lambda: (self.server.forget_sessions(), self.server.drop_connections())),
        ]
        for name, revoke in cases:
            with self.subTest(name):
                if urlparse(self.driver.current_url).path != "/":
                    self.open_panel()
                revoke()
                self.wait_path("/pair.html")


class LayoutTests(PageTestCase):
    RECTS = """
        return Array.from(document.querySelectorAll(arguments[0]))
            .filter((e) => e.getClientRects().length > 0)
            .map((e) => { const r = e.getBoundingClientRect();
                          return [e.dataset.parameter || e.dataset.control || e.className.baseVal || e.className,
                                  r.left, r.top, r.right, r.bottom]; });
    """
    CONTROLS = "[data-parameter], [data-control], [data-status], select[data-presets], .preset-step, .knob .caption, [data-show]"

    def assert_tidy(self):
        """Every control shown lies inside the page's width and overlaps no other."""
        rects = self.driver.execute_script(self.RECTS, self.CONTROLS)
        width = self.driver.execute_script("return document.documentElement.clientWidth")
        self.assertLessEqual(self.driver.execute_script("return document.documentElement.scrollWidth"), width)

        for i, (name, left, top, right, bottom) in enumerate(rects):
            self.assertGreaterEqual(left, 0, name)
            self.assertLessEqual(right, width, name)
            for other, left2, top2, right2, bottom2 in rects[i + 1 :]:
                overlap = min(right, right2) - max(left, left2) > 0.5 and min(bottom, bottom2) - max(top, top2) > 0.5
                self.assertFalse(overlap, f"{name} overlaps {other}")

    def channel_shown(self, channel):
        return [self.control(f"{stem}_{channel}").is_displayed() for stem in ("gain_lo", "lo_cut", "in_button", "hi_cut_switch")]

    def test_a_tablet_shows_both_channels_side_by_side(self):
        self.open_panel()

        self.assertEqual(self.channel_shown("left"), [True] * 4)
        self.assertEqual(self.channel_shown("right"), [True] * 4)
        self.assertEqual(self.displayed("[data-show]"), [])
        left = self.control("gain_output_left").rect
        right = self.control("gain_input_right").rect
        self.assertLess(left["x"] + left["width"], right["x"])
        self.assert_tidy()

    def test_a_phone_shows_one_channel_and_switches_to_the_other(self):
        self.browser.set_viewport(browser.PHONE)
        self.open_panel()

        for element in ["[data-status]", '[data-control="sync"]', '[data-parameter="stereo_button"]']:
            self.assertTrue(self.find(element).is_displayed(), element)

        for channel, other in [("left", "right"), ("right", "left")]:
            with self.subTest(shown=channel):
                self.find(f'[data-show="{channel}"]').click()
                self.assertEqual(self.find(f'[data-show="{channel}"]').get_attribute("aria-pressed"), "true")
                self.assertEqual(self.channel_shown(channel), [True] * 4)
                self.assertEqual(self.channel_shown(other), [False] * 4)
                self.assertTrue(self.find(f'select[data-presets="{channel}"]').is_displayed())
                self.assertFalse(self.find(f'select[data-presets="{other}"]').is_displayed())
                self.assert_tidy()


class ContentSecurityPolicyTests(PageTestCase):
    def test_the_pages_raise_no_console_errors_under_the_policy(self):
        # The browser does report a breach: a page with an inline script does.
        probe = b"<!DOCTYPE html><title>probe</title><script>document.title = 'ran'</script>"
        self.server.extra_files["/probe.html"] = ("text/html; charset=utf-8", probe)
        self.driver.get(self.server.url + "/probe.html")
        self.assertEqual(self.driver.title, "probe")
        self.assertTrue(any("Content Security Policy" in entry["message"] for entry in self.severe_console_entries()))

        self.driver.get(self.server.url + "/pair.html")
        self.find('input[name="device"]').send_keys("Tablet")
        self.find('form button[type="submit"]').click()
        request, _, _ = self.server.wait_for_pairing()
        self.server.answer_pairing(request, "approved")
        self.wait_path("/")
        self.wait_connection("open")

        mark = self.server.mark()
        self.control("gain_lo_left").send_keys(Keys.ARROW_UP)
        self.control("lo_switch_left").click()
        self.server.wait_for_message(lambda m: m.get("id") == "lo_switch_left", mark)
        self.browser.set_viewport(browser.PHONE)
        self.find('[data-show="right"]').click()
        self.wait_until(lambda: self.control("gain_lo_right").is_displayed(), "the right channel")

        self.assertEqual(self.severe_console_entries(), [])


if __name__ == "__main__":
    unittest.main()
