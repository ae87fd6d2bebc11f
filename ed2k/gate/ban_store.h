// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The gate's bans: the table in memory (ban_table.h), the ban file it is kept in (its format and
// locked reading and writing, ban_journal.h) and the thread that keeps the two in step
// (ban_keeper.h), together. Every member may be called from any thread; looking a peer up never
// waits for the file.
//
// The gate and `quorvex-ed2k bans` may change one file at once: each change is made under an
// exclusive lock of the file, and what another writer appends reaches the table within a second.
#ifndef QUORVEX_ED2K_GATE_BAN_STORE_H
#define QUORVEX_ED2K_GATE_BAN_STORE_H

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gate/ban_keeper.h"
#include "gate/ban_table.h"
#include "gate/peer_key.h"
#include "protocol/failure.h"

namespace quorvex::ed2k::gate {

class BanStore {
 public:
  using Say = BanTable::Say;
  static constexpr std::size_t kDefaultMaxBans = BanTable::kDefaultMaxBans;

  BanStore() = default;
  BanStore(const BanStore&) = delete;
  BanStore& operator=(const BanStore&) = delete;

  // See BanTable: call them before load(), and before the store is shared.
  void limit(std::size_t maxBans, Say say) { table_.limit(maxBans, std::move(say)); }
  void observe(BanObserver observer) { table_.observe(std::move(observer)); }

  // Bans the address and the user hash, each when given, until `until`, for `label`; what the table
  // takes goes to the file too, when one is kept.
  void ban(const std::optional<PeerKey>& address, const std::optional<PeerKey>& hash, WallClock::time_point until,
           std::string_view label = {});

  bool addressBanned(const PeerKey& address, WallClock::time_point now) const {
    return table_.addressBanned(address, now);
  }
  bool hashBanned(const PeerKey& hash, WallClock::time_point now) const { return table_.hashBanned(hash, now); }
  void expire(WallClock::time_point now) { table_.expire(now); }
  std::size_t size() const { return table_.size(); }
  std::vector<BanEntry> entries(WallClock::time_point now) const { return table_.entries(now); }

  // Reads a ban file. Returns "" on success, or why the file was not taken: it cannot be read,
  // it is not a ban file, or a line of it is damaged. The store is then left as it was, and the
  // file must not be written over: it holds what could not be read. A missing file is no
  // error (the first run has none). A last line cut short (a save that was interrupted) is left
  // out and said in `note`, as is a file of more bans than the limit.
  Failure load(const std::filesystem::path& file, WallClock::time_point now, std::string* note = nullptr);

  // Writes the bans that have not ended as a ban file of their own. Returns "" or what failed.
  Failure save(const std::filesystem::path& file, WallClock::time_point now) const;

  // See BanKeeper.
  void keep(const std::filesystem::path& file, std::chrono::steady_clock::duration delay, Say say) {
    keeper_.keep(file, delay, std::move(say));
  }
  Failure close() { return keeper_.close(); }
  BanKeeper::Counts fileCounts() const { return keeper_.counts(); }

  // See addToJournal() and liftInJournal().
  static Failure addToFile(const std::filesystem::path& file, std::string_view key, WallClock::time_point until,
                           std::string_view label) {
    return addToJournal(file, key, until, label);
  }
  static Failure liftInFile(const std::filesystem::path& file, std::string_view key, bool& found) {
    return liftInJournal(file, key, found);
  }

 private:
  BanTable table_;
  BanKeeper keeper_{table_};  // after the table: it stops before the table goes
};

}  // namespace quorvex::ed2k::gate

#endif  // QUORVEX_ED2K_GATE_BAN_STORE_H
