#include "protocol/peer_record.h"

#include <array>
#include <utility>

#include "protocol/tags.h"

namespace quorvex::ed2k {

namespace {

std::uint64_t readLe(std::span<const std::uint8_t> bytes) noexcept {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) value |= static_cast<std::uint64_t>(bytes[i]) << (8 * i);
  return value;
}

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
  if (bytes.size() < 4) return DecodeStatus::Truncated;
  TagReader reader(bytes.subspan(4), static_cast<std::uint32_t>(readLe(bytes.first(4))));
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
  std::span<const std::uint8_t> body = packet.payload;
  if (packet.is(Protocol::Ed2k, Opcode::Hello)) {
    if (body.empty()) return DecodeStatus::Truncated;
    if (body[0] != 16) return DecodeStatus::BadHashSize;
    body = body.subspan(1);
  } else if (!packet.is(Protocol::Ed2k, Opcode::HelloAnswer)) {
    return DecodeStatus::WrongPacket;
  }
  // User hash, client id and port.
  if (body.size() < 16 + 4 + 2) return DecodeStatus::Truncated;
  const auto hash = body.first<16>();
  const auto clientId = static_cast<std::uint32_t>(readLe(body.subspan(16, 4)));
  const auto port = static_cast<std::uint16_t>(readLe(body.subspan(20, 2)));
  TagListFacts facts;
  std::span<const std::uint8_t> after;
  if (const DecodeStatus status = walkTags(body.subspan(22), facts, after); status != DecodeStatus::Ok) return status;
  // The server address and port close the packet; some clients append more, which is ignored.
  if (after.size() < 6) return DecodeStatus::Truncated;

  record.name = std::move(facts.name);
  record.hash = hexHash(hash);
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
  if (!packet.is(Protocol::Ed2k, Opcode::Hello) || packet.payload.size() < 16 + 4 + 2) return false;
  TagListFacts facts;
  std::span<const std::uint8_t> after;
  return walkTags(packet.payload.subspan(22), facts, after) == DecodeStatus::Ok && after.empty();
}

DecodeStatus decodeInfo(const Packet& packet, PeerRecord& record) {
  if (!packet.is(Protocol::Extended, ExtendedOpcode::Info) &&
      !packet.is(Protocol::Extended, ExtendedOpcode::InfoAnswer)) {
    return DecodeStatus::WrongPacket;
  }
  // Client version and protocol version bytes.
  if (packet.payload.size() < 2) return DecodeStatus::Truncated;
  TagListFacts facts;
  std::span<const std::uint8_t> after;
  if (const DecodeStatus status = walkTags(packet.payload.subspan(2), facts, after); status != DecodeStatus::Ok) {
    return status;
  }
  record.infoTags = std::move(facts.numbers);
  return DecodeStatus::Ok;
}

DecodeStatus decodeChat(const Packet& packet, PeerRecord& record) {
  if (!packet.is(Protocol::Ed2k, Opcode::ChatMessage)) return DecodeStatus::WrongPacket;
  if (packet.payload.size() < 2) return DecodeStatus::Truncated;
  const auto length = static_cast<std::size_t>(readLe(packet.payload.first(2)));
  if (packet.payload.size() - 2 < length) return DecodeStatus::Truncated;
  if (record.messages.size() >= PeerRecord::kMaxMessages) {
    ++record.droppedMessages;
  } else {
    record.messages.push_back(decodeText(packet.payload.subspan(2, length)));
  }
  return DecodeStatus::Ok;
}

std::u16string decodeText(std::span<const std::uint8_t> bytes) {
  std::u16string text;
  text.reserve(bytes.size());  // never more code units than bytes
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  auto continuation = [&](std::size_t at, std::uint8_t low = 0x80, std::uint8_t high = 0xBF) {
    return at < n && bytes[at] >= low && bytes[at] <= high;
  };
  while (i < n) {
    const std::uint8_t b = bytes[i];
    std::uint32_t cp = 0;
    std::size_t size = 0;
    // Well-formed sequences only: no overlong forms, no surrogates, nothing above U+10FFFF.
    if (b < 0x80) {
      cp = b;
      size = 1;
    } else if (b >= 0xC2 && b <= 0xDF && continuation(i + 1)) {
      cp = (b & 0x1Fu) << 6 | (bytes[i + 1] & 0x3Fu);
      size = 2;
    } else if (b >= 0xE0 && b <= 0xEF && continuation(i + 1, b == 0xE0 ? 0xA0 : 0x80, b == 0xED ? 0x9F : 0xBF) &&
               continuation(i + 2)) {
      cp = (b & 0x0Fu) << 12 | (bytes[i + 1] & 0x3Fu) << 6 | (bytes[i + 2] & 0x3Fu);
      size = 3;
    } else if (b >= 0xF0 && b <= 0xF4 && continuation(i + 1, b == 0xF0 ? 0x90 : 0x80, b == 0xF4 ? 0x8F : 0xBF) &&
               continuation(i + 2) && continuation(i + 3)) {
      cp = (b & 0x07u) << 18 | (bytes[i + 1] & 0x3Fu) << 12 | (bytes[i + 2] & 0x3Fu) << 6 | (bytes[i + 3] & 0x3Fu);
      size = 4;
    } else {
      // Not UTF-8: the byte is a Latin-1 character.
      text.push_back(static_cast<char16_t>(b));
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      text.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      text.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      text.push_back(static_cast<char16_t>(cp));
    }
    i += size;
  }
  return text;
}

namespace {

struct ClientName {
  std::uint8_t compatible;
  std::string_view name;
};

// Compatible-client numbers other than 0 that name a client of their own.
constexpr std::array kClients{
    ClientName{1, "cDonkey"},   ClientName{2, "xMule"},      ClientName{3, "aMule"},   ClientName{4, "Shareaza"},
    ClientName{6, "Hydranode"}, ClientName{10, "MLdonkey"},  ClientName{20, "lphant"}, ClientName{40, "Shareaza"},
    ClientName{68, "Shareaza"}, ClientName{152, "MLdonkey"},
};

constexpr std::uint8_t kLphant = 20;

}  // namespace

std::string versionFromExtended(std::uint32_t value) {
  const auto compatible = static_cast<std::uint8_t>(value >> 24);
  const unsigned major = (value >> 17) & 0x7F;
  const unsigned minor = (value >> 10) & 0x7F;
  const unsigned update = (value >> 7) & 0x07;
  if (compatible == 0) {
    // The letter runs from 'a' for update 0; update holds 3 bits, so it ends at 'h'.
    return "zKavo v" + std::to_string(major) + "." + std::to_string(minor) + static_cast<char>('a' + update);
  }
  std::string_view name = "zKavo Compat";
  for (const ClientName& client : kClients) {
    if (client.compatible == compatible) name = client.name;
  }
  std::string text(name);
  text += " v" + std::to_string(major) + ".";
  if (compatible == kLphant) {
    // lphant numbers its releases major.minor with two minor digits ("lphant v2.01").
    if (minor < 10) text += '0';
    text += std::to_string(minor);
    return text;
  }
  return text + std::to_string(minor) + "." + std::to_string(update);
}

std::string versionFromPlain(std::uint64_t value) { return "eDonkey v" + std::to_string(value); }

std::string hexHash(std::span<const std::uint8_t, 16> bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string hex(32, '0');
  for (std::size_t i = 0; i < 16; ++i) {
    hex[2 * i] = kDigits[bytes[i] >> 4];
    hex[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  return hex;
}

}  // namespace quorvex::ed2k
