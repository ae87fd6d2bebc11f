#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 The Quorvex developers
# SPDX-License-Identifier: MIT
"""A byte-for-byte TCP relay that stands where a gate would: in front of a client's port.

It judges nothing. With --transparent each connection to the client is made from the peer's own
address (IP_TRANSPARENT), so the client sees the peer as it is; the client's replies then need the
mark rule and the local policy route of the test bed's transparent setup to come back here.
"""

from __future__ import annotations

import argparse
import asyncio
import json
import signal
import socket
import sys
import time

IP_TRANSPARENT = getattr(socket, "IP_TRANSPARENT", 19)
BUFFER = 64 * 1024


def endpoint(text: str) -> tuple[str, int]:
    host, _, port = text.rpartition(":")
    return host, int(port)


async def pump(reader: asyncio.StreamReader, writer: asyncio.StreamWriter) -> int:
    total = 0
    try:
        while data := await reader.read(BUFFER):
            writer.write(data)
            await writer.drain()
            total += len(data)
    except ConnectionError:
        pass
    finally:
        try:
            writer.write_eof()
        except (OSError, RuntimeError):
            writer.close()
    return total


class Relay:
    def __init__(self, forward: tuple[str, int], transparent: bool, keep_port: bool = False):
        self.forward = forward
        self.transparent = transparent
        self.keep_port = keep_port

    def note(self, **fields) -> None:
        print(json.dumps({"time": time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime()), **fields}), flush=True)

    async def connect(self, peer_ip: str, peer_port: int):
        if not self.transparent:
            return await asyncio.open_connection(*self.forward)
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        try:
            sock.setsockopt(socket.SOL_IP, IP_TRANSPARENT, 1)
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            sock.bind((peer_ip, peer_port if self.keep_port else 0))
            sock.setblocking(False)
            await asyncio.get_running_loop().sock_connect(sock, self.forward)
        except BaseException:
            sock.close()
            raise
        return await asyncio.open_connection(sock=sock)

    async def handle(self, peer_reader, peer_writer):
        peer = "%s:%d" % peer_writer.get_extra_info("peername")[:2]
        try:
            peer_ip, peer_port = peer.rsplit(":", 1)
            client_reader, client_writer = await self.connect(peer_ip, int(peer_port))
        except OSError as error:
            self.note(peer=peer, action="refused", reason=str(error))
            peer_writer.close()
            return
        self.note(peer=peer, action="forwarded",
                  via="%s:%d" % client_writer.get_extra_info("sockname")[:2])
        sent, received = await asyncio.gather(pump(peer_reader, client_writer), pump(client_reader, peer_writer))
        self.note(peer=peer, action="closed", to_client=sent, to_peer=received)
        client_writer.close()
        peer_writer.close()


async def serve(args) -> None:
    relay = Relay(endpoint(args.forward), args.transparent, args.keep_port)
    if args.transparent:
        probe = socket.socket()
        try:
            probe.setsockopt(socket.SOL_IP, IP_TRANSPARENT, 1)
        except PermissionError:
            sys.exit("IP_TRANSPARENT needs CAP_NET_ADMIN")
        finally:
            probe.close()
    server = await asyncio.start_server(relay.handle, *endpoint(args.listen), reuse_address=True)
    relay.note(action="listening", listen=args.listen, forward=args.forward, transparent=args.transparent)
    stop = asyncio.Event()
    for sig in (signal.SIGTERM, signal.SIGINT):
        asyncio.get_running_loop().add_signal_handler(sig, stop.set)
    async with server:
        await stop.wait()


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--listen", required=True, metavar="IP:PORT")
    parser.add_argument("--forward", required=True, metavar="IP:PORT")
    parser.add_argument("--transparent", action="store_true")
    parser.add_argument("--keep-port", action="store_true",
                        help="(with --transparent) connect from the peer's own port too, not one of the system's choice")
    asyncio.run(serve(parser.parse_args()))
    return 0


if __name__ == "__main__":
    sys.exit(main())
