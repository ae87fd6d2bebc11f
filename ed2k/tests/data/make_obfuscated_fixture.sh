#!/usr/bin/env bash
# SPDX-FileCopyrightText: 2026 The Quorvex developers
# SPDX-License-Identifier: MIT
# Encrypts one direction of an obfuscated ed2k connection with OpenSSL's RC4 and Python's MD5,
# independently of the code under test, for the known-answer rows of obfuscation_test.cpp.
#
#   make_obfuscated_fixture.sh HASH DIRECTION_BYTE KEY_PART PLAINTEXT   (all hex)
#
# prints the ciphertext of PLAINTEXT in hex: RC4 keyed with MD5(HASH | DIRECTION_BYTE | KEY_PART),
# the first 1024 keystream bytes unused. The rows in the test were made with
#   HASH      fdfc71c63b0e743fc07824ffb99d6fc7   (a real client's preferences.dat, marks applied)
#   KEY_PART  9a0b3c7d
#   22  c46f5e83 00 00 03 aabbcc e3060000004e0300 686921
#   cb  c46f5e83 00 02 1122      e3060000004e0300 796f21
set -euo pipefail
hash=$1 direction=$2 keypart=$3 plaintext=$4
key=$(printf '%s%s%s' "$hash" "$direction" "$keypart" | xxd -r -p | python3 -c 'import hashlib,sys; print(hashlib.md5(sys.stdin.buffer.read()).hexdigest())')
{ head -c 1024 /dev/zero; printf '%s' "$plaintext" | xxd -r -p; } |
  openssl enc -rc4 -K "$key" -provider legacy -provider default | tail -c +1025 | xxd -p | tr -d '\n'
echo
