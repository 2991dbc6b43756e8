#!/usr/bin/python3
# interleave_tileparts.py IN OUT [--uncounted]
# Rewrites a codestream's tile-parts in round-robin order: the first tile-part of every tile, then
# the second of every tile, and so on. Each tile-part keeps its SOT as it was (Psot, TPsot and
# TNsot stay valid); with --uncounted every TNsot becomes 0, "number of tile-parts not given",
# which the standard allows. The main header must hold no TLM or PPM, which list the old order.
import struct
import sys

data = open(sys.argv[1], "rb").read()
uncounted = "--uncounted" in sys.argv[3:]
at = data.index(b"\xff\x90")
header = data[:at]
assert b"\xff\x55" not in header and b"\xff\x60" not in header, "TLM or PPM in the main header"
parts = {}
while data[at:at + 2] == b"\xff\x90":
    _, _, tile, length, _, _ = struct.unpack(">HHHIBB", data[at:at + 12])
    part = bytearray(data[at:at + length])
    if uncounted:
        part[11] = 0
    parts.setdefault(tile, []).append(bytes(part))
    at += length
assert data[at:] == b"\xff\xd9", "expected EOC after the last tile-part"
out = [header]
for round_ in range(max(len(p) for p in parts.values())):
    out += [p[round_] for _, p in sorted(parts.items()) if round_ < len(p)]
open(sys.argv[2], "wb").write(b"".join(out) + data[at:])
