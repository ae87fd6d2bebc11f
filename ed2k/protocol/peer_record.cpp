// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "protocol/peer_record.h"

#include <algorithm>
#include <utility>

#include "protocol/byte_cursor.h"
#include "protocol/client_names.h"
#include "protocol/tags.h"
#include "protocol/text_decoding.h"

namespace quorvex::ed2k {

namespace {

// A tag list's numbered tags and the values a host reads from a hello.
struct TagListFacts {
  std::vector<std::int32_t> numbers;
  std::optional<std::u16string> name;
  std::u16string mod;
  std::optional<std::uint32_t> extendedVersion;
  std::optional<std::uint64_t> plainVersion;
  std::vector<std::u16string> repeatedNames;
  std::vector<std::u16string> repeatedMods;
  std::vector<std::uint32_t> repeatedExtendedVersions;
};

// Walks a tag list that starts with its 32-bit count. Answers the bytes after the list.
DecodeStatus walkTags(std::span<const std::uint8_t> bytes, TagListFacts& facts, std::span<const std::uint8_t>& after) {
  ByteCursor in(bytes);
  if (!in.has(4)) return DecodeStatus::Truncated;
  const auto count = static_cast<std::uint32_t>(in.integer(4));
  TagReader reader(in.rest(), count);
  Tag tag;
  for (;;) {
    switch (reader.next(tag)) {
      case TagStatus::Tag:
        break;
      case TagStatus::End:
        after = reader.rest();
        return DecodeStatus::Ok;
      case TagStatus::Truncated:
        return DecodeStatus::Truncated;
      case TagStatus::BadType:
        return DecodeStatus::BadTag;
    }
    // Tags with a text name carry no number a host could judge; they are walked, not listed.
    if (!tag.numbered()) continue;
    facts.numbers.push_back(tag.number());
    // The first tag of a name wins, as a host reading the list in order and keeping the first;
    // the later ones are kept beside it.
    switch (static_cast<TagName>(tag.number())) {
      case TagName::Name:
        if (tag.type != TagType::String) break;
        if (!facts.name) {
          facts.name = decodeText(tag.bytes);
        } else {
          facts.repeatedNames.push_back(decodeText(tag.bytes));
        }
        break;
      case TagName::ModVersion:
        if (tag.type != TagType::String) break;
        if (facts.mod.empty()) {
          facts.mod = decodeText(tag.bytes);
        } else {
          facts.repeatedMods.push_back(decodeText(tag.bytes));
        }
        break;
      case TagName::ExtendedVersion:
        if (!tag.isInteger()) break;
        if (!facts.extendedVersion) {
          facts.extendedVersion = static_cast<std::uint32_t>(tag.integer);
        } else {
          facts.repeatedExtendedVersions.push_back(static_cast<std::uint32_t>(tag.integer));
        }
        break;
      case TagName::Version:
        if (tag.isInteger() && !facts.plainVersion) facts.plainVersion = tag.integer;
        break;
    }
  }
}

}  // namespace

std::string_view describe(DecodeStatus status) noexcept {
  switch (status) {
    case DecodeStatus::Ok:
      return "ok";
    case DecodeStatus::WrongPacket:
      return "not a packet of this kind";
    case DecodeStatus::Truncated:
      return "truncated packet";
    case DecodeStatus::BadHashSize:
      return "hash size is not 16";
    case DecodeStatus::BadTag:
      return "tag of unknown type";
  }
  return "unknown";
}

DecodeStatus decodeHello(const Packet& packet, PeerRecord& record) {
  ByteCursor in(packet.payload);
  if (packet.is(Protocol::Ed2k, Opcode::Hello)) {
    if (!in.has(1)) return DecodeStatus::Truncated;
    if (in.integer(1) != 16) return DecodeStatus::BadHashSize;
  } else if (!packet.is(Protocol::Ed2k, Opcode::HelloAnswer)) {
    return DecodeStatus::WrongPacket;
  }
  // User hash, client id and port.
  if (!in.has(16 + 4 + 2)) return DecodeStatus::Truncated;
  const auto hash = in.take(16).first<16>();
  const auto clientId = static_cast<std::uint32_t>(in.integer(4));
  const auto port = static_cast<std::uint16_t>(in.integer(2));
  TagListFacts facts;
  std::span<const std::uint8_t> after;
  if (const DecodeStatus status = walkTags(in.rest(), facts, after); status != DecodeStatus::Ok) return status;
  // The server address and port close the packet; some clients append more, which is ignored.
  if (after.size() < 6) return DecodeStatus::Truncated;

  record.name = std::move(facts.name);
  std::copy(hash.begin(), hash.end(), record.hash.emplace().begin());
  record.mod = std::move(facts.mod);
  if (facts.extendedVersion) {
    record.version = versionFromExtended(*facts.extendedVersion);
  } else if (facts.plainVersion) {
    record.version = versionFromPlain(*facts.plainVersion);
  } else {
    record.version.clear();
  }
  record.helloTags = std::move(facts.numbers);
  record.repeatedNames = std::move(facts.repeatedNames);
  record.repeatedMods = std::move(facts.repeatedMods);
  record.repeatedVersions.clear();
  for (const std::uint32_t value : facts.repeatedExtendedVersions) {
    record.repeatedVersions.push_back(versionFromExtended(value));
  }
  record.clientId = clientId;
  record.port = port;
  return DecodeStatus::Ok;
}

bool isServerLogin(const Packet& packet) {
  ByteCursor in(packet.payload);
  // User hash, client id and port, then the tag list.
  if (!packet.is(Protocol::Ed2k, Opcode::Hello) || !in.has(16 + 4 + 2)) return false;
  in.skip(16 + 4 + 2);
  TagListFacts facts;
  std::span<const std::uint8_t> after;
  return walkTags(in.rest(), facts, after) == DecodeStatus::Ok && after.empty();
}

DecodeStatus decodeInfo(const Packet& packet, PeerRecord& record) {
  if (!packet.is(Protocol::Extended, ExtendedOpcode::Info) &&
      !packet.is(Protocol::Extended, ExtendedOpcode::InfoAnswer)) {
    return DecodeStatus::WrongPacket;
  }
  ByteCursor in(packet.payload);
  // Client version and protocol version bytes.
  if (!in.has(2)) return DecodeStatus::Truncated;
  in.skip(2);
  TagListFacts facts;
  std::span<const std::uint8_t> after;
  if (const DecodeStatus status = walkTags(in.rest(), facts, after); status != DecodeStatus::Ok) {
    return status;
  }
  record.infoTags = std::move(facts.numbers);
  return DecodeStatus::Ok;
}

DecodeStatus decodeChat(const Packet& packet, PeerRecord& record) {
  if (!packet.is(Protocol::Ed2k, Opcode::ChatMessage)) return DecodeStatus::WrongPacket;
  ByteCursor in(packet.payload);
  if (!in.has(2)) return DecodeStatus::Truncated;
  const auto length = static_cast<std::size_t>(in.integer(2));
  if (!in.has(length)) return DecodeStatus::Truncated;
  const auto text = in.take(length);
  if (record.messages.size() >= PeerRecord::kMaxMessages) {
    ++record.droppedMessages;
  } else {
    record.messages.push_back(decodeText(text));
  }
  return DecodeStatus::Ok;
}

const JudgedPacket* findJudged(std::uint8_t protocol, std::uint8_t opcode) noexcept {
  const auto row = std::find_if(std::begin(kJudgedPackets), std::end(kJudgedPackets), [&](const JudgedPacket& p) {
    return static_cast<std::uint8_t>(p.protocol) == protocol && p.opcode == opcode;
  });
  return row == std::end(kJudgedPackets) ? nullptr : row;
}

}  // namespace quorvex::ed2k
