"""Takes the README's pictures of the network remote: the panel on a tablet (1280 by 800, held
sideways) and on a phone (390 by 844, upright), in headless Chromium against the mock server.

    python3 tests/remote/browser/screenshots.py [output folder, docs/ by default]
"""

import sys
from pathlib import Path

import browser
from mock_server import SESSION_COOKIE, MockServer

# A channel in use, so that the pictures show switches on and knobs away from the middle.
VALUES = {
    "lo_switch_left": 1,
    "mid_switch_left": 1,
    "in_button_left": 1,
    "lo_cut_switch_left": 1,
    "hi_switch_right": 1,
    "hi_cut_switch_right": 1,
}
STEPS = {
    "gain_lo_left": 27,
    "gain_mid_left": 16,
    "gain_input_left": 23,
    "lo_left": 24,
    "lo_cut_left": 15,
    "hi_right": 26,
    "gain_hi_right": 25,
}


def take(server, viewport, path):
    chromium = browser.Chromium(viewport)
    try:
        driver = chromium.driver
        driver.get(server.url + "/icon.svg")
        driver.add_cookie({"name": SESSION_COOKIE, "value": server.new_session(), "path": "/"})
        driver.get(server.url + "/")
        chromium.wait_until(
            lambda d: d.execute_script(
                "return document.querySelector('[data-connection]').dataset.connection === 'open' &&"
                " Array.from(document.images).every((image) => image.complete)"
            ),
            "the panel",
        )
        # The pictures inside the SVGs load on their own; a moment's paint after they are in.
        driver.execute_async_script("requestAnimationFrame(() => requestAnimationFrame(arguments[0]))")
        driver.save_screenshot(str(path))
    finally:
        chromium.quit()


def main():
    folder = Path(sys.argv[1]) if len(sys.argv) > 1 else browser.CHECKOUT / "docs"
    server = MockServer(browser.CHECKOUT).start()
    try:
        values = dict(VALUES)
        for parameter_id, index in STEPS.items():
            values[parameter_id] = server.row(parameter_id)["steps"][index]
        server.set_values(values)

        for name, viewport in [("remote-tablet.png", browser.TABLET), ("remote-phone.png", browser.PHONE)]:
            take(server, viewport, folder / name)
            print(folder / name)
    finally:
        server.stop()


if __name__ == "__main__":
    main()
