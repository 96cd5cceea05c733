"""OSC 1.0 packets by hand, and a control surface on a loopback address of its own.

Arguments are given as (tag, value) pairs, so that a test says exactly which type goes on the wire:
("i", 4), ("f", -3.5), ("T", None), ("F", None), ("s", "text"), ("b", b"bytes"). A plain int or
float stands for ("i", n) or ("f", x).
"""

import socket
import struct
import threading
import time

IMMEDIATELY = 1  # the time tag that means "now"


def padded(data):
    return data + b"\0" * (4 - len(data) % 4)


def osc_string(text):
    return padded(text.encode() if isinstance(text, str) else text)


def _argument(argument):
    if isinstance(argument, tuple):
        return argument
    return ("i", argument) if isinstance(argument, int) else ("f", argument)


def message(address, *arguments):
    """One message's bytes."""
    tags, data = ",", b""
    for tag, value in map(_argument, arguments):
        tags += tag
        if tag == "i":
            data += struct.pack(">i", value)
        elif tag == "f":
            data += struct.pack(">f", value)
        elif tag == "s":
            data += osc_string(value)
        elif tag == "b":
            data += struct.pack(">i", len(value)) + (value + b"\0" * (-len(value) % 4))
        elif tag not in "TFN":
            raise ValueError(f"no such tag here: {tag}")
    return osc_string(address) + osc_string(tags) + data


def bundle(*elements, time_tag=IMMEDIATELY):
    """A bundle of messages' or bundles' bytes."""
    data = osc_string("#bundle") + struct.pack(">Q", time_tag)
    for element in elements:
        data += struct.pack(">i", len(element)) + element
    return data


def _read_string(data, at):
    end = data.index(b"\0", at)
    return data[at:end].decode(), (end // 4 + 1) * 4


def parse(data):
    """The messages of a packet, bundles opened, in order: (address, [values]) each."""
    if data.startswith(b"#bundle\0"):
        found, at = [], 16
        while at < len(data):
            (size,) = struct.unpack_from(">i", data, at)
            found += parse(data[at + 4 : at + 4 + size])
            at += 4 + size
        return found

    address, at = _read_string(data, 0)
    tags, at = _read_string(data, at)
    values = []
    for tag in tags[1:]:
        if tag == "i":
            values.append(struct.unpack_from(">i", data, at)[0])
            at += 4
        elif tag == "f":
            values.append(struct.unpack_from(">f", data, at)[0])
            at += 4
        elif tag == "s":
            text, at = _read_string(data, at)
            values.append(text)
        elif tag in "TF":
            values.append(tag == "T")
        else:
            raise ValueError(f"the program sent an argument of type {tag!r}")
    return [(address, values)]


class Surface:
    """A control surface at an address of its own (127.0.0.2, 127.0.0.3, …) that sends to the
    program's OSC port and keeps every message it is sent, from a thread of its own."""

    def __init__(self, address, program_port):
        self.address = address
        self.target = ("127.0.0.1", program_port)
        self.socket = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.socket.bind((address, 0))
        self.socket.settimeout(0.2)
        self.received = []
        self._changed = threading.Condition()
        self._running = True
        self._thread = threading.Thread(target=self._receive, daemon=True)
        self._thread.start()

    def _receive(self):
        while self._running:
            try:
                data, _ = self.socket.recvfrom(65536)
            except socket.timeout:
                continue
            except OSError:
                return
            with self._changed:
                self.received += parse(data)
                self._changed.notify_all()

    def send(self, packet):
        self.socket.sendto(packet, self.target)

    def mark(self):
        with self._changed:
            return len(self.received)

    def since(self, mark):
        with self._changed:
            return list(self.received[mark:])

    def wait_for(self, predicate, after=0, timeout=10):
        """The first message since the mark that satisfies predicate(address, values)."""
        deadline = time.monotonic() + timeout
        with self._changed:
            while True:
                for address, values in self.received[after:]:
                    if predicate(address, values):
                        return address, values
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(f"{self.address} was not sent what it waited for; it was sent {self.received[after:][:20]}")
                self._changed.wait(min(left, 0.2))

    def wait_for_value(self, address, value, after=0, timeout=10):
        return self.wait_for(lambda a, v: a == address and len(v) == 1 and abs(v[0] - value) < 1e-4, after, timeout)

    def close(self):
        self._running = False
        self._thread.join(2)
        self.socket.close()
