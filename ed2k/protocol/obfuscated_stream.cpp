// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "protocol/obfuscated_stream.h"

#include <algorithm>

namespace quorvex::ed2k::obfuscation {

StreamDeobfuscator::StreamDeobfuscator(const std::optional<UserHash>& clientHash)
    : state_(clientHash ? State::Undecided : State::Clear) {
  if (clientHash) peer_.emplace(*clientHash);
}

std::span<const std::uint8_t> StreamDeobfuscator::data(Side side, std::span<const std::uint8_t> bytes) {
  return side == Side::Client ? peerData(bytes) : clientData(bytes);
}

// Feeds a half that is not complete yet: nothing comes out while it takes bytes (they are held),
// the plaintext behind it once it is complete, and everything it took, as it came, once it turns
// out not to be the layer.
template <typename Decryptor>
std::span<const std::uint8_t> StreamDeobfuscator::throughHalf(Decryptor& decryptor, Held& held,
                                                              std::span<const std::uint8_t> bytes, bool& failed) {
  out_.resize(bytes.size());
  const std::size_t before = decryptor.half().length();
  const Decrypted d = decryptor.feed(bytes, out_.data());
  const std::size_t consumed = decryptor.half().length() - before;
  switch (d.status) {
    case Status::NeedMore:
      std::copy_n(bytes.begin(), consumed, held.bytes.begin() + static_cast<std::ptrdiff_t>(held.size));
      held.size += consumed;
      return {};
    case Status::Ok:
      held.size = 0;
      return std::span<const std::uint8_t>(out_).first(d.plaintext);
    case Status::NotThisLayer:
    case Status::Malformed:
      break;
  }
  failed = true;
  out_.assign(held.bytes.begin(), held.bytes.begin() + static_cast<std::ptrdiff_t>(held.size));
  out_.insert(out_.end(), bytes.begin(), bytes.end());
  held.size = 0;
  return out_;
}

std::span<const std::uint8_t> StreamDeobfuscator::peerData(std::span<const std::uint8_t> bytes) {
  if (state_ == State::Clear || bytes.empty()) return bytes;
  if (state_ == State::Deobfuscated) {
    out_.resize(bytes.size());
    return std::span<const std::uint8_t>(out_).first(peer_->feed(bytes, out_.data()).plaintext);
  }
  bool failed = false;
  const std::span<const std::uint8_t> out = throughHalf(*peer_, peerHeld_, bytes, failed);
  if (failed) {
    state_ = State::Clear;  // not for this client: everything goes on as it came
  } else if (peer_->half().status() == Status::Ok) {
    state_ = State::Deobfuscated;
    answer_.emplace(peer_->half());
  }
  return out;
}

std::span<const std::uint8_t> StreamDeobfuscator::clientData(std::span<const std::uint8_t> bytes) {
  // The client answers only after the peer's half: before that, or without a layer, bytes pass.
  if (state_ != State::Deobfuscated || bytes.empty() || answerFailed_) return bytes;
  if (answer_->half().status() == Status::Ok) {
    out_.resize(bytes.size());
    return std::span<const std::uint8_t>(out_).first(answer_->feed(bytes, out_.data()).plaintext);
  }
  // A broken answer: what follows cannot be read, and is handed on for the decoder to name.
  return throughHalf(*answer_, clientHeld_, bytes, answerFailed_);
}

std::span<const std::uint8_t> StreamDeobfuscator::finish(Side side) {
  Held& held = side == Side::Client ? peerHeld_ : clientHeld_;
  if (held.size == 0) return {};
  if (side == Side::Client) state_ = State::Clear;
  out_.assign(held.bytes.begin(), held.bytes.begin() + static_cast<std::ptrdiff_t>(held.size));
  held.size = 0;
  return out_;
}

}  // namespace quorvex::ed2k::obfuscation
