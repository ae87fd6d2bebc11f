// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// What a host learns about a remote peer from the packets it judges, and the decoders that fill
// it in from whole packets (see framing.h).
//
//   hello         Ed2k 0x01: hash size (1, = 16) | user hash (16) | client id (4) | port (2) |
//                 tag list | server address (4) | server port (2)
//   hello answer  Ed2k 0x4C: the same without the hash-size byte
//   info, answer  Extended 0x01 / 0x02: client version (1) | protocol version (1) | tag list
//   chat          Ed2k 0x4E: length (2) | message
//
// All integers are little endian (byte_cursor.h reads them); texts are decoded as
// text_decoding.h says, version tags as client_names.h says.
#ifndef QUORVEX_ED2K_PROTOCOL_PEER_RECORD_H
#define QUORVEX_ED2K_PROTOCOL_PEER_RECORD_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/framing.h"
#include "protocol/user_hash.h"

namespace quorvex::ed2k {

struct PeerRecord {
  std::optional<std::u16string> name;   // the name tag; absent when the hello has none
  std::optional<UserHash> hash;         // the user hash, once a hello or login gave it
  std::u16string mod;                   // the mod-version tag, "" when the peer sends none
  std::string version;                  // the client version string (see versionFromExtended), or ""
  std::vector<std::int32_t> helloTags;  // numbered tags of the hello, in packet order
  // A hello may carry a tag twice: the values after the first, in packet order, so that a
  // judge sees each of them, not only the one a host keeps.
  std::vector<std::u16string> repeatedNames;
  std::vector<std::u16string> repeatedMods;
  std::vector<std::string> repeatedVersions;
  std::optional<std::vector<std::int32_t>> infoTags;  // numbered tags of the info packet, once one came
  std::vector<std::u16string> messages;               // chat messages, in order, at most kMaxMessages
  std::uint64_t droppedMessages = 0;                  // chat messages beyond kMaxMessages
  std::uint32_t clientId = 0;
  std::uint16_t port = 0;

  static constexpr std::size_t kMaxMessages = 256;
};

enum class DecodeStatus : std::uint8_t {
  Ok,
  WrongPacket,  // not a packet of the kind the decoder reads
  Truncated,    // the payload ends inside a field
  BadHashSize,  // a hello whose hash-size byte is not 16
  BadTag,       // a tag of a type no encoding knows
};

std::string_view describe(DecodeStatus status) noexcept;

// A hello or hello answer: sets name, hash, mod, version, helloTags, the repeated values,
// clientId and port. The
// record is changed only when the answer is Ok.
DecodeStatus decodeHello(const Packet& packet, PeerRecord& record);

// A client's login to an ed2k server. It shares opcode 0x01 with the hello but has no hash-size
// byte, and its tag list ends the packet (no server address follows): user hash (16) | client
// id (4) | port (2) | tag list. True when the packet has exactly that form.
bool isServerLogin(const Packet& packet);

// An extended info packet or its answer: sets infoTags; the tags of a later info packet replace
// those of an earlier one. The record is changed only when the answer is Ok.
DecodeStatus decodeInfo(const Packet& packet, PeerRecord& record);

// A chat message: appends it to messages (or counts it in droppedMessages once the list is full).
DecodeStatus decodeChat(const Packet& packet, PeerRecord& record);

// The packets a host judges, one row each: the stream decoder reads these and passes over every
// other packet (a long one of another kind included). A new kind of packet is a row here and its
// decoder above.
struct JudgedPacket {
  Protocol protocol;
  std::uint8_t opcode;
  std::string_view name;  // names the packet in fault texts and, for an introduction, in the line
  bool introduction;      // a hello: read once per connection, and it makes the peer's record a line
  DecodeStatus (*decode)(const Packet& packet, PeerRecord& record);
};

inline constexpr JudgedPacket kJudgedPackets[] = {
    // name, hash, mod, version, helloTags, clientId, port
    {Protocol::Ed2k, static_cast<std::uint8_t>(Opcode::Hello), "hello", true, decodeHello},
    {Protocol::Ed2k, static_cast<std::uint8_t>(Opcode::HelloAnswer), "hello-answer", true, decodeHello},
    // infoTags
    {Protocol::Extended, static_cast<std::uint8_t>(ExtendedOpcode::Info), "info", false, decodeInfo},
    {Protocol::Extended, static_cast<std::uint8_t>(ExtendedOpcode::InfoAnswer), "info-answer", false, decodeInfo},
    // messages, droppedMessages
    {Protocol::Ed2k, static_cast<std::uint8_t>(Opcode::ChatMessage), "chat message", false, decodeChat},
};

// The row for a packet's protocol byte and opcode; null for a packet no host judges.
const JudgedPacket* findJudged(std::uint8_t protocol, std::uint8_t opcode) noexcept;

}  // namespace quorvex::ed2k

#endif  // QUORVEX_ED2K_PROTOCOL_PEER_RECORD_H
