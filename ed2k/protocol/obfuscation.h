// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The ed2k obfuscation layer between two clients: the handshake each side sends, and the RC4
// streams that carry the packets after it. No I/O; every parser takes bytes in pieces of any size
// and keeps only a few bytes of its own, so no length read from the stream ever sizes a buffer.
//
// A peer that knows the user hash of the client it connects to (servers and Kad hand it out with
// the sources) starts the connection with
//
//   marker      1 byte, any value but a protocol byte (isProtocolByte: how a plain stream differs)
//   key part    4 random bytes
//   then, RC4 with the key MD5(user hash | 0x22 | key part), the first 1024 keystream bytes unused:
//   magic       0x835E6FC4, little-endian
//   methods     supported and preferred obfuscation method, one byte each
//   padding     a length byte and that many bytes
//
// and waits for the client's half, RC4 with the key MD5(user hash | 0xCB | key part):
//
//   magic       0x835E6FC4, little-endian
//   method      the one selected (0, plain obfuscation, is the only method there is)
//   padding     a length byte and that many bytes
//
// Each direction's RC4 stream then goes on through the ed2k packets of that direction.
#ifndef QUORVEX_ED2K_PROTOCOL_OBFUSCATION_H
#define QUORVEX_ED2K_PROTOCOL_OBFUSCATION_H

#include <nettle/arcfour.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "protocol/framing.h"
#include "protocol/user_hash.h"

namespace quorvex::ed2k::obfuscation {

// A client's user hash as it sends it in its hellos.
using UserHash = ed2k::UserHash;
using KeyPart = std::array<std::uint8_t, 4>;

inline constexpr std::uint32_t kMagic = 0x835E6FC4;
// The byte between hash and key part: it makes the two directions' keys differ.
inline constexpr std::uint8_t kPeerKeyByte = 0x22;
inline constexpr std::uint8_t kClientKeyByte = 0xCB;
inline constexpr std::size_t kDiscardedKeystream = 1024;
inline constexpr std::uint8_t kMethodObfuscation = 0x00;

// The first bytes of a peer's half that are sent in the clear: marker and key part.
inline constexpr std::size_t kClearPrefix = 5;
// The longest half there is: clear prefix, magic, two methods, padding length, 255 bytes of padding.
inline constexpr std::size_t kLongestPeerHalf = kClearPrefix + 4 + 2 + 1 + 255;
inline constexpr std::size_t kLongestClientHalf = 4 + 1 + 1 + 255;

// A client marks its user hash: bytes 5 and 14 are 0x0E and 0x6F in every hello it sends, and
// the keys are made from the hash as sent. Its configuration keeps the hash without the marks.
inline constexpr std::size_t kMarkAt[2] = {5, 14};
inline constexpr std::uint8_t kMarks[2] = {0x0E, 0x6F};
constexpr bool hasClientMarks(const UserHash& hash) noexcept {
  return hash[kMarkAt[0]] == kMarks[0] && hash[kMarkAt[1]] == kMarks[1];
}

// RC4 keyed for one direction of one connection, positioned after the discarded keystream bytes.
// Encrypting and decrypting are the same operation; a copy goes on from the same position.
class StreamCipher {
 public:
  StreamCipher(const UserHash& hash, std::uint8_t directionByte, const KeyPart& keyPart) noexcept;

  // In and out may be the same bytes, or must not overlap at all.
  void apply(std::span<const std::uint8_t> in, std::uint8_t* out) noexcept;
  void apply(std::span<std::uint8_t> bytes) noexcept { apply(bytes, bytes.data()); }
  // Moves the stream on by `count` bytes without producing them.
  void skip(std::size_t count) noexcept;

 private:
  arcfour_ctx state_;
};

enum class Status : std::uint8_t {
  NeedMore,      // everything given was taken; the half is not complete yet
  Ok,            // the half is complete; `consumed` says where the packets begin
  NotThisLayer,  // no obfuscated stream to this client: a protocol byte first, or no magic value
  Malformed,     // the layer is there but breaks its own rules
};

std::string_view describe(Status status) noexcept;

struct Progress {
  Status status;
  std::size_t consumed;  // bytes of this call's input that belong to the half
};

// The half a peer sends to the client whose hash is given. Feed it the peer's bytes from the
// first on; once it says Ok, `peerStream()` decrypts what follows. The answer, once it says
// Ok, NotThisLayer or Malformed, stays the same and takes no more bytes.
class PeerHalf {
 public:
  explicit PeerHalf(const UserHash& clientHash) noexcept : hash_(clientHash) {}

  Progress feed(std::span<const std::uint8_t> bytes) noexcept;

  Status status() const noexcept { return status_; }
  // Known once the clear prefix has been read.
  std::uint8_t marker() const noexcept { return marker_; }
  const KeyPart& keyPart() const noexcept { return keyPart_; }
  // Known once the half is complete.
  std::uint8_t supportedMethod() const noexcept { return supported_; }
  std::uint8_t preferredMethod() const noexcept { return preferred_; }
  std::uint8_t paddingLength() const noexcept { return paddingLength_; }
  // Bytes taken so far, the clear prefix included.
  std::size_t length() const noexcept { return taken_; }
  // Bytes the half needs at least before it can answer, so that a reader never takes a byte past
  // it; 0 once it has answered.
  std::size_t missing() const noexcept;

