// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// What each followed connection delivered and how it ended, recorded alike from the capture
// reader's TCP follower and from libtins' stream follower: the tests and the fuzz target hold the
// two to the same records. libtins tells no differing copies; the copies a direction was sent
// (Copies) say where the follower must tell one and where it may.
#ifndef QUORVEX_ED2K_TESTS_FOLLOWER_RECORD_H
#define QUORVEX_ED2K_TESTS_FOLLOWER_RECORD_H

#include <tins/tcp_ip/stream_follower.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "capture/tcp_follower.h"

namespace quorvex::ed2k::test {

struct FollowedConnection {
  std::string bytes[2];                   // by the Side that sent them
  std::vector<std::uint64_t> differs[2];  // where each copy told as differing differs, by Side
  std::optional<TcpFollower::End> end;
  std::size_t endedAt = 0;   // segments fed when it ended, the one that ended it included
  std::size_t endOrder = 0;  // 1 for the first connection of the capture to end, and so on
  std::string misuse;        // what the follower did that it must not, if anything
};

// The Stream the capture reader's follower is given.
class Recorder final : public TcpFollower::Stream {
 public:
  Recorder(FollowedConnection& seen, const std::size_t& fed, std::size_t& ends) : seen_(seen), fed_(fed), ends_(ends) {}
  void data(Side side, std::span<const std::uint8_t> bytes) override {
    if (bytes.empty()) seen_.misuse = "empty data";
    if (seen_.end) seen_.misuse = "data after the end";
    seen_.bytes[static_cast<int>(side)].append(bytes.begin(), bytes.end());
  }
  void differs(Side side, std::uint64_t at) override {
    if (seen_.end) seen_.misuse = "a difference after the end";
    seen_.differs[static_cast<int>(side)].push_back(at);
  }
  void end(TcpFollower::End how) override {
    if (seen_.end) seen_.misuse = "ended twice";
    seen_.end = how;
    seen_.endedAt = fed_;
    seen_.endOrder = ++ends_;
  }

 private:
  FollowedConnection& seen_;
  const std::size_t& fed_;
  std::size_t& ends_;
};

// The copies of one direction's bytes that reached the follower while it followed the connection,
// each at its offset in the stream.
class Copies {
 public:
  void add(std::int64_t offset, std::string_view bytes) { copies_.push_back({offset, std::string(bytes)}); }

  // Whether two copies hold different bytes in one place: only then may a difference be told.
  bool disagree() const {
    std::map<std::int64_t, char> seen;
    for (const Copy& copy : copies_) {
      for (std::size_t i = 0; i < copy.bytes.size(); ++i) {
        const auto [at, fresh] = seen.emplace(copy.offset + static_cast<std::int64_t>(i), copy.bytes[i]);
        if (!fresh && at->second != copy.bytes[i]) return true;
      }
    }
    return false;
  }

  // Whether a copy of two bytes or more (a keep-alive probe has one) differs from a byte that was
  // delivered: then a difference must be told.
  bool differFrom(const std::string& delivered) const {
    for (const Copy& copy : copies_) {
      if (copy.bytes.size() < 2) continue;
      for (std::size_t i = 0; i < copy.bytes.size(); ++i) {
        const std::int64_t at = copy.offset + static_cast<std::int64_t>(i);
        if (at >= 0 && at < static_cast<std::int64_t>(delivered.size()) &&
            delivered[static_cast<std::size_t>(at)] != copy.bytes[i])
          return true;
      }
    }
    return false;
  }

 private:
  struct Copy {
    std::int64_t offset;
    std::string bytes;
  };
  std::vector<Copy> copies_;
};

// Records libtins' streams into `out` in the order they begin; its ends are named as the
// capture reader's follower names them.
class LibtinsRecord {
 public:
  LibtinsRecord(Tins::TCPIP::StreamFollower& follower, std::deque<FollowedConnection>& out, const std::size_t& fed)
      : fed_(fed) {
    using Tins::TCPIP::Stream;
    follower.new_stream_callback([this, &out](Stream& stream) {
      FollowedConnection& seen = out.emplace_back();
      open_[&stream] = &seen;
      stream.auto_cleanup_payloads(true);
      stream.client_data_callback(
          [&seen](Stream& s) { seen.bytes[0].append(s.client_payload().begin(), s.client_payload().end()); });
      stream.server_data_callback(
          [&seen](Stream& s) { seen.bytes[1].append(s.server_payload().begin(), s.server_payload().end()); });
      stream.stream_closed_callback([this](Stream& s) { ended(s, TcpFollower::End::Closed); });
    });
    follower.stream_termination_callback([this](Stream& stream, Tins::TCPIP::StreamFollower::TerminationReason reason) {
      ended(stream, reason == Tins::TCPIP::StreamFollower::TIMEOUT ? TcpFollower::End::Idle : TcpFollower::End::Held);
    });
  }

 private:
  // The first end counts: libtins may name a closed stream's end twice.
  void ended(const Tins::TCPIP::Stream& stream, TcpFollower::End how) {
    const auto found = open_.find(&stream);
    if (found == open_.end()) return;
    found->second->end = how;
    found->second->endedAt = fed_;
    found->second->endOrder = ++ends_;
    open_.erase(found);
  }

  const std::size_t& fed_;
  std::size_t ends_ = 0;
  std::map<const Tins::TCPIP::Stream*, FollowedConnection*> open_;
};

}  // namespace quorvex::ed2k::test

#endif  // QUORVEX_ED2K_TESTS_FOLLOWER_RECORD_H
