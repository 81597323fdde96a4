#!/usr/bin/python3
"""Replays a capture file onto a tun interface, as if its packets arrived
from outside, at a fixed rate or as fast as the writer goes.

  replay-tun.py INTERFACE CAPTURE.pcap MBIT
      MBIT 0 writes as fast as it can. Classic pcap of Ethernet frames (as
      make-streams writes them); each frame's IP packet is written whole.
      Prints: packets N bytes B seconds S mbit R
"""

import fcntl
import os
import struct
import sys
import time

TUNSETIFF = 0x400454CA
IFF_TUN = 0x0001
IFF_NO_PI = 0x1000


def frames(path):
    with open(path, "rb") as capture:
        header = capture.read(24)
        magic = struct.unpack("<I", header[:4])[0]
        order = "<" if magic in (0xA1B2C3D4, 0xA1B23C4D) else ">"
        if struct.unpack(order + "I", header[20:24])[0] != 1:
            raise SystemExit("replay-tun.py: not an Ethernet capture")
        while True:
            record = capture.read(16)
            if len(record) < 16:
                return
            length = struct.unpack(order + "I", record[8:12])[0]
            yield capture.read(length)


def main():
    interface, path, mbit = sys.argv[1], sys.argv[2], float(sys.argv[3])
    tun = os.open("/dev/net/tun", os.O_WRONLY)
    fcntl.ioctl(tun, TUNSETIFF, struct.pack("16sH", interface.encode(), IFF_TUN | IFF_NO_PI))
    packets = [frame[14:] for frame in frames(path) if frame[12:14] in (b"\x08\x00", b"\x86\xdd")]
    sent = 0
    start = time.monotonic()
    for packet in packets:
        if mbit > 0:
            due = start + sent * 8 / (mbit * 1e6)
            ahead = due - time.monotonic()
            if ahead > 0.0005:
                time.sleep(ahead)
        os.write(tun, packet)
        sent += len(packet)
    seconds = time.monotonic() - start
    print(f"packets {len(packets)} bytes {sent} seconds {seconds:.3f} mbit {sent * 8 / seconds / 1e6:.1f}")


main()
