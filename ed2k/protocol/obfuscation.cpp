// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "protocol/obfuscation.h"

#include <nettle/md5.h>

#include <algorithm>

#include "protocol/user_hash.h"

namespace quorvex::ed2k::obfuscation {

StreamCipher::StreamCipher(const UserHash& hash, std::uint8_t directionByte, const KeyPart& keyPart) noexcept {
  std::array<std::uint8_t, 16 + 1 + 4> keyData{};
  std::copy(hash.begin(), hash.end(), keyData.begin());
  keyData[16] = directionByte;
  std::copy(keyPart.begin(), keyPart.end(), keyData.begin() + 17);
  md5_ctx md5;
  md5_init(&md5);
  md5_update(&md5, keyData.size(), keyData.data());
  std::array<std::uint8_t, MD5_DIGEST_SIZE> key{};
  md5_digest(&md5, key.size(), key.data());
  arcfour_set_key(&state_, key.size(), key.data());
  skip(kDiscardedKeystream);
}

void StreamCipher::apply(std::span<const std::uint8_t> in, std::uint8_t* out) noexcept {
  if (!in.empty()) arcfour_crypt(&state_, in.size(), out, in.data());
}

void StreamCipher::skip(std::size_t count) noexcept {
  std::array<std::uint8_t, 256> scratch{};
  while (count > 0) {
    const std::size_t step = std::min(count, scratch.size());
    arcfour_crypt(&state_, step, scratch.data(), scratch.data());
    count -= step;
  }
}

std::string_view describe(Status status) noexcept {
  switch (status) {
    case Status::NeedMore:
      return "need more";
    case Status::Ok:
      return "ok";
    case Status::NotThisLayer:
      return "not this layer";
    case Status::Malformed:
      return "malformed";
  }
  return "?";
}

namespace {

// Where the fields of each half begin, counted from its first byte.
constexpr std::size_t kPeerMagicAt = kClearPrefix;
constexpr std::size_t kPeerSupportedAt = kPeerMagicAt + 4;
constexpr std::size_t kPeerPreferredAt = kPeerSupportedAt + 1;
constexpr std::size_t kPeerPaddingLengthAt = kPeerPreferredAt + 1;
constexpr std::size_t kPeerPaddingAt = kPeerPaddingLengthAt + 1;

constexpr std::size_t kClientMethodAt = 4;
constexpr std::size_t kClientPaddingLengthAt = kClientMethodAt + 1;
constexpr std::size_t kClientPaddingAt = kClientPaddingLengthAt + 1;

std::uint8_t decryptOne(StreamCipher& stream, std::uint8_t byte) noexcept {
  stream.apply(std::span<std::uint8_t>(&byte, 1));
  return byte;
}

// Takes padding bytes up to the end of the half: they only move the stream on.
std::size_t takePadding(StreamCipher& stream, std::size_t paddingEnd, std::size_t& taken, std::size_t available) {
  const std::size_t step = std::min(paddingEnd - taken, available);
  stream.skip(step);
  taken += step;
  return step;
}

}  // namespace

Progress PeerHalf::feed(std::span<const std::uint8_t> bytes) noexcept {
  std::size_t used = 0;
  while (status_ == Status::NeedMore && used < bytes.size()) {
    const std::size_t paddingEnd = kPeerPaddingAt + paddingLength_;
    if (taken_ >= kPeerPaddingAt) {
      used += takePadding(*stream_, paddingEnd, taken_, bytes.size() - used);
    } else {
      const std::uint8_t byte = bytes[used++];
      const std::size_t at = taken_++;
      if (at == 0) {
        marker_ = byte;
        if (isProtocolByte(byte)) status_ = Status::NotThisLayer;
      } else if (at < kClearPrefix) {
        keyPart_[at - 1] = byte;
        if (at + 1 == kClearPrefix) stream_.emplace(hash_, kPeerKeyByte, keyPart_);
      } else {
        const std::uint8_t clear = decryptOne(*stream_, byte);
        if (at < kPeerSupportedAt) {
          magic_ |= std::uint32_t{clear} << (8 * (at - kPeerMagicAt));
          if (at + 1 == kPeerSupportedAt && magic_ != kMagic) status_ = Status::NotThisLayer;
        } else if (at == kPeerSupportedAt) {
          supported_ = clear;
        } else if (at == kPeerPreferredAt) {
          preferred_ = clear;
        } else {
          paddingLength_ = clear;
        }
      }
    }
    if (status_ == Status::NeedMore && taken_ == kPeerPaddingAt + paddingLength_) status_ = Status::Ok;
  }
  return {status_, used};
}

std::size_t PeerHalf::missing() const noexcept {
  if (status_ != Status::NeedMore) return 0;
  if (taken_ < kPeerSupportedAt) return kPeerSupportedAt - taken_;  // up to the magic value's verdict
  return kPeerPaddingAt + (taken_ < kPeerPaddingAt ? 0 : paddingLength_) - taken_;
}

std::size_t ClientHalf::missing() const noexcept {
  if (status_ != Status::NeedMore) return 0;
  if (taken_ < kClientMethodAt) return kClientMethodAt - taken_;
  return kClientPaddingAt + (taken_ < kClientPaddingAt ? 0 : paddingLength_) - taken_;
}

Progress ClientHalf::feed(std::span<const std::uint8_t> bytes) noexcept {
  std::size_t used = 0;
  while (status_ == Status::NeedMore && used < bytes.size()) {
    const std::size_t paddingEnd = kClientPaddingAt + paddingLength_;
    if (taken_ >= kClientPaddingAt) {
      used += takePadding(stream_, paddingEnd, taken_, bytes.size() - used);
    } else {
      const std::size_t at = taken_++;
      const std::uint8_t clear = decryptOne(stream_, bytes[used++]);
      if (at < kClientMethodAt) {
        magic_ |= std::uint32_t{clear} << (8 * at);
        if (at + 1 == kClientMethodAt && magic_ != kMagic) status_ = Status::NotThisLayer;
      } else if (at == kClientMethodAt) {
        method_ = clear;
        if (clear != kMethodObfuscation) status_ = Status::Malformed;
      } else {
        paddingLength_ = clear;
      }
    }
    if (status_ == Status::NeedMore && taken_ == kClientPaddingAt + paddingLength_) status_ = Status::Ok;
  }
  return {status_, used};
}

ClientAnswer::ClientAnswer(const PeerHalf& peer, std::span<const std::uint8_t> padding) noexcept
    : stream_(peer.clientStream()) {
  const std::size_t paddingLength = std::min<std::size_t>(padding.size(), 255);
  for (std::size_t i = 0; i < 4; ++i) bytes_[i] = static_cast<std::uint8_t>(kMagic >> (8 * i));
  bytes_[kClientMethodAt] = kMethodObfuscation;
  bytes_[kClientPaddingLengthAt] = static_cast<std::uint8_t>(paddingLength);
  std::copy_n(padding.begin(), paddingLength, bytes_.begin() + kClientPaddingAt);
  size_ = kClientPaddingAt + paddingLength;
  stream_.apply(std::span<std::uint8_t>(bytes_.data(), size_));
}

namespace {

// The handshake half first, then everything after it through the same stream.
template <typename Half>
Decrypted decryptAfter(Half& half, StreamCipher& (Half::*stream)(), std::span<const std::uint8_t> in,
                       std::uint8_t* out) noexcept {
  std::size_t consumed = 0;
  if (half.status() == Status::NeedMore) consumed = half.feed(in).consumed;
  if (half.status() != Status::Ok) return {half.status(), 0};
  const std::span<const std::uint8_t> rest = in.subspan(consumed);
  (half.*stream)().apply(rest, out);
  return {Status::Ok, rest.size()};
}

}  // namespace

Decrypted PeerDecryptor::feed(std::span<const std::uint8_t> in, std::uint8_t* out) noexcept {
  return decryptAfter(half_, &PeerHalf::peerStream, in, out);
}

Decrypted ClientDecryptor::feed(std::span<const std::uint8_t> in, std::uint8_t* out) noexcept {
  return decryptAfter(half_, &ClientHalf::stream, in, out);
}

std::optional<UserHash> parseUserHash(std::string_view hex) noexcept { return parseHexUserHash(hex); }

std::optional<UserHash> userHashFromPreferences(std::span<const std::uint8_t> contents) noexcept {
  UserHash hash{};
  if (contents.size() < 1 + hash.size()) return std::nullopt;
  std::copy_n(contents.begin() + 1, hash.size(), hash.begin());
  hash[kMarkAt[0]] = kMarks[0];
  hash[kMarkAt[1]] = kMarks[1];
  return hash;
}

}  // namespace quorvex::ed2k::obfuscation
