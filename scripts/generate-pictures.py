#!/usr/bin/env python3
# Usage: scripts/generate-pictures.py resources   (rewrites the 28 front-panel SVGs)
# Writes the front-panel pictures. Lettering is a small stroke font on a 4 x 6 grid.
import re, os, sys

OUT = sys.argv[1]
CW, CH = 1190.5512, 678.4274

GLYPHS = {
    'A': (4, "M0 6 L2 0 L4 6 M0.7 4 H3.3"),
    'C': (4, "M3.9 1.2 C3.5 0.45 2.8 0 2 0 C0.9 0 0 1.3 0 3 C0 4.7 0.9 6 2 6 C2.8 6 3.5 5.55 3.9 4.8"),
    'E': (3.6, "M3.6 0 H0 V6 H3.6 M0 3 H3"),
    'F': (3.6, "M3.6 0 H0 V6 M0 3 H3"),
    'H': (4, "M0 0 V6 M4 0 V6 M0 3 H4"),
    'I': (0, "M0 0 V6"),
    'K': (3.8, "M0 0 V6 M3.8 0 L0 3.8 M1.3 2.5 L3.8 6"),
    'L': (3.4, "M0 0 V6 H3.4"),
    'N': (4, "M0 6 V0 L4 6 V0"),
    'O': (4.4, "M2.2 0 C3.4 0 4.4 1.3 4.4 3 C4.4 4.7 3.4 6 2.2 6 C1 6 0 4.7 0 3 C0 1.3 1 0 2.2 0 Z"),
    'Q': (4.4, "M2.2 0 C3.4 0 4.4 1.3 4.4 3 C4.4 4.7 3.4 6 2.2 6 C1 6 0 4.7 0 3 C0 1.3 1 0 2.2 0 Z M2.8 4.4 L4.4 6.2"),
    'R': (3.8, "M0 6 V0 H2.2 C3.1 0 3.7 0.7 3.7 1.6 C3.7 2.5 3.1 3.2 2.2 3.2 H0 M2.2 3.2 L3.8 6"),
    'S': (3.8, "M3.6 0.9 C3.2 0.3 2.6 0 1.9 0 C0.9 0 0.2 0.6 0.2 1.5 C0.2 2.5 1 2.8 1.9 3 C2.9 3.2 3.7 3.6 3.7 4.5 C3.7 5.4 2.9 6 1.9 6 C1.1 6 0.4 5.7 0 5.1"),
    'T': (4, "M0 0 H4 M2 0 V6"),
    'U': (4, "M0 0 V4 C0 5.2 0.9 6 2 6 C3.1 6 4 5.2 4 4 V0"),
    'X': (4, "M0 0 L4 6 M4 0 L0 6"),
    '1': (2, "M0.4 1.1 L1.6 0 V6"),
    '2': (3.8, "M0.2 1.3 C0.5 0.5 1.1 0 1.9 0 C2.9 0 3.6 0.7 3.6 1.6 C3.6 2.4 3.1 3 2.4 3.6 L0 6 H3.8"),
    '7': (3.8, "M0 0 H3.8 L1.4 6"),
}

def fmt (v):
    s = f"{v:.2f}".rstrip('0').rstrip('.')
    return "0" if s in ("-0", "") else s

def place (d, x, y, s):
    """Scales path data d (absolute M L H V C Z) by s and moves it to (x, y)."""
    out = []
    for cmd, args in re.findall (r"([MLHVCZ])([^MLHVCZ]*)", d):
        nums = [float (n) for n in args.split()]
        if cmd == 'H':
            nums = [x + n * s for n in nums]
        elif cmd == 'V':
            nums = [y + n * s for n in nums]
        else:
            nums = [(x if i % 2 == 0 else y) + n * s for i, n in enumerate (nums)]
        out.append (cmd + " ".join (fmt (n) for n in nums))
    return "".join (out)

def text_width (text, capHeight, tracking):
    s = capHeight / 6.0
    w = sum ((GLYPHS[c][0] if c != ' ' else 1.6) for c in text)
    return (w + tracking * (len (text) - 1)) * s

def lettering (text, cx, cy, capHeight, tracking, stroke, colour, align = "centre"):
    """A stroked path spelling text, centred on (cx, cy) (or starting at cx for align left)."""
    s = capHeight / 6.0
    x = cx - text_width (text, capHeight, tracking) / 2 if align == "centre" else cx
    y = cy - capHeight / 2
    parts = []
    for c in text:
        if c != ' ':
            parts.append (place (GLYPHS[c][1], x, y, s))
            x += (GLYPHS[c][0] + tracking) * s
        else:
            x += (1.6 + tracking) * s
    return (f'<path d="{"".join (parts)}" fill="none" stroke="{colour}" stroke-width="{fmt (stroke)}" '
            f'stroke-linecap="round" stroke-linejoin="round"/>')

def svg (w, h, body, extra = ""):
    vb = f"0 0 {w} {h}"
    size = "" if extra else f' width="{w}" height="{h}"'
    return f'<svg xmlns="http://www.w3.org/2000/svg"{size} viewBox="{vb}"{extra}>\n{body}\n</svg>\n'

