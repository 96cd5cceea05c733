"""Takes the README's pictures of the network remote from the program itself: the panel on a tablet
(1280 by 800, held sideways) and on a phone (390 by 844, upright), each browser paired through the
pairing page and approved on the desktop, with the simulated unit's own knobs turned to the same
channel in use as the mock server's pictures (tests/remote/browser/screenshots.py).

    python3 tests/remote/program/screenshots.py [output folder, docs/ by default]

Needs the program and the simulated unit built (build/$KX7_BUILD_NAME, or KX7_APP, KX7_SIM_TOOL and
KX7_SIM_PRELOAD), Chromium, xdotool, and a display or Xvfb.
"""

import importlib.util
import sys
from pathlib import Path

import harness

harness.skip_if_tools_missing()

import browsing  # noqa: E402
import catalogue  # noqa: E402

PRESETS = ["Vocal", "Drums", "Bass"]


def mock_pictures_values():
    """The mock's pictures' channel in use: switches on, and knobs at steps."""
    path = Path(__file__).resolve().parents[1] / "browser" / "screenshots.py"
    spec = importlib.util.spec_from_file_location("mock_screenshots", path)
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module.VALUES, module.STEPS


def take(page, path):
    page.wait_until(
        lambda: page.driver.execute_script(
            "return document.querySelector('[data-connection]').dataset.connection === 'open' &&"
            " Array.from(document.images).every((image) => image.complete)"
        ),
        "the panel",
    )
    # The pictures inside the SVGs load on their own; a moment's paint after they are in.
    page.driver.execute_async_script("requestAnimationFrame(() => requestAnimationFrame(arguments[0]))")
    page.driver.save_screenshot(str(path))


def main():
    folder = Path(sys.argv[1]) if len(sys.argv) > 1 else harness.CHECKOUT / "docs"
    rows = {row["id"]: row for row in catalogue.read_rows(harness.CHECKOUT)}
    switches, steps = mock_pictures_values()
    wanted = {**{p: 40 * value for p, value in switches.items()}, **steps}

    rig = harness.Rig("pictures", presets=PRESETS)
    pages = []
    try:
        tablet = browsing.Page(browsing.TABLET)
        pages.append(tablet)
        tablet.pair(rig.program, rig.desktop, "Studio tablet")
        tablet.switch_sync_on()

        # The unit's own controls, followed by the program with sync on.
        for parameter_id, step in wanted.items():
            rig.unit.turn(rows[parameter_id]["index"], step)
        for parameter_id, step in steps.items():
            tablet.wait_value(parameter_id, rows[parameter_id]["steps"][step])
        for parameter_id in switches:
            tablet.wait_attribute(f'[data-parameter="{parameter_id}"]', "aria-checked", "true")

        phone = browsing.Page(browsing.PHONE)
        pages.append(phone)
        phone.pair(rig.program, rig.desktop, "Phone")

        for page, name in [(tablet, "remote-tablet.png"), (phone, "remote-phone.png")]:
            take(page, folder / name)
            print(folder / name)
    finally:
        for page in pages:
            page.quit()
        rig.stop()

if __name__ == "__main__":
    main()
