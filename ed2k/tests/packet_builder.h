// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// Hand-built ed2k packets for the tests: tags in both encodings, hellos, info packets, chat.
#ifndef QUORVEX_ED2K_TESTS_PACKET_BUILDER_H
#define QUORVEX_ED2K_TESTS_PACKET_BUILDER_H

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::ed2k::test {

using Bytes = std::vector<std::uint8_t>;

inline void put(Bytes& out, std::uint64_t value, int size) {
  for (int i = 0; i < size; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
// Byte by byte: GCC 12 misreads vector::insert of a small vector at -O3 as an overflow.
inline void put(Bytes& out, std::string_view text) {
  for (const char c : text) out.push_back(static_cast<std::uint8_t>(c));
}
inline void put(Bytes& out, const Bytes& bytes) {
  for (const std::uint8_t b : bytes) out.push_back(b);
}

inline Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Tags in the classic encoding: type, 16-bit name length, name, value.
inline Bytes classicName(std::uint8_t type, std::uint8_t name) {
  Bytes out{type};
  put(out, 1, 2);
  out.push_back(name);
  return out;
}
inline Bytes stringTag(std::uint8_t name, std::string_view value) {
  Bytes out = classicName(0x02, name);
  put(out, value.size(), 2);
  put(out, value);
  return out;
}
inline Bytes uint32Tag(std::uint8_t name, std::uint32_t value) {
  Bytes out = classicName(0x03, name);
  put(out, value, 4);
  return out;
}
// A classic tag named by a text rather than a number.
inline Bytes namedUint32Tag(std::string_view name, std::uint32_t value) {
  Bytes out{0x03};
  put(out, name.size(), 2);
  put(out, name);
  put(out, value, 4);
  return out;
}

// Tags in the compact encoding: type | 0x80, one name byte, value; strings of 1 to 16 bytes
// as types 0x11 to 0x20 with no length.
inline Bytes compactString(std::uint8_t name, std::string_view value) {
  Bytes out;
  if (!value.empty() && value.size() <= 16) {
    out = {static_cast<std::uint8_t>(0x80 | (0x10 + value.size())), name};
  } else {
    out = {0x82, name};
    put(out, value.size(), 2);
  }
  put(out, value);
  return out;
}
inline Bytes compactInteger(std::uint8_t type, std::uint8_t name, std::uint64_t value, int size) {
  Bytes out{static_cast<std::uint8_t>(0x80 | type), name};
  put(out, value, size);
  return out;
}

inline Bytes tagList(std::initializer_list<Bytes> tags) {
  Bytes out;
  put(out, tags.size(), 4);
  for (const Bytes& tag : tags) put(out, tag);
  return out;
}

inline Bytes frame(std::uint8_t protocol, std::uint8_t opcode, const Bytes& payload) {
  Bytes out{protocol};
  put(out, payload.size() + 1, 4);
  out.push_back(opcode);
  put(out, payload);
  return out;
}

inline Bytes hashBytes(std::uint8_t first = 0x00) {
  Bytes out;
  for (int i = 0; i < 16; ++i) out.push_back(static_cast<std::uint8_t>(first + 0x11 * i));
  return out;
}

// The body of a hello answer: hash, client id, port, tags, server address and port.
inline Bytes helloBody(const Bytes& tags, const Bytes& hash = hashBytes()) {
  Bytes out = hash;
  put(out, 0x0100007F, 4);
  put(out, 4662, 2);
  put(out, tags);
  put(out, 0x0A000001, 4);
  put(out, 4661, 2);
  return out;
}
inline Bytes hello(const Bytes& tags, const Bytes& hash = hashBytes()) {
  Bytes body{16};
  put(body, helloBody(tags, hash));
  return frame(0xE3, 0x01, body);
}
inline Bytes helloAnswer(const Bytes& tags, const Bytes& hash = hashBytes()) {
  return frame(0xE3, 0x4C, helloBody(tags, hash));
}
inline Bytes info(std::uint8_t opcode, const Bytes& tags) {
  Bytes body{0x30, 0x01};
  put(body, tags);
  return frame(0xC5, opcode, body);
}
inline Bytes chat(std::string_view message) {
  Bytes body;
  put(body, message.size(), 2);
  put(body, message);
  return frame(0xE3, 0x4E, body);
}

// The extended-version value: compatible client, major, minor, update.
constexpr std::uint32_t extendedVersion(std::uint32_t client, std::uint32_t major, std::uint32_t minor,
                                        std::uint32_t update) {
  return client << 24 | major << 17 | minor << 10 | update << 7;
}

inline Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) put(out, part);
  return out;
}

}  // namespace quorvex::ed2k::test

#endif  // QUORVEX_ED2K_TESTS_PACKET_BUILDER_H
