// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// Both directions of one TCP connection, with the obfuscation layer taken off where it is there
// and keyed with the protected client's user hash: what comes out is what a decoder of clear
// ed2k reads. The side that opened the connection is the peer; the client is the one whose hash
// is known. A stream that is clear from its first byte, or obfuscated with another client's hash,
// passes unchanged, so the decoder behind it tells and names it as it would without a hash.
#ifndef QUORVEX_ED2K_PROTOCOL_OBFUSCATED_STREAM_H
#define QUORVEX_ED2K_PROTOCOL_OBFUSCATED_STREAM_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "protocol/obfuscation.h"
#include "protocol/side.h"

namespace quorvex::ed2k::obfuscation {

class StreamDeobfuscator {
 public:
  enum class State : std::uint8_t {
    Undecided,     // the peer's half is not complete yet
    Clear,         // no layer, or none to take off: bytes pass unchanged
    Deobfuscated,  // the peer's half was for this client: both directions are decrypted
  };

  // No hash: every stream passes unchanged.
  explicit StreamDeobfuscator(const std::optional<UserHash>& clientHash);

  // Bytes `side` sent, in order. Answers the bytes to decode, which stay valid until the next
  // call: the same bytes, or the plaintext behind the handshake (nothing while a half is read).
  std::span<const std::uint8_t> data(Side side, std::span<const std::uint8_t> bytes);

  // At the end of the stream: the bytes of `side` still held by a half that never completed, to
  // be decoded as they came.
  std::span<const std::uint8_t> finish(Side side);

  State state() const noexcept { return state_; }
  // The client's answer broke the layer's rules, or was not keyed as the peer's half was.
  bool answerFailed() const noexcept { return answerFailed_; }

 private:
  // A side's bytes while its half is read: they are handed on unchanged if it turns out not to be
  // the layer, so that the decoder sees the stream whatever the pieces it came in. A half is never
  // longer than this.
  struct Held {
    std::array<std::uint8_t, kLongestPeerHalf> bytes{};
    std::size_t size = 0;
  };

  std::span<const std::uint8_t> peerData(std::span<const std::uint8_t> bytes);
  std::span<const std::uint8_t> clientData(std::span<const std::uint8_t> bytes);
  template <typename Decryptor>
  std::span<const std::uint8_t> throughHalf(Decryptor& decryptor, Held& held, std::span<const std::uint8_t> bytes,
                                            bool& failed);

  State state_;
  std::optional<PeerDecryptor> peer_;
  std::optional<ClientDecryptor> answer_;
  bool answerFailed_ = false;
  Held peerHeld_;
  Held clientHeld_;
  std::vector<std::uint8_t> out_;
};

}  // namespace quorvex::ed2k::obfuscation

#endif  // QUORVEX_ED2K_PROTOCOL_OBFUSCATED_STREAM_H
