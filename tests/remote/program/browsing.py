"""Headless Chromium on the program's own pages: pairing through /pair.html as a user does it, and
reading the panel. Importing this ends the run with 77 when Chromium, its driver or the Python
packages are missing (browser.py, beside the page's own tests, checks)."""

import sys
from pathlib import Path
from urllib.parse import urlparse

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "browser"))

import browser  # noqa: E402
from selenium.webdriver.common.by import By  # noqa: E402

Chromium = browser.Chromium
TABLET = browser.TABLET
PHONE = browser.PHONE
SESSION_COOKIE = "kx7session"


class Page:
    """One Chromium with the helpers the program's tests read the page with."""

    def __init__(self, viewport=TABLET, loopback=("127.0.0.1",)):
        self.chromium = Chromium(viewport, loopback)
        self.driver = self.chromium.driver

    def quit(self):
        self.chromium.quit()

    def find(self, selector):
        return self.driver.find_element(By.CSS_SELECTOR, selector)

    def find_all(self, selector):
        return self.driver.find_elements(By.CSS_SELECTOR, selector)

    def control(self, parameter_id):
        return self.find(f'[data-parameter="{parameter_id}"]')

    def shown_value(self, parameter_id):
        return float(self.control(parameter_id).get_attribute("aria-valuenow"))

    def path(self):
        return urlparse(self.driver.current_url).path

    def wait_until(self, condition, what):
        return self.chromium.wait_until(lambda driver: condition(), what)

    def wait_path(self, path):
        self.wait_until(lambda: self.path() == path, f"the page at {path} (it is at {self.driver.current_url})")

    def wait_attribute(self, selector, name, value):
        self.wait_until(lambda: self.find(selector).get_attribute(name) == value, f"{selector} to have {name}={value!r}")

    def wait_connection(self, state):
        self.wait_attribute("[data-connection]", "data-connection", state)

    def wait_value(self, parameter_id, value):
        self.wait_until(lambda: abs(self.shown_value(parameter_id) - value) < 1e-6, f"{parameter_id} shown at {value}")

    def session_token(self):
        cookie = self.driver.get_cookie(SESSION_COOKIE)
        return cookie["value"] if cookie else None

    def switch_sync_on(self):
        """Sync on from the page's own switch (the program starts with it off)."""
        sync = self.find('[data-control="sync"]')
        if sync.get_attribute("aria-checked") != "true":
            sync.click()
        self.wait_attribute('[data-control="sync"]', "aria-checked", "true")

    def ask_to_pair(self, program, name):
        """Opens /pair.html, asks under name and waits for the code; returns it."""
        self.driver.get(program.url + "/pair.html")
        field = self.find('input[name="device"]')
        field.clear()
        field.send_keys(name)
        self.find('form button[type="submit"]').click()
        code = self.find("[data-pairing-code]")
        self.wait_until(code.is_displayed, "the pairing code")
        return code.text

    def pair(self, program, desktop, name):
        """Pairs through the page, approved with Return on the desktop, and waits for the panel."""
        self.ask_to_pair(program, name)
        desktop.answer_pairing(approve=True)
        self.wait_path("/")
        self.wait_connection("open")
        return self
