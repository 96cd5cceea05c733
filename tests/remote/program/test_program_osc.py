"""The program's OSC side, as control surfaces on loopback addresses of their own reach it: the pairing
question a new surface raises, what a paired surface moves on the unit and is told back, bundles,
patterns and T/F, and packets that must be ignored.

One program, started once for the module, against the simulated unit:

    python3 -m unittest discover -s tests/remote/program -p 'test_program_osc.py' -v
"""

import math
import struct
import sys
import unittest
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "browser"))

import harness  # noqa: E402

harness.skip_if_tools_missing()

import catalogue  # noqa: E402
import osc  # noqa: E402
from osc import bundle, message  # noqa: E402

ROWS = {row["id"]: row for row in catalogue.read_rows(harness.CHECKOUT)}

# Surfaces by role, each at an address of its own, whatever order the tests run in. The marker
# surface is paired before the others are asked about, so that what they must not be sent can be
# shown by what it was sent meanwhile.
SURFACE_ADDRESS = "127.0.0.2"
MARKER_ADDRESS = "127.0.0.3"
DENIED_ADDRESS = "127.0.0.4"
ASKING_ADDRESS = "127.0.0.5"


def index(parameter_id):
    return ROWS[parameter_id]["index"]


def step_of(parameter_id, value):
    """The unit's step for a value: a knob's place in its steps; a switch or a mode holds 40 when on."""
    row = ROWS[parameter_id]
    return row["steps"].index(value) if row["kind"] == "knob" else 40 * int(value)


def value_of(parameter_id, step):
    row = ROWS[parameter_id]
    return row["steps"][step] if row["kind"] == "knob" else step // 40


class Rig(harness.Rig):
    """The module's program, and its surfaces, paired on first use."""

    def __init__(self):
        self.surfaces = {}
        self.paired = set()
        super().__init__("osc")

    def surface(self, address):
        if address not in self.surfaces:
            self.surfaces[address] = osc.Surface(address, self.program.osc_port)
        return self.surfaces[address]

    def paired_surface(self, address):
        """The surface, paired: its first packet raises the question, Return approves it, and a
        second packet tells the program the port to answer (the first one only asked)."""
        surface = self.surface(address)
        if address not in self.paired:
            surface.send(message("/kx7/state"))
            self.desktop.answer_pairing(approve=True)
            self.paired.add(address)
            mark = surface.mark()
            surface.send(message("/kx7/state"))
            surface.wait_for(lambda a, v: a == "/kx7/gain_lo_left", mark)
        return surface

    def stop(self):
        for surface in self.surfaces.values():
            surface.close()
        super().stop()


rig = None


def setUpModule():
    global rig
    rig = Rig()


def tearDownModule():
    if rig is not None:
        rig.stop()


class OscTestCase(unittest.TestCase):
    def expect_unit(self, expected):
        """Waits until the unit holds these steps ({parameter id: step}), then checks them all."""
        try:
            harness.wait_until(lambda: all(rig.unit.step(index(p)) == s for p, s in expected.items()), f"the unit at {expected}")
        finally:
            steps = rig.unit.steps()
            self.assertEqual({p: steps[index(p)] for p in expected}, expected)

    def state_marker(self, surface):
        """Asks for the surface's /kx7/state and waits for its answer, the last of the 74 messages
        (mid_side_button's normalised value): everything the program sent that surface before it
        has arrived. Returns the mark just before the answer."""
        mark = surface.mark()
        surface.send(message("/kx7/state"))
        surface.wait_for(lambda a, v: a == "/kx7/norm/mid_side_button", mark)
        return mark


