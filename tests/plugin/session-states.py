#!/usr/bin/env python3
"""Prints the state each plug-in of an Ardour session file holds, one line per plug-in:
'lv2 <hex>' and 'vst3 <hex>', the hex being the block the plug-in's getStateInformation wrote.

The LV2's state is in the session's plugins/<id>/<state-dir>/state.ttl, as JUCE's one
'<URI>:StateString' property: JUCE's own base64 ('<size>.<chars>', 6 bits a character, least
significant first). The VST3's is the <chunk> in the session file: standard base64 of JUCE's VST3
chunk, which wraps the same block after a 'VST3' header."""
import base64
import os
import re
import sys
import xml.etree.ElementTree as ET

JUCE_BASE64 = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"


def juce_base64(text):
    size, chars = text.split(".", 1)
    bits = 0
    for i, c in enumerate(chars):
        bits |= JUCE_BASE64.index(c) << (6 * i)
    size = int(size)
    return (bits & ((1 << (8 * size)) - 1)).to_bytes(size, "little")


def block(data, where):
    start = data.find(b"VC2!")
    if start < 0:
        sys.exit(f"{where}: no state block in the plug-in's state")
    return data[start:]


session_file = sys.argv[1]
folder = os.path.dirname(session_file)
for processor in ET.parse(session_file).getroot().iter("Processor"):
    kind = processor.get("type")
    if kind == "lv2":
        for lv2 in processor.iter("lv2"):
            state = os.path.join(folder, "plugins", processor.get("id"), lv2.get("state-dir"), "state.ttl")
            match = re.search(r':StateString>\s*"([^"]*)"', open(state).read())
            if not match:
                sys.exit(f"{state}: no StateString")
            print("lv2", block(juce_base64(match.group(1)), state).hex())
    elif kind == "vst3":
        for chunk in processor.iter("chunk"):
            print("vst3", block(base64.b64decode(chunk.text.strip()), session_file).hex())
