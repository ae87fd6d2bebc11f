#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 The Quorvex developers
# SPDX-License-Identifier: MIT
"""A small ed2k index server for the test bed.

It gives every client that logs in a high ID (its IPv4 address), records the files each client
offers, and answers source requests with the clients that offered the file, or with a fixed
address per file (so that peers can be sent to a gatekeeper standing in front of a client).
Packets it has no use for are read past and ignored. Every action is one JSON line on the log.

Framing on the TCP stream: protocol byte, uint32 LE length of opcode and payload, opcode.
"""

from __future__ import annotations

import argparse
import asyncio
import ipaddress
import json
import signal
import socket
import struct
import sys
import time
import zlib

PROTOCOL_ED2K = 0xE3
PROTOCOL_PACKED = 0xD4  # zlib-compressed payload, same opcodes

OP_LOGIN = 0x01
OP_GET_SERVER_LIST = 0x14
OP_OFFER_FILES = 0x15
OP_GET_SOURCES = 0x19
OP_GET_SOURCES_OBFUSCATED = 0x23
OP_SERVER_STATUS = 0x34
OP_SERVER_MESSAGE = 0x38
OP_ID_CHANGE = 0x40
OP_FOUND_SOURCES = 0x42
OP_FOUND_SOURCES_OBFUSCATED = 0x44

# Server TCP flags sent in the ID change.
FLAG_NEW_TAGS = 0x0008
FLAG_UNICODE = 0x0010
FLAG_LARGE_FILES = 0x0100
FLAG_OBFUSCATION = 0x0400

TAG_NAME = 0x01
TAG_VERSION = 0x11

# Crypt options byte of a source in found-sources-with-hash: supported, requested, hash follows.
SOURCE_CRYPT_OPTIONS = 0x83

MAX_PACKET = 4 * 1024 * 1024  # nothing a client sends a server comes near this
MAX_SOURCES = 255  # the count is one byte


class Malformed(Exception):
    pass


class Reader:
    """Bounds-checked little-endian reads over one packet payload."""

    def __init__(self, data: bytes):
        self.data = data
        self.pos = 0

    def take(self, n: int) -> bytes:
        if n < 0 or self.pos + n > len(self.data):
            raise Malformed(f"needs {n} bytes at offset {self.pos} of {len(self.data)}")
        chunk = self.data[self.pos : self.pos + n]
        self.pos += n
        return chunk

    def u8(self) -> int:
        return self.take(1)[0]

    def u16(self) -> int:
        return struct.unpack("<H", self.take(2))[0]

    def u32(self) -> int:
        return struct.unpack("<I", self.take(4))[0]

    def remaining(self) -> int:
        return len(self.data) - self.pos


