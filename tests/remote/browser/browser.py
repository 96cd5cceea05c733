"""Debian's headless Chromium under Selenium, for the page's tests and its screenshots.

Importing this module checks that the browser, its driver and the Python packages are there. The
packages are Debian's, which only Debian's own interpreter sees: under another python3 the run
starts again under /usr/bin/python3. If something is still missing the run ends with 77, which
CTest counts as skipped (scripts/setup.sh installs them all).
"""

import os
import shutil
import sys
import tempfile
from pathlib import Path

CHECKOUT = Path(__file__).resolve().parents[3]
SKIPPED = 77
WAIT_SECONDS = 10
DEBIAN_PYTHON = "/usr/bin/python3"


def _missing():
    missing = [program for program in ("chromium", "chromedriver") if shutil.which(program) is None]
    for module in ("selenium", "websockets"):
        try:
            __import__(module)
        except ImportError:
            missing.append(f"python3-{module}")
    return missing


def _check_or_skip():
    missing = _missing()
    if not missing:
        return

    # unittest turns an exception raised while importing a test module, SystemExit included, into
    # a failed test; only leaving the process at once ends the run with our own status.
    sys.stdout.flush()
    sys.stderr.flush()

    interpreter_is_debians = os.path.realpath(sys.executable) == os.path.realpath(DEBIAN_PYTHON)
    if not interpreter_is_debians and os.access(DEBIAN_PYTHON, os.X_OK) and "KX7_BROWSER_TESTS_RESTARTED" not in os.environ:
        os.environ["KX7_BROWSER_TESTS_RESTARTED"] = "1"
        os.execv(DEBIAN_PYTHON, [DEBIAN_PYTHON, *sys.orig_argv[1:]])

    print(f"Skipped: the page's browser tests need {', '.join(missing)} (scripts/setup.sh installs them).", file=sys.stderr)
    sys.stderr.flush()
    os._exit(SKIPPED)


_check_or_skip()

from selenium import webdriver  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.support.ui import WebDriverWait  # noqa: E402

TABLET = (1280, 800)
PHONE = (390, 844)

# Headless, with nothing but loopback addresses to talk to: no background fetches, no updates, and
# every name other than the addresses given to Chromium resolves to nothing.
_ARGUMENTS = (
    "--headless=new",
    "--disable-gpu",
    "--disable-dev-shm-usage",
    "--no-first-run",
    "--no-default-browser-check",
    "--disable-extensions",
    "--disable-background-networking",
    "--disable-component-update",
    "--disable-sync",
    "--disable-default-apps",
    "--disable-features=Translate,MediaRouter,OptimizationHints",
    "--no-proxy-server",
)


class Chromium:
    """One browser with a profile of its own; quit() ends it and removes the profile. It reaches
    the loopback addresses given (127.0.0.1 alone by default) and no other."""

    def __init__(self, viewport=TABLET, loopback=("127.0.0.1",)):
        self._profile = tempfile.TemporaryDirectory(prefix="kx7-chromium-")
        options = webdriver.ChromeOptions()
        for argument in _ARGUMENTS:
            options.add_argument(argument)
        options.add_argument("--host-resolver-rules=MAP * ~NOTFOUND, " + ", ".join(f"EXCLUDE {address}" for address in loopback))
        options.add_argument(f"--user-data-dir={self._profile.name}")
        options.add_argument(f"--window-size={viewport[0]},{viewport[1]}")
        if os.geteuid() == 0:
            # Chromium's sandbox refuses to start as root.
            options.add_argument("--no-sandbox")
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})

        try:
            self.driver = webdriver.Chrome(service=Service(shutil.which("chromedriver")), options=options)
        except Exception:
            self._profile.cleanup()
            raise
        self.driver.set_page_load_timeout(WAIT_SECONDS)
        self.driver.set_script_timeout(WAIT_SECONDS)
        self.set_viewport(viewport)

    def set_viewport(self, viewport):
        """The page's viewport in CSS pixels; a narrow one is a phone's, with touch and no hover."""
        width, height = viewport
        phone = width < 600
        self.driver.execute_cdp_cmd(
            "Emulation.setDeviceMetricsOverride", {"width": width, "height": height, "deviceScaleFactor": 1, "mobile": phone}
        )
        self.driver.execute_cdp_cmd("Emulation.setTouchEmulationEnabled", {"enabled": phone})

    def wait_until(self, condition, what):
        """Waits at most WAIT_SECONDS for condition(driver) to be true, and returns its value."""
        return WebDriverWait(self.driver, WAIT_SECONDS, poll_frequency=0.05).until(condition, f"waited for {what}")

    def quit(self):
        try:
            self.driver.quit()
        finally:
            self._profile.cleanup()