class PairingTests(OscTestCase):
    def test_an_unpaired_surface_is_asked_about_and_served_only_once_approved(self):
        marker = rig.paired_surface(MARKER_ADDRESS)
        surface = rig.surface(ASKING_ADDRESS)
        before = rig.unit.steps()
        self.assertNotEqual(before[index("gain_lo_left")], step_of("gain_lo_left", -3.5))

        # Unpaired: its packet raises the question and does nothing else.
        surface.send(message("/kx7/gain_lo_left", -3.5))
        window = rig.desktop.wait_for_window(harness.PAIRING_TITLE)

        # While the question waits, another packet of its own changes nothing either, and a change
        # made by the paired surface reaches that surface alone.
        surface.send(message("/kx7/gain_mid_left", 4.0))
        marker_mark = marker.mark()
        marker.send(message("/kx7/gain_hi_left", 1.5))
        marker.wait_for_value("/kx7/gain_hi_left", 1.5, marker_mark)
        self.expect_unit({"gain_hi_left": step_of("gain_hi_left", 1.5)})
        steps = rig.unit.steps()
        self.assertEqual(steps[index("gain_lo_left")], before[index("gain_lo_left")])
        self.assertEqual(steps[index("gain_mid_left")], before[index("gain_mid_left")])
        self.assertEqual(surface.since(0), [])
        self.assertEqual(rig.desktop.windows(harness.PAIRING_TITLE), [window], "one question for one address")

        # Approved with Return: the packet that asked is not carried out afterwards.
        rig.desktop.answer_pairing(approve=True)
        rig.paired.add(ASKING_ADDRESS)
        self.state_marker(marker)
        self.assertEqual(rig.unit.step(index("gain_lo_left")), before[index("gain_lo_left")])

        # Now it moves a knob, and both surfaces are told, in the parameter's unit and normalised.
        surface_mark, marker_mark = surface.mark(), marker.mark()
        surface.send(message("/kx7/gain_lo_left", -3.5))
        self.expect_unit({"gain_lo_left": step_of("gain_lo_left", -3.5)})
        for told, mark in [(surface, surface_mark), (marker, marker_mark)]:
            with self.subTest(surface=told.address):
                told.wait_for_value("/kx7/gain_lo_left", -3.5, mark)
                told.wait_for_value("/kx7/norm/gain_lo_left", 13 / 40, mark)

    def test_a_denied_surface_changes_nothing_and_is_not_asked_about_again_at_once(self):
        marker = rig.paired_surface(MARKER_ADDRESS)
        denied = rig.surface(DENIED_ADDRESS)
        before = rig.unit.steps()

        denied.send(message("/kx7/lo_switch_right", ("T", None)))
        rig.desktop.answer_pairing(approve=False)

        # Its next packets: no question, no change, nothing sent to it. The marker surface's own
        # change, sent after them, shows that the program has read them by then.
        for _ in range(3):
            denied.send(message("/kx7/lo_switch_right", ("T", None)))
        mark = marker.mark()
        marker.send(message("/kx7/hi_switch_right", ("T", None)))
        marker.wait_for_value("/kx7/hi_switch_right", 1.0, mark)

        self.assertFalse(rig.desktop.pairing_question_shown())
        self.assertEqual(rig.unit.step(index("lo_switch_right")), before[index("lo_switch_right")])
        self.assertEqual(denied.since(0), [])