def read_tag(r: Reader) -> tuple[int | str, object]:
    """Reads one tag in either encoding; returns (name, value). Unjudged values are skipped."""
    kind = r.u8()
    if kind & 0x80:
        kind &= 0x7F
        name: int | str = r.u8()
    else:
        raw = r.take(r.u16())
        name = raw[0] if len(raw) == 1 else raw.decode("latin-1")
    if kind == 0x01:
        return name, r.take(16).hex().upper()
    if kind == 0x02:
        return name, r.take(r.u16()).decode("utf-8", "replace")
    if 0x11 <= kind <= 0x20:
        return name, r.take(kind - 0x10).decode("utf-8", "replace")
    if kind == 0x03:
        return name, r.u32()
    if kind == 0x08:
        return name, r.u16()
    if kind == 0x09:
        return name, r.u8()
    if kind == 0x0B:
        return name, struct.unpack("<Q", r.take(8))[0]
    if kind == 0x04:
        return name, struct.unpack("<f", r.take(4))[0]
    if kind == 0x05:
        return name, r.u8()
    if kind == 0x06:
        r.take((r.u16() + 7) // 8)
        return name, None
    if kind == 0x07:
        r.take(r.u32())
        return name, None
    if kind == 0x0A:
        r.take(r.u8())
        return name, None
    raise Malformed(f"unknown tag type 0x{kind:02X}")


def read_tags(r: Reader) -> dict:
    tags = {}
    for _ in range(r.u32()):
        name, value = read_tag(r)
        tags[name] = value
    return tags


def frame(opcode: int, payload: bytes) -> bytes:
    return struct.pack("<BIB", PROTOCOL_ED2K, len(payload) + 1, opcode) + payload


def address_id(ip: str) -> int:
    """A client's high ID: its address bytes in network order, read as a little-endian uint32."""
    return struct.unpack("<I", socket.inet_aton(ip))[0]


def parse_endpoint(text: str) -> tuple[str, int]:
    host, _, port = text.rpartition(":")
    ipaddress.IPv4Address(host)
    value = int(port)
    if not 0 <= value < 65536:
        raise ValueError(f"port out of range in {text}")
    return host, value


class Client:
    def __init__(self, ip: str, port: int):
        self.ip = ip
        self.port = port  # the client's own listening port, from its login
        self.user_hash = bytes(16)
        self.nick = ""
        self.logged_in = False
        self.files: set[str] = set()


class Server:
    def __init__(self, args: argparse.Namespace, log):
        self.name = args.name
        self.message = args.message
        self.obfuscation = args.obfuscation
        self.overrides: dict[str, list[tuple[str, int]]] = {}
        for item in args.source:
            file_hash, _, endpoint = item.partition("=")
            self.overrides.setdefault(file_hash.upper(), []).append(parse_endpoint(endpoint))
        self.clients: list[Client] = []
        self.log = log

    def event(self, kind: str, **fields):
        record = {"time": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()), "event": kind}
        record.update(fields)
        self.log.write(json.dumps(record, ensure_ascii=False) + "\n")
        self.log.flush()

    def tcp_flags(self) -> int:
        flags = FLAG_NEW_TAGS | FLAG_UNICODE | FLAG_LARGE_FILES
        if self.obfuscation:
            flags |= FLAG_OBFUSCATION
        return flags

    def sources_for(self, file_hash: str, asker: Client) -> list[tuple[str, int, bytes]]:
        offerers = [c for c in self.clients if c.logged_in and file_hash in c.files and c is not asker]
        override = self.overrides.get(file_hash) or self.overrides.get("*")
        if override:
            return [(ip, port, self.user_hash_at(ip, offerers)) for ip, port in override]
        return [(c.ip, c.port, c.user_hash) for c in offerers]

    def user_hash_at(self, ip: str, offerers: list[Client]) -> bytes:
        """The user hash to hand out with a fixed source address: that of the client logged in
        from that address (a gate in front of a client shares its address), else the offerer's,
        since peers greet the client behind whatever stands at the address."""
        for c in self.clients:
            if c.logged_in and c.ip == ip:
                return c.user_hash
        return offerers[0].user_hash if offerers else bytes(16)

    async def handle(self, reader: asyncio.StreamReader, writer: asyncio.StreamWriter):
        peer_ip, peer_port = writer.get_extra_info("peername")[:2]
        client = Client(peer_ip, 0)
        self.clients.append(client)
        where = f"{peer_ip}:{peer_port}"
        self.event("connect", peer=where)
        try:
            while True:
                header = await reader.readexactly(5)
                protocol, length = struct.unpack("<BI", header)
                if protocol not in (PROTOCOL_ED2K, PROTOCOL_PACKED):
                    self.event("close", peer=where, reason=f"protocol byte 0x{protocol:02X}")
                    return
                if length < 1 or length > MAX_PACKET:
                    self.event("close", peer=where, reason=f"length {length}")
                    return
                body = await reader.readexactly(length)
                opcode, payload = body[0], body[1:]
                if protocol == PROTOCOL_PACKED:
                    inflater = zlib.decompressobj()
                    payload = inflater.decompress(payload, MAX_PACKET)
                    if inflater.unconsumed_tail:
                        self.event("close", peer=where, reason="packed payload too large")
                        return
                try:
                    reply = self.dispatch(client, where, opcode, Reader(payload))
                except Malformed as error:
                    self.event("ignored", peer=where, opcode=f"0x{opcode:02X}", reason=str(error))
                    continue
                if reply:
                    writer.write(reply)
                    await writer.drain()
        except (asyncio.IncompleteReadError, ConnectionError, zlib.error) as error:
            self.event("disconnect", peer=where, nick=client.nick, reason=type(error).__name__)
        finally:
            client.logged_in = False
            self.clients.remove(client)
            writer.close()

    def dispatch(self, client: Client, where: str, opcode: int, r: Reader) -> bytes:
        if opcode == OP_LOGIN:
            client.user_hash = r.take(16)
            r.u32()  # the client ID it believes it has
            client.port = r.u16()
            tags = read_tags(r)
            client.nick = str(tags.get(TAG_NAME, ""))
            client.logged_in = True
            client_id = address_id(client.ip)
            self.event(
                "login",
                peer=where,
                nick=client.nick,
                hash=client.user_hash.hex().upper(),
                port=client.port,
                version=tags.get(TAG_VERSION),
                id=client_id,
                flags=self.tcp_flags(),
            )
            text = self.message.encode("utf-8")
            return (
                frame(OP_SERVER_MESSAGE, struct.pack("<H", len(text)) + text)
                + frame(OP_ID_CHANGE, struct.pack("<II", client_id, self.tcp_flags()))
                + frame(OP_SERVER_STATUS, struct.pack("<II", len(self.clients), self.file_count()))
            )
        if opcode == OP_OFFER_FILES:
            offered = []
            for _ in range(r.u32()):
                file_hash = r.take(16).hex().upper()
                r.take(6)  # ID and port: the server uses the ones from the login
                tags = read_tags(r)
                client.files.add(file_hash)
                offered.append({"hash": file_hash, "name": tags.get(TAG_NAME), "size": tags.get(0x02)})
            self.event("offer", peer=where, nick=client.nick, files=offered)
            return b""
        if opcode in (OP_GET_SOURCES, OP_GET_SOURCES_OBFUSCATED):
            raw_hash = r.take(16)
            file_hash = raw_hash.hex().upper()
            sources = self.sources_for(file_hash, client)[:MAX_SOURCES]
            obfuscated = opcode == OP_GET_SOURCES_OBFUSCATED
            self.event(
                "sources",
                peer=where,
                nick=client.nick,
                file=file_hash,
                request=f"0x{opcode:02X}",
                sources=[f"{ip}:{port}" for ip, port, _ in sources],
            )
            if not sources:
                return b""  # as real servers do: no answer when nobody has it
            body = raw_hash + bytes([len(sources)])
            for ip, port, user_hash in sources:
                body += socket.inet_aton(ip) + struct.pack("<H", port)
                if obfuscated:
                    body += bytes([SOURCE_CRYPT_OPTIONS]) + user_hash
            return frame(OP_FOUND_SOURCES_OBFUSCATED if obfuscated else OP_FOUND_SOURCES, body)
        if opcode != OP_GET_SERVER_LIST:
            self.event("ignored", peer=where, opcode=f"0x{opcode:02X}", size=r.remaining())
        return b""

    def file_count(self) -> int:
        return len({h for c in self.clients for h in c.files})


