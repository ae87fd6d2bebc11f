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

std::span<const std::uint8_t> StreamDeobfuscator::peerData(std::span<const std::uint8_t> bytes) {
  if (state_ == State::Clear || bytes.empty()) return bytes;
  out_.resize(bytes.size());
  if (state_ == State::Deobfuscated) {
    const Decrypted d = peer_->feed(bytes, out_.data());
    return std::span<const std::uint8_t>(out_).first(d.plaintext);
  }
  const std::size_t before = peer_->half().length();
  const Decrypted d = peer_->feed(bytes, out_.data());
  const std::size_t consumed = peer_->half().length() - before;
  switch (d.status) {
    case Status::NeedMore:
      std::copy_n(bytes.begin(), consumed, held_.begin() + static_cast<std::ptrdiff_t>(heldSize_));
      heldSize_ += consumed;
      return {};
    case Status::Ok:
      state_ = State::Deobfuscated;
      answer_.emplace(peer_->half());
      return std::span<const std::uint8_t>(out_).first(d.plaintext);
    case Status::NotThisLayer:
    case Status::Malformed:
      break;
  }
  // Not for this client: everything the half took goes on as it came.
  state_ = State::Clear;
  out_.assign(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(heldSize_));
  out_.insert(out_.end(), bytes.begin(), bytes.end());
  heldSize_ = 0;
  return out_;
}

std::span<const std::uint8_t> StreamDeobfuscator::finish() {
  if (state_ != State::Undecided) return {};
  state_ = State::Clear;
  out_.assign(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(heldSize_));
  heldSize_ = 0;
  return out_;
}

std::span<const std::uint8_t> StreamDeobfuscator::clientData(std::span<const std::uint8_t> bytes) {
  // The client answers only after the peer's half: before that, or without a layer, bytes pass.
  if (state_ != State::Deobfuscated || bytes.empty() || answerFailed()) return bytes;
  out_.resize(bytes.size());
  const Decrypted d = answer_->feed(bytes, out_.data());
  if (d.status == Status::NeedMore) return {};
  if (d.status == Status::Ok) return std::span<const std::uint8_t>(out_).first(d.plaintext);
  // A broken answer: what follows cannot be read, and is handed on for the decoder to name.
  return bytes;
}

}  // namespace quorvex::ed2k::obfuscation