def canvas (body):
    return svg (CW, CH, body)

def write (name, text):
    with open (os.path.join (OUT, name), "w") as f:
        f.write (text)

# Switches: a pill centred on (595.3, 384.1); the on state adds a white ring and moves the dot right.
SX, SY = 595.3, 384.1
colours = { "": "#FFFFFF", "_magenta": "#D3B8D9", "_green": "#5CC0B1", "_red": "#F37B8A" }
for on in (True, False):
    for tint, dot in colours.items():
        for over in (False, True):
            body = "#494A4A" if over else "#40403F"
            parts = []
            if on:
                parts.append (f'<rect x="{fmt (SX - 19)}" y="{fmt (SY - 11.5)}" width="38" height="23" rx="11.5" '
                              f'fill="none" stroke="#FFFFFF"/>')
            parts.append (f'<rect x="{fmt (SX - 17.5)}" y="{fmt (SY - 10)}" width="35" height="20" rx="10" '
                          f'fill="{body}" stroke="#262626" stroke-width="2"/>')
            parts.append (f'<circle cx="{fmt (SX + (7.5 if on else -7.5))}" cy="{fmt (SY)}" r="7.8" fill="{dot}"/>')
            name = ("switch_act" if on else "switch_deact") + tint + ("_over" if over else "") + ".svg"
            write (name, canvas ("\n".join (parts)))

# Section headings: a rule across the channel with a tab under its middle that carries a caption.
def heading (left, right, ruleY, tabLeft, tabRight, tabBottom, caption, capHeight):
    tabTop = ruleY - 1
    r = 4
    tab = (f'<path d="M{fmt (tabLeft)} {fmt (tabTop)}V{fmt (tabBottom - r)}'
           f'Q{fmt (tabLeft)} {fmt (tabBottom)} {fmt (tabLeft + r)} {fmt (tabBottom)}'
           f'H{fmt (tabRight - r)}Q{fmt (tabRight)} {fmt (tabBottom)} {fmt (tabRight)} {fmt (tabBottom - r)}'
           f'V{fmt (tabTop)}Z" fill="#FFFFFF"/>')
    rule = f'<rect x="{fmt (left)}" y="{fmt (ruleY - 1)}" width="{fmt (right - left)}" height="2" fill="#FFFFFF"/>'
    text = lettering (caption, (tabLeft + tabRight) / 2, (ruleY + 1 + tabBottom) / 2, capHeight, 2.0, 1.5, "#231F20")
    return [rule, tab, text]

write ("filter_divider.svg", canvas ("\n".join (heading (13, 575, 372.7, 236, 359, 394, "FILTERS", 9))))

def logo (cx, top):
    """The product mark: three coloured bars beside QUORLAN over KX7, on a dark plate."""
    nameCap, modelCap = 17, 11
    nameW = text_width ("QUORLAN", nameCap, 1.8)
    barW, barGap = 6, 3.5
    marksW = 3 * barW + 2 * barGap
    gap = 12
    pad = 11
    contentW = marksW + gap + nameW
    plateH = 60
    x0 = cx - contentW / 2
    midY = top + plateH / 2
    parts = [f'<rect x="{fmt (x0 - pad)}" y="{fmt (top)}" width="{fmt (contentW + 2 * pad)}" height="{plateH}" '
             f'rx="6" fill="#2B2B2B"/>']
    for i, (colour, h) in enumerate ((("#5AC0B1", 24), ("#D7B9EB", 38), ("#F87C8A", 30))):
        parts.append (f'<rect x="{fmt (x0 + i * (barW + barGap))}" y="{fmt (midY - h / 2)}" width="{barW}" '
                      f'height="{h}" rx="3" fill="{colour}"/>')
    textX = x0 + marksW + gap
    lineGap = 8
    blockH = nameCap + lineGap + modelCap
    parts.append (lettering ("QUORLAN", textX, midY - blockH / 2 + nameCap / 2, nameCap, 1.8, 2.4, "#FFFFFF", "left"))
    parts.append (lettering ("KX7", textX, midY + blockH / 2 - modelCap / 2, modelCap, 2.6, 2.0, "#FFFFFF", "left"))
    return parts

def title (dx, caption):
    left, right = 13 + dx, 575 + dx
    cx = (left + right) / 2
    return canvas ("\n".join (logo (cx, 8) + heading (left, right, 82, cx - 75, cx + 75, 104, caption, 9)))

write ("title.svg", title (0, "CHANNEL 1"))
write ("title_right.svg", title (CW - 588, "CHANNEL 2"))

# Stereo-mode symbols. Their view boxes are wider and taller than the drawn size by the canvas
# size, so the circles are drawn in a group scaled back up, and the view box is stretched onto
# the picture's own size.
R, SW = 5.6693, 2.2222
def mode_symbol (vbW, vbH, width, height, body):
    width, height = float (fmt4 (width)), float (fmt4 (height))
    g = (f'<g transform="scale({fmt4 (float (vbW) / width)} {fmt4 (float (vbH) / height)})" fill="none" stroke="#FFFFFF" '
         f'stroke-width="{SW}">\n{body}\n</g>')
    return (f'<svg xmlns="http://www.w3.org/2000/svg" width="{fmt4 (width)}" height="{fmt4 (height)}" '
            f'viewBox="0 0 {vbW} {vbH}" preserveAspectRatio="none">\n{g}\n</svg>\n')

