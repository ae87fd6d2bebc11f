// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// Texts come as bytes. Bytes that form valid UTF-8 are decoded to the exact UTF-16 code units;
// each byte that is not part of a valid UTF-8 sequence becomes one code unit of the same value
// (Latin-1), as older clients send their texts. A NUL byte stays a NUL code unit.
#ifndef QUORVEX_ED2K_PROTOCOL_TEXT_DECODING_H
#define QUORVEX_ED2K_PROTOCOL_TEXT_DECODING_H

#include <cstdint>
#include <span>
#include <string>

namespace quorvex::ed2k {

// Text bytes as UTF-16 code units: UTF-8 where valid, one code unit per byte elsewhere.
std::u16string decodeText(std::span<const std::uint8_t> bytes);

}  // namespace quorvex::ed2k

#endif  // QUORVEX_ED2K_PROTOCOL_TEXT_DECODING_H
