// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "protocol/stream_decoder.h"

#include <algorithm>
#include <utility>

#include "protocol/iso_time.h"
#include "protocol/json_line.h"

namespace quorvex::ed2k {

std::string_view describe(StreamKind kind) noexcept {
  switch (kind) {
    case StreamKind::Empty:
      return "empty stream";
    case StreamKind::Ed2k:
      return "ed2k stream";
    case StreamKind::Server:
      return "ed2k server connection, not judged";
    case StreamKind::Obfuscated:
      return "obfuscated stream, not judged";
    case StreamKind::Compressed:
      return "compressed stream, not judged";
    case StreamKind::Other:
      return "not an ed2k stream";
  }
  return "unknown";
}

StreamDecoder::StreamDecoder(std::string client, std::string server, std::size_t maxPacket)
    : endpoints_{std::move(client), std::move(server)}, directions_{Direction(maxPacket), Direction(maxPacket)} {}

void StreamDecoder::problem(Side side, std::string reason) {
  directions_[index(side)].problems.push_back(endpoint(side) + " \u2192 " + endpoint(other(side)) + ": " +
                                              std::move(reason));
}

void StreamDecoder::data(Side side, std::span<const std::uint8_t> bytes, std::int64_t time) {
  Direction& d = directions_[index(side)];
  if (bytes.empty()) return;
  const std::size_t keep = std::min(bytes.size(), d.head.size() - d.headSize);
  std::copy_n(bytes.begin(), keep, d.head.begin() + static_cast<std::ptrdiff_t>(d.headSize));
  d.headSize += keep;
  if (d.state == State::Start) {
    const std::uint8_t first = bytes[0];
    if (first == static_cast<std::uint8_t>(Protocol::Ed2k) || first == static_cast<std::uint8_t>(Protocol::Extended)) {
      d.state = State::Ed2k;
    } else if (first == static_cast<std::uint8_t>(Protocol::Packed)) {
      d.state = State::Compressed;
    } else {
      d.state = State::Foreign;
    }
  }
  if (d.state != State::Ed2k) return;
  d.frames.feed(bytes);
  Packet packet;
  for (;;) {
    switch (d.frames.next(packet)) {
      case FrameStatus::NeedMore:
        return;
      case FrameStatus::Packet:
        handle(side, packet, time);
        continue;
      case FrameStatus::Malformed:
        problem(side, "packet length 0, no room for the opcode");
        break;
      case FrameStatus::TooLarge:
        // A long packet of a kind no host judges (a shared-files list, a server's search
        // results) is passed over; one that a host would judge is a fault.
        if (findJudged(d.frames.refusedProtocol(), d.frames.refusedOpcode()) == nullptr && d.frames.skipRefused()) {
          continue;
        }
        problem(side, "packet length " + std::to_string(d.frames.refusedLength()) + " above the limit");
        break;
      case FrameStatus::NotEd2k:
        problem(side, "no protocol byte where a packet starts");
        break;
    }
    d.state = State::Broken;
    return;
  }
}

void StreamDecoder::handle(Side side, const Packet& packet, std::int64_t time) {
  Direction& d = directions_[index(side)];
  // Nothing on a connection to a server is about a peer.
  if (serverConnection_) return;
  if (d.frames.packets() == 1 && isServerLogin(packet)) {
    serverConnection_ = true;
    return;
  }
  const JudgedPacket* kind = findJudged(packet.protocol, packet.opcode);
  if (kind == nullptr) return;  // a packet a host does not judge
  // A peer introduces itself once per connection; a repeated hello changes nothing.
  if (kind->introduction && d.introduction != nullptr) return;
  const DecodeStatus status = kind->decode(packet, d.record);
  if (status != DecodeStatus::Ok) {
    problem(side, std::string(kind->name) + ": " + std::string(describe(status)));
  } else if (kind->introduction) {
    d.introduction = kind;
    d.helloTime = time;
  }
}

bool StreamDecoder::looksBinary(const Direction& d) const noexcept {
  if (d.headSize == 0) return false;
  // TLS records start with a content type of 20 to 23 and major version 3.
  if (d.headSize >= 2 && d.head[0] >= 0x14 && d.head[0] <= 0x17 && d.head[1] == 0x03) return false;
  // Text protocols send printable characters and line breaks only.
  for (std::size_t i = 0; i < d.headSize; ++i) {
    const std::uint8_t c = d.head[i];
    const bool text = (c >= 0x20 && c < 0x7F) || c == '\r' || c == '\n' || c == '\t';
    if (!text) return true;
  }
  return false;
}

StreamKind StreamDecoder::finish(std::string& out, std::vector<std::string>& problems, std::string_view id, End end) {
  StreamKind kind = StreamKind::Empty;
  for (const Side side : {Side::Client, Side::Server}) {
    Direction& d = directions_[index(side)];
    if (end == End::Closed && d.state == State::Ed2k && d.frames.buffered() != 0 && !serverConnection_) {
      problem(side, "truncated packet at the end of the stream (" + std::to_string(d.frames.buffered()) + " bytes)");
    }
    if (d.introduction != nullptr) {
      const std::string time = isoTime(d.helloTime);
      appendJsonLine(out, d.record, LineContext{endpoint(side), time, d.introduction->name, id});
    }
  }
  const Direction& client = directions_[index(Side::Client)];
  const Direction& server = directions_[index(Side::Server)];
  auto any = [&](State state) { return client.state == state || server.state == state; };
  if (serverConnection_) {
    kind = StreamKind::Server;
  } else if (any(State::Ed2k) || any(State::Broken)) {
    kind = StreamKind::Ed2k;
  } else if (any(State::Compressed)) {
    kind = StreamKind::Compressed;
  } else if (client.state == State::Foreign || server.state == State::Foreign) {
    // The opener's first bytes tell; a stream only the other side spoke on goes by those.
    const Direction& first = client.state == State::Foreign ? client : server;
    kind = looksBinary(first) ? StreamKind::Obfuscated : StreamKind::Other;
  }
  for (Direction& d : directions_) {
    for (std::string& text : d.problems) problems.push_back(std::move(text));
    d.problems.clear();
  }
  return kind;
}

}  // namespace quorvex::ed2k
