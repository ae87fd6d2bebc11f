#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2027 The Quorvex developers
# SPDX-License-Identifier: GPL-2.0-or-later
# SPDX-License-Identifier: GPL-2.0-or-later
#
# This file is part of the Quorvex host for aMule.
#
# This program is free software; you can redistribute it and/or modify it under the terms of the
# GNU General Public License as published by the Free Software Foundation; either version 2 of
# the License, or (at your option) any later version.
#
# This program is distributed in the hope that it will be useful, but WITHOUT ANY WARRANTY;
# without even the implied warranty of MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE. See
# the GNU General Public License for more details.
#
# You should have received a copy of the GNU General Public License along with this program; if
# not, write to the Free Software Foundation, Inc., 51 Franklin Street, Fifth Floor, Boston, MA
# 02110-1301, USA.
"""A peer that says what no stock aMule can: connects to a client, sends a hello with the given
nickname (bytes, a NUL inside them included) and, once answered, an old-form extended info
packet (0xC5 0x01) with a mod string; then reads until the client closes or goes quiet.

Prints one JSON object: answered (the client sent its hello answer), closed (it closed the
connection), and the opcodes it sent, in order.
"""

from __future__ import annotations

import argparse
import json
import os
import socket
import struct
import sys
import time

EDONKEY, EMULE = 0xE3, 0xC5
OP_HELLO, OP_HELLOANSWER, OP_EMULEINFO = 0x01, 0x4C, 0x01
CT_NAME, CT_VERSION, CT_PORT, ET_COMPRESSION, ET_MOD_VERSION = 0x01, 0x11, 0x0F, 0x20, 0x55


def tag_str(tag: int, value: bytes) -> bytes:
    return struct.pack("<BHB", 0x02, 1, tag) + struct.pack("<H", len(value)) + value


def tag_int(tag: int, value: int) -> bytes:
    return struct.pack("<BHBI", 0x03, 1, tag, value)


def packet(protocol: int, opcode: int, payload: bytes) -> bytes:
    return struct.pack("<BIB", protocol, len(payload) + 1, opcode) + payload


def hello(nick: bytes, ip: str, port: int) -> bytes:
    # A user hash with eMule's marks (bytes 5 and 14), so the client takes it for an eMule.
    user_hash = bytearray(os.urandom(16))
    user_hash[5], user_hash[14] = 14, 111
    tags = [tag_str(CT_NAME, nick), tag_int(CT_VERSION, 0x3C), tag_int(CT_PORT, port)]
    payload = (bytes([16]) + bytes(user_hash) + socket.inet_aton(ip) + struct.pack("<H", port) +
               struct.pack("<I", len(tags)) + b"".join(tags) + socket.inet_aton("0.0.0.0") + struct.pack("<H", 0))
    return packet(EDONKEY, OP_HELLO, payload)


def emule_info(mod: bytes) -> bytes:
    tags = [tag_int(ET_COMPRESSION, 1), tag_str(ET_MOD_VERSION, mod)]
    return packet(EMULE, OP_EMULEINFO, bytes([0x30, 0x01]) + struct.pack("<I", len(tags)) + b"".join(tags))


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--to", required=True, help="IP:PORT of the client")
    parser.add_argument("--me", required=True, help="this peer's own address, for its hello")
    parser.add_argument("--nick-hex", required=True, help="the nickname's bytes (UTF-8), in hex")
    parser.add_argument("--mod", help="send an old-form extended info packet with this mod string")
    parser.add_argument("--wait", type=float, default=8, help="seconds to wait for the client")
    args = parser.parse_args()
    ip, port = args.to.rsplit(":", 1)
    sock = socket.create_connection((ip, int(port)), timeout=args.wait)
    sock.sendall(hello(bytes.fromhex(args.nick_hex), args.me, 4662))
    received = b""
    opcodes: list[str] = []
    answered = closed = info_sent = False
    deadline = time.monotonic() + args.wait
    while time.monotonic() < deadline:
        sock.settimeout(max(0.1, deadline - time.monotonic()))
        try:
            data = sock.recv(65536)
        except socket.timeout:
            break
        except ConnectionResetError:
            closed = True
            break
        if not data:
            closed = True
            break
        received += data
        while len(received) >= 6:
            protocol, size = struct.unpack("<BI", received[:5])
            if len(received) < 5 + size:
                break
            opcode = received[5]
            opcodes.append(f"0x{protocol:02X} 0x{opcode:02X}")
            received = received[5 + size:]
            if protocol == EDONKEY and opcode == OP_HELLOANSWER:
                answered = True
                if args.mod is not None and not info_sent:
                    sock.sendall(emule_info(args.mod.encode("utf-8")))
                    info_sent = True
    sock.close()
    print(json.dumps({"answered": answered, "closed": closed, "opcodes": opcodes}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
