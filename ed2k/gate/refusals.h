// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// Repeated refusals of one address, said once with a count: an address that comes back a
// thousand times a second while it is banned (or over its connection limit, or sending the same
// bad first packet) makes a line when it starts and one per window after, each with how many
// refusals it stands for, so that the log grows with the number of peers, not with what one
// peer does. Refusals that judged a hello are not coalesced: each is a verdict of its own.
#ifndef QUORVEX_ED2K_GATE_REFUSALS_H
#define QUORVEX_ED2K_GATE_REFUSALS_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "gate/decision_log.h"
#include "gate/peer_key.h"

namespace quorvex::ed2k::gate {

class Refusals {
 public:
  using Clock = std::chrono::steady_clock;
  // Addresses followed at once at most; past that, refusals are logged each on its own.
  static constexpr std::size_t kMostFollowed = 100000;

  explicit Refusals(Clock::duration window) : window_(window) {}

  // True when this refusal (of `decision.peer`, with its action and reason) is to be logged
  // now: the first of its kind in a window. Otherwise it is counted for a later line.
  bool first(const Decision& decision, const PeerKey& address, Clock::time_point now);

  // The lines for the counts whose window has ended, or for every count (at the end); each
  // carries the last refused peer and `count`.
  std::vector<Decision> due(Clock::time_point now, bool all = false);

 private:
  struct Followed {
    Clock::time_point since;  // the window's start
    std::uint64_t count = 0;  // refusals since, beyond the one logged
    std::string peer;         // the last refused, "IP:port"
    Action action = Action::Refused;
    std::string_view reason;
  };
  // What is followed: refusals of one address with one action and reason.
  struct Kind {
    PeerKey address;
    Action action;
    std::string_view reason;  // one of reasons::
    bool operator==(const Kind&) const = default;
  };
  struct KindHash {
    std::size_t operator()(const Kind& kind) const noexcept;
  };
  const Clock::duration window_;
  std::mutex mutex_;
  std::unordered_map<Kind, Followed, KindHash> followed_;
};

}  // namespace quorvex::ed2k::gate

#endif  // QUORVEX_ED2K_GATE_REFUSALS_H
