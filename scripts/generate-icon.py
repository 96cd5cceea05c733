#!/usr/bin/env python3
# Usage: scripts/generate-icon.py packaging/quorlan-kx7-control.svg
# Draws the program's icon: three of the front panel's knobs (low, mid and high band) on the
# panel's dark plate. The knobs follow the knob look: a thin track ring with a value arc in the
# band's colour, a body inside it with a gap of plate between, and a pointer in the band's colour.
# The ring is thicker than on the panel so that it still reads at 16 pixels.
import math, sys

SIZE = 256
PLATE, KNOB = "#2B2B2B", "#3F4040"
LO, MID, HI = "#F37B8A", "#5CC0B1", "#D3B8D9"

# The knobs turn from 1.2 pi to 2.8 pi, clockwise from twelve o'clock, like the panel's.
START, END = 1.2 * math.pi, 2.8 * math.pi


def fmt (v):
    s = f"{v:.2f}".rstrip ('0').rstrip ('.')
    return "0" if s in ("-0", "") else s


def point (cx, cy, r, angle):
    return cx + r * math.sin (angle), cy - r * math.cos (angle)


def ring (cx, cy, outer, inner, a0, a1, colour):
    """A segment of a ring from angle a0 to a1 (clockwise), as the knob look's pie segments."""
    large = 1 if a1 - a0 > math.pi else 0
    ox0, oy0 = point (cx, cy, outer, a0)
    ox1, oy1 = point (cx, cy, outer, a1)
    ix1, iy1 = point (cx, cy, inner, a1)
    ix0, iy0 = point (cx, cy, inner, a0)
    return (f'<path d="M{fmt (ox0)} {fmt (oy0)}A{fmt (outer)} {fmt (outer)} 0 {large} 1 {fmt (ox1)} {fmt (oy1)}'
            f'L{fmt (ix1)} {fmt (iy1)}A{fmt (inner)} {fmt (inner)} 0 {large} 0 {fmt (ix0)} {fmt (iy0)}Z" '
            f'fill="{colour}"/>')


def knob (cx, cy, radius, position, colour):
    angle = START + position * (END - START)
    inner = radius * 0.86
    parts = [ring (cx, cy, radius, inner, START, END, KNOB),
             ring (cx, cy, radius, inner, START, angle, colour),
             f'<circle cx="{fmt (cx)}" cy="{fmt (cy)}" r="{fmt (radius * 0.72)}" fill="{KNOB}"/>']
    # The pointer: a bar from 0.35 to 0.68 of the radius, turned to the knob's angle.
    w, top, bottom = 0.11 * radius, -0.68 * radius, -0.3 * radius
    parts.append (f'<rect x="{fmt (-w / 2)}" y="{fmt (top)}" width="{fmt (w)}" height="{fmt (bottom - top)}" '
                  f'rx="{fmt (w / 2)}" fill="{colour}" '
                  f'transform="translate({fmt (cx)} {fmt (cy)}) rotate({fmt (math.degrees (angle))})"/>')
    return parts


body = [f'<rect x="8" y="8" width="240" height="240" rx="36" fill="{PLATE}"/>']
body += knob (76, 84, 50, 0.3, LO)
body += knob (180, 84, 50, 0.75, MID)
body += knob (128, 176, 50, 0.55, HI)

with open (sys.argv[1], "w") as f:
    f.write (f'<svg xmlns="http://www.w3.org/2000/svg" width="{SIZE}" height="{SIZE}" viewBox="0 0 {SIZE} {SIZE}">\n'
             + "\n".join (body) + "\n</svg>\n")
