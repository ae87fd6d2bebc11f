// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "gate/refusals.h"

namespace quorvex::ed2k::gate {

// Folds repeated refusals into counted lines. first() starts following a kind (address, action and
// reason) and from then on only counts it; due() turns the counts into decisions and forgets the
// quiet kinds. first() never looks at the window, so due() has to be called regularly or the
// counts stay unreported. Both work on followed_ under mutex_.
std::size_t Refusals::KindHash::operator()(const Kind& kind) const noexcept {
  return PeerKeyHash()(kind.address) ^
         (std::hash<std::string_view>()(kind.reason) * 31 + static_cast<std::size_t>(kind.action));
}

bool Refusals::first(const Decision& decision, const PeerKey& address, Clock::time_point now) {
  Kind key{address, decision.action, decision.reason};
  const std::lock_guard lock(mutex_);
  const auto it = followed_.find(key);
  if (it == followed_.end()) {
    // With the table full, a new kind is reported each time rather than counted, which bounds the
    // memory.
    if (followed_.size() >= kMostFollowed) return true;
    // The count starts at 0 because the caller logs this refusal itself: 1001 refusals in one
    // window make that line and a later one with count 1000.
    followed_.emplace(key, Followed{now, 0, decision.peer, decision.action, decision.reason});
    return true;
  }
  ++it->second.count;
  it->second.peer = decision.peer;
  return false;
}

std::vector<Decision> Refusals::due(Clock::time_point now, bool all) {
  std::vector<Decision> out;
  const std::lock_guard lock(mutex_);
  for (auto it = followed_.begin(); it != followed_.end();) {
    Followed& f = it->second;
    if (!all && now - f.since < window_) {
      ++it;
      continue;
    }
    if (f.count == 0) {  // quiet for a whole window: no longer followed
      it = followed_.erase(it);
      continue;
    }
    Decision d;
    // Windows run on the steady clock, but the line carries wall-clock time.
    d.time = std::chrono::system_clock::now();
    d.peer = f.peer;
    d.action = f.action;
    d.reason = f.reason;
    d.count = f.count;
    out.push_back(std::move(d));
    // Still coming: the next window counts on.
    f.since = now;
    f.count = 0;
    if (all) {
      it = followed_.erase(it);
    } else {
      ++it;
    }
  }
  return out;
}

}  // namespace quorvex::ed2k::gate
