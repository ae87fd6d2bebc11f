// SPDX-FileCopyrightText: 2027 The Quorvex developers
// SPDX-License-Identifier: MIT
// The bans in memory: peer addresses and user hashes refused until a moment in wall-clock time,
// each with the label that earned it. Expiry is kept as wall-clock seconds so that a ban read back
// after a restart ends when it would have ended without one.
//
// Bans is the plain table, for one thread (a file read whole, a file written anew). BanTable is
// the one the gate looks peers up in: every member may be called from any thread, looking a peer
// up takes a shared lock only, and it holds so many bans at most.
#ifndef QUORVEX_ED2K_GATE_BAN_TABLE_H
#define QUORVEX_ED2K_GATE_BAN_TABLE_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gate/peer_key.h"

namespace quorvex::ed2k::gate {

using WallClock = std::chrono::system_clock;

std::int64_t unixSeconds(WallClock::time_point t);
WallClock::time_point fromUnixSeconds(std::int64_t seconds);

// One running ban, as `quorvex-ed2k bans list` shows it.
struct BanEntry {
  bool address = true;     // else a user hash
  std::string key;         // the address as text, or the hash in 32 upper-case hex digits
  std::int64_t until = 0;  // Unix seconds
  std::string label;       // "" when none is known
};

// Told of address bans as they change, for a firewall that enforces them too: `banned` for each
// ban given or extended, by the gate or by another writer of its file (the address, and its new
// end), `lifted` for each one taken away before its end (lifted in the file, or dropped for room).
// Called on the thread that made the change (the file's thread for another writer's), outside the
// table's lock, so they must not wait. `banned` hears at once of the address bans already in
// force (those read from the ban file), unless `inForce` is given: it gets them all in one call.
struct BanObserver {
  std::function<void(const PeerKey& address, WallClock::time_point until)> banned;
  std::function<void(const PeerKey& address)> lifted;
  std::function<void(std::vector<std::pair<PeerKey, WallClock::time_point>> bans)> inForce;
};

// What one line of a ban file does.
struct BanChange {
  bool lift = false;
  bool address = true;
  PeerKey key{};
  std::int64_t until = 0;  // Unix seconds
  std::string_view label;
};

class Bans {
 public:
  // One word a ban, so that a table node takes no more than one without labels: the end within
  // 2^39 seconds (some 17,000 years), the label within 2^23 texts.
  struct Ban {
    std::int64_t until : 40 = 0;  // Unix seconds, 0 to kLatestEnd
    std::int64_t label : 24 = 0;  // into the labels; 0 is none
  };
  static_assert(sizeof(Ban) == 8);
  static constexpr std::int64_t kLatestEnd = (std::int64_t{1} << 39) - 1;
  static constexpr std::size_t kMostLabels = std::size_t{1} << 23;
  using Map = std::unordered_map<PeerKey, Ban, PeerKeyHash>;

  Map& of(bool address) noexcept { return address ? addresses_ : hashes_; }
  const Map& of(bool address) const noexcept { return address ? addresses_ : hashes_; }
  const std::string& label(const Ban& ban) const { return labels_[static_cast<std::size_t>(ban.label)]; }
  std::size_t size() const noexcept { return addresses_.size() + hashes_.size(); }
  void reserve(std::size_t each);

  // Adds a ban or extends one (taking its label); a shorter one leaves it as it is. Returns
  // whether the table changed.
  bool extend(bool address, const PeerKey& key, std::int64_t until, std::string_view label);
  // A line of a file: a lift, or a ban still running at `now`.
  void apply(const BanChange& change, std::int64_t now);
  void dropEnded(std::int64_t now);
  // Keeps the `most` bans furthest from their end.
  void trim(std::size_t most);

 private:
  std::uint32_t labelIndex(std::string_view text);

