#!/usr/bin/env python3
"""Lists the identifier and the packet headers of a generation-3 MrSID file.

Written apart from the library's reader, from the byte layout alone, so that the two can be
compared on the same files.

Output: `version M.m.t.L` (L the letter as a decimal byte), then one line per packet:
`packet offset=O type=T sub=S subsub=SS reserved=R image=I major=A minor=B header=H data=D`.
With --digest each packet line ends with ` sha1=X`, the digest of the packet's data.
A malformed file ends the listing with `error <text>` and exit status 1.
"""

import hashlib
import struct
import sys

WIDTHS = (0, 1, 2, 4)
LENGTH_WIDTHS = (1, 2, 4, 8)
TO_THE_END = 0xFFFFFFFFFFFFFFFF


class Malformed(Exception):
    pass


def take(data, pos, count, what):
    if count == 0:
        return 0, pos
    if pos + count > len(data):
        raise Malformed("short " + what + " at " + str(pos))
    return int.from_bytes(data[pos:pos + count], "big"), pos + count


def list_file(data, out, digest=False):
    if len(data) < 8:
        raise Malformed("short identifier")
    if data[0:4] != b"msid":
        raise Malformed("not an identifier")
    major, minor, tweak, letter = struct.unpack(">BBBB", data[4:8])
    out.append("version %d.%d.%d.%d" % (major, minor, tweak, letter))
    pos = 8
    while pos < len(data):
        start = pos
        kind, pos = take(data, pos, 1, "type byte")
        package, pos = take(data, pos, 1, "package byte")
        sub, pos = take(data, pos, WIDTHS[(package >> 6) & 3], "sub type")
        subsub, pos = take(data, pos, WIDTHS[(package >> 4) & 3], "sub-sub type")
        reserved, pos = take(data, pos, 4 if package & 0x08 else 0, "reserved")
        image, pos = take(data, pos, 4 if package & 0x04 else 0, "image number")
        vmajor = vminor = 0
        if kind & 0x40:
            vmajor, pos = take(data, pos, 1, "major version")
            vminor, pos = take(data, pos, 1, "minor version")
        length, pos = take(data, pos, LENGTH_WIDTHS[package & 3], "data length")
        if kind & 0xB0:
            raise Malformed("reserved type bits at " + str(start))
        width = LENGTH_WIDTHS[package & 3]
        if length == (1 << (8 * width)) - 1 and width == 8:
            length = len(data) - pos
        elif width == 8 and length & (1 << 63):
            raise Malformed("negative data length at " + str(start))
        if length > len(data) - pos:
            raise Malformed("data past the end at " + str(start))
        line = ("packet offset=%d type=%d sub=%d subsub=%d reserved=%d image=%d major=%d "
                "minor=%d header=%d data=%d"
                % (start, kind & 0x0F, sub, subsub, reserved, image, vmajor, vminor,
                   pos - start, length))
        if digest:
            line += " sha1=" + hashlib.sha1(data[pos:pos + length]).hexdigest()
        out.append(line)
        pos += length


def main(argv):
    args = argv[1:]
    digest = "--digest" in args
    args = [a for a in args if a != "--digest"]
    if len(args) != 1:
        sys.stderr.write("usage: mg3_list.py [--digest] FILE\n")
        return 2
    with open(args[0], "rb") as f:
        data = f.read()
    out = []
    status = 0
    try:
        list_file(data, out, digest)
    except Malformed as e:
        out.append("error " + str(e))
        status = 1
    sys.stdout.write("".join(line + "\n" for line in out))
    return status


if __name__ == "__main__":
    sys.exit(main(sys.argv))