class ControlTests(OscTestCase):
    """What a paired surface sends, as it reaches the unit and both paired surfaces. The cases run
    in order, each from where the last one left the unit."""

    @classmethod
    def setUpClass(cls):
        cls.surface = rig.paired_surface(SURFACE_ADDRESS)
        cls.marker = rig.paired_surface(MARKER_ADDRESS)

    def test_messages_bundles_patterns_and_booleans_reach_the_unit_and_every_surface(self):
        gains_left = ["gain_lo_left", "gain_mid_left", "gain_hi_left", "gain_input_left", "gain_output_left"]
        cases = [
            # (what, packet, {parameter: value it then has, and each surface is told})
            ("a float", message("/kx7/gain_mid_right", -7.5), {"gain_mid_right": -7.5}),
            ("an int", message("/kx7/gain_input_right", 4), {"gain_input_right": 4}),
            ("a float between steps goes to the nearest", message("/kx7/lo_right", 141.0), {"lo_right": 144}),
            ("normalised", message("/kx7/norm/hi_right", 0.75), {"hi_right": ROWS["hi_right"]["steps"][30]}),
            ("T", message("/kx7/lo_cut_switch_left", ("T", None)), {"lo_cut_switch_left": 1}),
            ("F", message("/kx7/lo_cut_switch_left", ("F", None)), {"lo_cut_switch_left": 0}),
            ("T normalised", message("/kx7/norm/ins_button_right", ("T", None)), {"ins_button_right": 1}),
            ("a pattern with *", message("/kx7/gain_*_left", 2.0), {p: 2 for p in gains_left}),
            ("a pattern with {} and []", message("/kx7/{lo,mid}_switch_[lr]ight", ("T", None)),
             {"lo_switch_right": 1, "mid_switch_right": 1}),
            ("a bundle", bundle(message("/kx7/gain_lo_right", 1.5), message("/kx7/hi_switch_left", ("T", None))),
             {"gain_lo_right": 1.5, "hi_switch_left": 1}),
            ("bundles in a bundle", bundle(bundle(message("/kx7/gain_hi_right", -2.0)), bundle(bundle(message("/kx7/mid_left", 2143)))),
             {"gain_hi_right": -2.0, "mid_left": 2143}),
            ("a stereo mode", message("/kx7/mid_side_button", 1), {"mid_side_button": 1, "dual_mono_button": 0}),
        ]

        for what, packet, expected in cases:
            with self.subTest(what):
                marks = {s: s.mark() for s in (self.surface, self.marker)}
                self.surface.send(packet)

                self.expect_unit({p: step_of(p, value) for p, value in expected.items()})
                for told, mark in marks.items():
                    for parameter_id, value in expected.items():
                        told.wait_for_value(f"/kx7/{parameter_id}", value, mark)

    def test_state_answers_the_asking_surface_alone_with_every_value(self):
        marker_mark = self.marker.mark()
        mark = self.state_marker(self.surface)

        answer = self.surface.since(mark)
        told = dict(answer)
        steps = rig.unit.steps()
        self.assertEqual(len(answer), 2 * len(ROWS))
        self.assertEqual(len(told), 2 * len(ROWS))
        for parameter_id, row in ROWS.items():
            with self.subTest(parameter=parameter_id):
                step = steps[row["index"]]
                self.assertAlmostEqual(told[f"/kx7/{parameter_id}"][0], value_of(parameter_id, step), places=3)
                self.assertAlmostEqual(told[f"/kx7/norm/{parameter_id}"][0], step / 40, places=3)

        self.state_marker(self.marker)
        self.assertEqual(len(self.marker.since(marker_mark)), 2 * len(ROWS), "the other surface was sent its own answer only")

    def test_malformed_packets_are_ignored_and_the_program_keeps_serving(self):
        set_lo = message("/kx7/gain_lo_left", 9.5)
        address = osc.osc_string("/kx7/gain_lo_left")
        cases = [
            ("empty", b""),
            ("three bytes", b"/kx"),
            ("no leading slash", message("kx7/gain_lo_left", 9.5)),
            ("an empty name between slashes", message("/kx7//gain_lo_left", 9.5)),
            ("a float cut short", set_lo[:-2]),
            ("a length not a multiple of four", set_lo + b"\0"),
            ("bytes after the last argument", set_lo + b"\0" * 4),
            # A bad message beside a good one: the whole packet goes, the good message with it.
            ("an unknown type", bundle(set_lo, address + osc.osc_string(",x") + struct.pack(">f", 9.5))),
            ("a float that is not a number", bundle(set_lo, address + osc.osc_string(",f") + struct.pack(">f", math.nan))),
            ("a string that is not UTF-8", bundle(set_lo, osc.osc_string("/kx7/name") + osc.osc_string(",s") + b"\xff\xfe\0\0")),
            ("a bundle whose element runs past its end", bundle(set_lo)[:-4]),
            ("a bundle element with a negative size", osc.osc_string("#bundle") + struct.pack(">Qi", osc.IMMEDIATELY, -4) + set_lo),
            ("bundles nested five deep", bundle(bundle(bundle(bundle(bundle(set_lo)))))),
            ("129 messages", bundle(*[set_lo] * 129)),
            ("more than 8192 bytes", bundle(set_lo, message("/kx7/pad", ("b", b"\0" * 8200)))),
        ]
        before = rig.unit.steps()
        self.assertNotEqual(before[index("gain_lo_left")], step_of("gain_lo_left", 9.5))

        for what, packet in cases:
            with self.subTest(what):
                mark = self.surface.mark()
                self.surface.send(packet)

                # The next packet is answered, and nothing but its answer came after the bad one.
                self.state_marker(self.surface)
                self.assertEqual(len(self.surface.since(mark)), 2 * len(ROWS))
                self.assertEqual(rig.unit.steps(), before)

        # And it still takes a good one.
        mark = self.surface.mark()
        self.surface.send(set_lo)
        self.surface.wait_for_value("/kx7/gain_lo_left", 9.5, mark)
        self.expect_unit({"gain_lo_left": step_of("gain_lo_left", 9.5)})


if __name__ == "__main__":
    unittest.main()
