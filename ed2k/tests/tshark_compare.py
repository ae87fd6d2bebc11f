#!/usr/bin/env python3
# SPDX-FileCopyrightText: 2026 The Quorvex developers
# SPDX-License-Identifier: MIT
"""Compares quorvex-ed2k decode with tshark's own reading of the same capture.

tshark decodes eDonkey packets when it is told the port (-d tcp.port==PORT,edonkey); it is an
independent reader of the hellos, hello answers and info packets. For every peer that sent a
hello or hello answer on that port, the user hash, the name and the numbers of the hello's tags
must agree, and so must the numbers of the tags of the last info packet it sent.

    tshark_compare.py --decoder build/.../quorvex-ed2k --port 4662 CAPTURE...

Exits 0 when everything agrees, 1 on a difference, 77 when tshark is missing.
"""

from __future__ import annotations

import argparse
import codecs
import json
import shutil
import subprocess
import sys


def as_list(value):
    if value is None:
        return []
    return value if isinstance(value, list) else [value]


def tags_of(node: dict) -> list[dict]:
    """The meta tags of a message or its client-info block, in packet order."""
    tags = []
    for key, value in node.items():
        if key.startswith("Meta Tag["):
            for item in as_list(value):
                tags.extend(as_list(item.get("edonkey.metatag")))
    return tags


def number(tag: dict) -> int:
    # tshark names the tags it knows by number and shows the others by their name text, which
    # for a byte above 0x7F it prints as a replacement character; the raw byte tells.
    if "edonkey.metatag.id" in tag:
        return int(tag["edonkey.metatag.id"], 16)
    return int(tag["edonkey.metatag.name_raw"][0], 16)


def numbers(tags: list[dict]) -> list[int]:
    return [number(t) for t in tags if t.get("edonkey.metatag.namesize") == "1"]


def _latin1_bytes(error: UnicodeDecodeError):
    # The bytes that are not UTF-8 stand for themselves, one character each.
    return "".join(chr(b) for b in error.object[error.start:error.end]), error.end


codecs.register_error("latin1-bytes", _latin1_bytes)


def text(tag: dict) -> str:
    # tshark prints every byte above 0x7F as a replacement character; the raw bytes are exact.
    return bytes.fromhex(tag["edonkey.string_raw"][0]).decode("utf-8", errors="latin1-bytes")


def tshark_reading(capture: str, port: int) -> dict[str, dict]:
    argv = ["tshark", "-r", capture, "-d", f"tcp.port=={port},edonkey", "-T", "json", "-x", "--no-duplicate-keys",
            "-Y", f"edonkey && tcp.port=={port}"]
    out = subprocess.run(argv, capture_output=True, check=True).stdout
    peers: dict[str, dict] = {}
    for packet in json.loads(out or b"[]"):
        layers = packet["_source"]["layers"]
        ip = layers.get("ip") or layers.get("ipv6")
        src = as_list(ip.get("ip.src") or ip.get("ipv6.src"))[0]
        sport = as_list(layers["tcp"]["tcp.srcport"])[0]
        peer = f"[{src}]:{sport}" if ":" in src else f"{src}:{sport}"
        for edonkey in as_list(layers.get("edonkey")):
            for message in as_list(edonkey.get("edonkey.message")):
                protocol = message.get("edonkey.protocol")
                kind = message.get("edonkey.message.type")
                if protocol == "0xe3" and kind in ("0x01", "0x4c"):
                    if kind == "0x01" and "edonkey.user_hash_length" not in message:
                        continue  # a login to a server, not a hello
                    info = as_list(message.get("edonkey.clientinfo"))[0]
                    tags = tags_of(info)
                    name = next((text(t) for t in tags
                                 if t.get("edonkey.metatag.id") == "0x01" and "edonkey.string_raw" in t), None)
                    entry = peers.setdefault(peer, {})
                    if "hash" in entry:
                        continue  # a repeated hello changes nothing
                    entry["hash"] = info["edonkey.client_hash"].replace(":", "").upper()
                    entry["name"] = name
                    entry["hello_tags"] = numbers(tags)
                elif protocol == "0xc5" and kind in ("0x01", "0x02"):
                    peers.setdefault(peer, {})["info_tags"] = numbers(tags_of(message))
    return {peer: entry for peer, entry in peers.items() if "hash" in entry}


def decoder_reading(decoder: str, capture: str, port: int) -> dict[str, dict]:
    out = subprocess.run([decoder, "decode", "--quiet", capture], capture_output=True, check=False).stdout
    peers = {}
    for line in out.decode("utf-8").splitlines():
        record = json.loads(line)
        # tshark reads only the streams of the port it was given.
        if not (record["peer"].endswith(f":{port}") or record["packet"] == "hello"):
            continue
        entry = {"hash": record["hash"], "name": record.get("name"), "hello_tags": record["hello_tags"]}
        if "info_tags" in record:
            entry["info_tags"] = record["info_tags"]
        peers[record["peer"]] = entry
    return peers


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--decoder", required=True)
    parser.add_argument("--port", type=int, required=True, help="the ed2k port tshark is told about")
    parser.add_argument("captures", nargs="+")
    args = parser.parse_args()
    if shutil.which("tshark") is None:
        print("SKIPPED: tshark is not installed (Debian package tshark)", file=sys.stderr)
        return 77
    failed = False
    for capture in args.captures:
        theirs = tshark_reading(capture, args.port)
        ours = decoder_reading(args.decoder, capture, args.port)
        if not theirs:
            print(f"{capture}: tshark found no hello on port {args.port}", file=sys.stderr)
            failed = True
        for peer in sorted(set(theirs) | set(ours)):
            if ours.get(peer) != theirs.get(peer):
                print(f"{capture}: {peer}: tshark {theirs.get(peer)} but decode {ours.get(peer)}", file=sys.stderr)
                failed = True
        print(f"{capture}: {len(theirs)} peers, {'differences' if failed else 'the same in both readings'}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