def fmt4 (v):
    return f"{v:.4f}".rstrip('0').rstrip('.')

c0 = R + SW / 2
H = 2 * c0
def circle (cx):
    return f'<circle cx="{fmt4 (cx)}" cy="{fmt4 (c0)}" r="{R}"/>'

write ("stereo_button.svg", mode_symbol ("24410.804", "9200.0113", c0 * 2 + 6.943, H,
                                         circle (c0) + "\n" + circle (c0 + 6.943)))
write ("dual_mono_button.svg", mode_symbol ("34522.498", "9200.0113", c0 * 2 + 15.436, H,
                                            circle (c0) + "\n" + circle (c0 + 15.436)))
d = 30476.628 / 1190.5512 - 2 * c0
d = d / 2
import math
half = d / 2
h = math.sqrt (R * R - half * half)
mid = c0 + d
arcs = (f'<path d="M{fmt4 (c0 + half)} {fmt4 (c0 - h)}A{R} {R} 0 1 0 {fmt4 (c0 + half)} {fmt4 (c0 + h)}'
        f'M{fmt4 (mid + half)} {fmt4 (c0 - h)}A{R} {R} 0 1 1 {fmt4 (mid + half)} {fmt4 (c0 + h)}"/>')
write ("mid_button.svg", mode_symbol ("30476.628", "9200.0738", 2 * c0 + 2 * d, H, circle (mid) + "\n" + arcs))

# Preset step arrows, at their place in the preset row.
write ("dropdown_button_right.svg", canvas ('<path d="M394 13.5L401 17.5L394 21.5Z" fill="#FFFFFF"/>'))
write ("dropdown_button_left.svg", canvas ('<path d="M176 13.5L169 17.5L176 21.5Z" fill="#FFFFFF"/>'))

write ("light.svg", svg (210, 297, '<circle cx="135.64" cy="56" r="1.5" fill="#61BB46"/>', "")
       .replace ('width="210" height="297"', 'width="210mm" height="297mm"'))

stroke = 'fill="none" stroke="#FFFFFF" stroke-width="1.5" stroke-linecap="round" stroke-linejoin="round"'
write ("save_arrow.svg", svg (70, 70,
       f'<path d="M30.25 35.5V38.75H39.75V35.5M35 31.25V36.25M32.5 33.75L35 36.25L37.5 33.75" {stroke}/>'))

def arrowhead (tipX, tipY, dirX, half, length):
    """A filled head whose tip is at (tipX, tipY), pointing along dirX (+1 right, -1 left)."""
    bx = tipX - dirX * length
    return f'M{fmt (tipX)} {fmt (tipY)}L{fmt (bx)} {fmt (tipY - half)}V{fmt (tipY + half)}Z'

# Reload: one circle, open at the top right, its head at twelve o'clock pointing clockwise.
cx, cy, r = 50, 50.6, 5.25
a = math.radians (50)
endX, endY = cx + r * math.sin (a), cy - r * math.cos (a)
write ("reset_arrow.svg", svg (100, 100,
       f'<path d="M{fmt (cx + 0.5)} {fmt (cy - r)}A{r} {r} 0 1 0 {fmt (endX)} {fmt (endY)}" {stroke}/>\n'
       f'<path d="{arrowhead (cx + 2.4, cy - r, 1, 2.0, 3.2)}" fill="#FFFFFF"/>'))

# Sync: two arcs turning the same way round, each ending in a head along its own tangent.
cx, cy, r = 50, 50, 3.75
def arc_point (deg, radius = r):
    a = math.radians (deg)
    return cx + radius * math.sin (a), cy - radius * math.cos (a)

def half_arc (fromDeg, toDeg):
    (x0, y0), (x1, y1) = arc_point (fromDeg), arc_point (toDeg)
    return f'M{fmt (x0)} {fmt (y0)}A{r} {r} 0 0 1 {fmt (x1)} {fmt (y1)}'

def head_at (deg, half, length):
    a = math.radians (deg)
    ex, ey = arc_point (deg)
    tx, ty = math.cos (a), math.sin (a)      # clockwise tangent
    nx, ny = math.sin (a), -math.cos (a)     # outward normal
    return (f'M{fmt (ex + tx * length)} {fmt (ey + ty * length)}'
            f'L{fmt (ex + nx * half)} {fmt (ey + ny * half)}L{fmt (ex - nx * half)} {fmt (ey - ny * half)}Z')

write ("sync.svg", svg (100, 100,
       f'<path d="{half_arc (240, 360)}{half_arc (60, 180)}" {stroke}/>\n'
       f'<path d="{head_at (0, 2.75, 2.4)}{head_at (180, 2.75, 2.4)}" fill="#FFFFFF"/>'))