  Map addresses_;
  Map hashes_;
  std::vector<std::string> labels_{std::string()};
  std::unordered_map<std::string, std::uint32_t> labelIndexes_;
};

class BanTable {
 public:
  using Say = std::function<void(const std::string&)>;
  // The default of --max-bans.
  static constexpr std::size_t kDefaultMaxBans = 100'000;

  // Holds `maxBans` bans at most: a new one that finds the table full takes the place of the ban
  // closest to its end (or is itself left out, when it would end first). Dropped bans are said
  // through `say`, the first at once, then a count at most once a minute. Call it before adopt().
  void limit(std::size_t maxBans, Say say);
  std::size_t maxBans() const;

  // Call it before the table is shared.
  void observe(BanObserver observer);

  // What ban() took, for the file: the keys it added or extended.
  struct Taken {
    bool address = false;
    bool hash = false;
    std::int64_t until = 0;  // Unix seconds
  };
  // Bans the address and the user hash, each when given, until `until`, for `label`. A later ban of the
  // same key never shortens an earlier one. Each call also drops a few bans that have ended, so
  // that the table never grows with bans long over.
  Taken ban(const std::optional<PeerKey>& address, const std::optional<PeerKey>& hash, WallClock::time_point until,
            std::string_view label);

  // Another writer's changes, in order, under one hold of the lock; the observer is told after.
  // `lifted` gets the keys they lift.
  void apply(std::span<const BanChange> changes, std::vector<std::pair<bool, PeerKey>>& lifted);

  // Takes the bans read from a ban file, within the limit. Returns what was odd ("" or that the
  // file held more bans than the limit).
  std::string adopt(Bans read, std::int64_t now, std::string_view file);

  bool addressBanned(const PeerKey& address, WallClock::time_point now) const;
  bool hashBanned(const PeerKey& hash, WallClock::time_point now) const;
  // Drops every ban that ended before `now`.
  void expire(WallClock::time_point now);
  std::size_t size() const;
  // The bans running at `now`, addresses first, each kind in the order of its bytes.
  std::vector<BanEntry> entries(WallClock::time_point now) const;
  // Calls `f(const Bans&)` under the shared lock.
  template <typename F>
  void read(F f) const {
    const std::shared_lock lock(mutex_);
    f(bans_);
  }

 private:
  // Address bans given (their end) or taken away (0) under the lock, in order, for the observer.
  using Changes = std::vector<std::pair<PeerKey, std::int64_t>>;
  // The ends of the running bans of one kind, smallest on top, for the limit; entries whose ban
  // was extended, lifted or dropped since are skipped when they come up. Kept only while the
  // table holds half the limit or more.
  using Ends = std::vector<std::pair<std::int64_t, PeerKey>>;

  bool addLocked(bool address, const PeerKey& key, std::int64_t until, std::string_view label);
  bool makeRoom(bool address, const PeerKey& key, std::int64_t until);
  void pushEnd(bool address, const PeerKey& key, std::int64_t until);
  void rebuildEnds(bool full);
  void noteChange(bool address, const PeerKey& key, std::int64_t until);
  // The observer is set before the table is shared, so it is read without the lock.
  void tell(const Changes& changes) const;
  std::string droppedMessage();
  std::string keyText(bool address, const PeerKey& key) const;

  mutable std::shared_mutex mutex_;
  Bans bans_;
  std::size_t addressCursor_ = 0;  // the next buckets to look for ended bans in
  std::size_t hashCursor_ = 0;
  std::size_t maxBans_ = kDefaultMaxBans;
  Ends addressEnds_;
  Ends hashEnds_;
  bool endsKept_ = false;
  std::uint64_t dropped_ = 0;  // by the limit, not yet said
  std::string lastDropped_;
  std::chrono::steady_clock::time_point droppedSaid_{};
  bool droppedEver_ = false;
  Say limitSay_;
  BanObserver observer_;
  Changes untold_;
};

}  // namespace quorvex::ed2k::gate

#endif  // QUORVEX_ED2K_GATE_BAN_TABLE_H