  // The peer's RC4 stream, on the first byte after this half once it is Ok; it moves on as it is
  // used. Only after Ok.
  StreamCipher& peerStream() noexcept { return *stream_; }
  // The key of the client's answer, which depends on the key part, on the answer's first byte.
  // Only after the clear prefix. Made once (the key's hash and the keystream it leaves unused cost
  // more than the rest of a handshake) and copied to each that asks: the gate answers in the
  // client's place and reads the client's own answer with it.
  StreamCipher clientStream() const noexcept {
    if (taken_ < kClearPrefix) return StreamCipher(hash_, kClientKeyByte, keyPart_);
    if (!clientStream_) clientStream_.emplace(hash_, kClientKeyByte, keyPart_);
    return *clientStream_;
  }

 private:
  UserHash hash_;
  std::optional<StreamCipher> stream_;
  mutable std::optional<StreamCipher> clientStream_;
  Status status_ = Status::NeedMore;
  std::size_t taken_ = 0;
  std::uint32_t magic_ = 0;
  KeyPart keyPart_{};
  std::uint8_t marker_ = 0;
  std::uint8_t supported_ = 0;
  std::uint8_t preferred_ = 0;
  std::uint8_t paddingLength_ = 0;
};

// The half the client answers with, read with the stream `PeerHalf::clientStream()` gives. Once it
// says Ok, `stream()` decrypts the client's packets. A method other than plain obfuscation is
// Malformed: the peer that asked for the layer closes such a connection.
class ClientHalf {
 public:
  explicit ClientHalf(const StreamCipher& clientStream) noexcept : stream_(clientStream) {}

  Progress feed(std::span<const std::uint8_t> bytes) noexcept;

  Status status() const noexcept { return status_; }
  std::uint8_t method() const noexcept { return method_; }
  std::uint8_t paddingLength() const noexcept { return paddingLength_; }
  std::size_t length() const noexcept { return taken_; }
  std::size_t missing() const noexcept;
  // The client's RC4 stream, on the first byte after this half once it is Ok; it moves on as it is
  // used.
  StreamCipher& stream() noexcept { return stream_; }

 private:
  StreamCipher stream_;
  Status status_ = Status::NeedMore;
  std::size_t taken_ = 0;
  std::uint32_t magic_ = 0;
  std::uint8_t method_ = 0;
  std::uint8_t paddingLength_ = 0;
};

// The half a client answers a peer's with, for whoever answers in the client's place: magic value,
// the method chosen (plain obfuscation, the only one), a padding length and the padding given (at
// most 255 bytes; more are not sent), encrypted with the client's stream for `peer`, whose half
// must be complete. Afterwards `stream()` encrypts what goes to the peer after the answer.
class ClientAnswer {
 public:
  ClientAnswer(const PeerHalf& peer, std::span<const std::uint8_t> padding) noexcept;

  std::span<const std::uint8_t> bytes() const noexcept { return {bytes_.data(), size_}; }
  std::uint8_t method() const noexcept { return kMethodObfuscation; }
  StreamCipher& stream() noexcept { return stream_; }

 private:
  StreamCipher stream_;
  std::array<std::uint8_t, kLongestClientHalf> bytes_{};
  std::size_t size_ = 0;
};

// One direction of a connection as it arrives, the handshake half first: gives the plaintext of
// the packets after it. The output needs room for as many bytes as the input has; `plaintext`
// says how many were written. Bytes after NotThisLayer or Malformed are not taken.
struct Decrypted {
  Status status;
  std::size_t plaintext;
};

class PeerDecryptor {
 public:
  explicit PeerDecryptor(const UserHash& clientHash) noexcept : half_(clientHash) {}
  Decrypted feed(std::span<const std::uint8_t> in, std::uint8_t* out) noexcept;
  const PeerHalf& half() const noexcept { return half_; }

 private:
  PeerHalf half_;
};

class ClientDecryptor {
 public:
  explicit ClientDecryptor(const PeerHalf& peer) noexcept : half_(peer.clientStream()) {}
  Decrypted feed(std::span<const std::uint8_t> in, std::uint8_t* out) noexcept;
  const ClientHalf& half() const noexcept { return half_; }

 private:
  ClientHalf half_;
};

// The user hash as the client's hellos show it: 32 hex digits, either case.
std::optional<UserHash> parseUserHash(std::string_view hex) noexcept;

// The user hash as sent, from the contents of a client's preferences.dat: a version byte, then
// the hash, which gets the client's marks. Empty when the contents are too short to hold one.
std::optional<UserHash> userHashFromPreferences(std::span<const std::uint8_t> contents) noexcept;

}  // namespace quorvex::ed2k::obfuscation

#endif  // QUORVEX_ED2K_PROTOCOL_OBFUSCATION_H