async def serve(args: argparse.Namespace, log) -> None:
    server = Server(args, log)
    host, port = parse_endpoint(args.listen)
    listener = await asyncio.start_server(server.handle, host, port, reuse_address=True)
    bound = listener.sockets[0].getsockname()[1]  # the real port when started on port 0
    server.event("listening", address=f"{host}:{bound}", obfuscation=server.obfuscation,
                 overrides={h: [f"{i}:{p}" for i, p in v] for h, v in server.overrides.items()})
    stop = asyncio.Event()
    loop = asyncio.get_running_loop()
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, stop.set)
    async with listener:
        await stop.wait()
    server.event("stopped")


def main(argv: list[str] | None = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--listen", default="0.0.0.0:4661", help="IP:PORT to listen on")
    parser.add_argument("--obfuscation", action="store_true",
                        help="offer obfuscation (TCP flag 0x400) and so receive 0x23 source requests")
    parser.add_argument("--source", action="append", default=[], metavar="HASH=IP:PORT",
                        help="answer source requests for HASH (or * for every file) with this address")
    parser.add_argument("--log", help="JSON lines log (default: standard output)")
    parser.add_argument("--name", default="Quorvex test server")
    parser.add_argument("--message", default="Quorvex test server: no route out, no other peers.")
    args = parser.parse_args(argv)
    for item in args.source:
        if "=" not in item:
            parser.error(f"--source {item}: expected HASH=IP:PORT")
        parse_endpoint(item.partition("=")[2])
    log = open(args.log, "a", encoding="utf-8") if args.log else sys.stdout
    try:
        asyncio.run(serve(args, log))
    finally:
        if log is not sys.stdout:
            log.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
