"""The 37 parameters as the program's hello lists them, read from model/ParameterCatalogue.cpp.

The mock server's hello is made from the catalogue's own table rather than from a second list, so
a control renamed there shows up here as a control the page has no place for.
"""

import math
import re
from pathlib import Path

CHANNELS = ("left", "right")
STEPS = 41


def _block(source, start, end):
    begin = source.index(start)
    return source[begin : source.index(end, begin)]


def _arguments(text):
    return [part.strip().strip('"').rstrip("f") for part in text.split(",")]


def _hertz_text(value):
    return f"{value} Hz"


def _kilohertz_text(value):
    # The panel rounds exact halves of a tenth away from zero (8250 Hz reads 8.3 kHz).
    tenths = math.floor(value / 100 + 0.5)
    return f"{tenths / 10:.1f} kHz"


def read_rows(checkout):
    """Returns the catalogue's rows in its order: dicts of id, name, kind, channel, steps, texts,
    default value and index (the unit's own number for the control, as kx7-sim turns it)."""
    source = (Path(checkout) / "model" / "ParameterCatalogue.cpp").read_text()

    tables = {
        name: [int(number) for number in numbers.replace("\n", " ").split(",")]
        for name, numbers in re.findall(r"const FrequencyTable (\w+) \{([^}]*)\};", source)
    }

    channel_rows = []
    rows_text = _block(source, "channelRows {", "} };")
    for maker, arguments in re.findall(r"^\s*(frequency|gain|toggle) \((\"[^)]*)\),", rows_text, re.M):
        fields = _arguments(arguments)
        stem, name, index = fields[0], fields[1], int(fields[-2])

        if maker == "frequency":
            steps = tables[fields[2]]
            text = _kilohertz_text if fields[5] == "khz" else _hertz_text
            channel_rows.append(("knob", stem, name, steps, [text(step) for step in steps], index))
        elif maker == "gain":
            limit, interval = float(fields[2]), float(fields[3])
            steps = [-limit + interval * i for i in range(STEPS)]
            decimals = 0 if interval >= 1 else 1
            steps = [int(step) if decimals == 0 else step for step in steps]
            channel_rows.append(("knob", stem, name, steps, [f"{step:.{decimals}f} dB" for step in steps], index))
        else:
            channel_rows.append(("switch", stem, name, None, None, index))

    runs = [int(length) for length in re.search(r"layoutRuns \{ ([\d, ]+) \}", source).group(1).split(",")]
    assert sum(runs) == len(channel_rows), "every channel row in one of the layout's runs"

    rows = []
    first = 0
    for length in runs:
        for side, channel in enumerate(CHANNELS):
            for kind, stem, name, steps, texts, index in channel_rows[first : first + length]:
                row = {"id": f"{stem}_{channel}", "name": f"{name} {channel.capitalize()}", "kind": kind, "channel": channel,
                       "index": index + side * len(channel_rows)}
                if kind == "knob":
                    assert len(steps) == STEPS, stem
                    row.update(steps=steps, texts=texts, default=steps[STEPS // 2])
                else:
                    row["default"] = 0
                rows.append(row)
        first += length

    # The stereo modes follow both channels, in their selector's order.
    modes = re.findall(r"\{ (\"\w+\",[^}]*)\}", _block(source, "unitRows {", "} };"))
    for position, fields in enumerate(modes):
        fields = _arguments(fields)
        rows.append({"id": fields[0], "name": fields[1], "kind": "mode", "channel": "unit", "default": float(fields[7]),
                     "index": len(CHANNELS) * len(channel_rows) + position})

    return rows
