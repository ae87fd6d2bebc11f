// SPDX-FileCopyrightText: 2027 The Quorvex developers
// SPDX-License-Identifier: MIT
// Keeps a ban file up to date with a table, from a thread of its own so that no peer's ban waits
// for the disk. It appends the new bans to the file, gathered for a moment and written together;
// before each write, and once a second in any case, it reads what others appended since its last
// look and applies it to the table (bans, labels and lifts), so that a ban added or lifted by
// `quorvex-ed2k bans` takes effect within a second and no write of the keeper undoes it. Once the
// file holds more than twice the bans still running, it writes the file anew from the file itself,
// without the ended, lifted and repeated ones.
#ifndef QUORVEX_ED2K_GATE_BAN_KEEPER_H
#define QUORVEX_ED2K_GATE_BAN_KEEPER_H

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "gate/ban_journal.h"
#include "gate/ban_table.h"
#include "posix/worker.h"
#include "protocol/failure.h"

namespace quorvex::ed2k::gate {

class BanKeeper {
 public:
  using Say = std::function<void(const std::string&)>;

  explicit BanKeeper(BanTable& table) : table_(table) {}
  // Stops keeping the file (see close()).
  ~BanKeeper() { close(); }
  BanKeeper(const BanKeeper&) = delete;
  BanKeeper& operator=(const BanKeeper&) = delete;

  // What reading the file at start found: where it is and how many ban lines it holds, its
  // version, the lines a close kept beside it (`aside`, when there was such a file: written to the
  // ban file as the keeper's own, and the file removed then), and whether its last line was cut
  // short.
  void loaded(const JournalPlace& place, std::uint64_t lines, int version, std::optional<std::string> aside, bool cut);

  // From now on keeps `file` (read before, or missing) up to date: the lines given to append()
  // reach it within `delay`, and the changes others make to it reach the table within a second. A
  // failure to write is said through `say` once, and once more when the file is written again;
  // the bans wait meanwhile.
  void keep(const std::filesystem::path& file, std::chrono::steady_clock::duration delay, Say say);
  // Ban lines of the table's own, for the file (nothing while no file is kept).
  void append(const std::string& lines);

  // Writes the bans still waiting, then stops keeping the file. Returns "" or why they could not
  // be written. While another process holds the file's lock, it waits 5 s at most; then the bans
  // waiting go into FILE.unsaved beside it (said through `say`), which the next start reads after
  // the file and the next write adds to it.
  Failure close();

  // Statistics of the keeper's thread, for tests and the load run.
  struct Counts {
    std::uint64_t appends = 0;   // writes of new bans
    std::uint64_t rewrites = 0;  // times the file was written anew
    std::uint64_t failures = 0;  // writes that failed
    std::uint64_t absorbed = 0;  // reads of changes others made
  };
  Counts counts() const;

 private:
  void run();
  void look();
  Failure catchUp(LockedJournal& locked, std::string* inFlight);
  Failure writeFile(std::string& lines, bool& rewriting, std::uint64_t& written, bool& mustRewrite, bool& busy);
  // Whether waiting for a lock another process holds is to end: the close has waited long enough.
  bool givingUp() const;

  BanTable& table_;
  // Its lock holds everything below; the file's own state (place_, fileVersion_, lookFailing_)
  // is the thread's alone while it runs.
  Worker worker_;
  std::filesystem::path file_;
  std::chrono::steady_clock::duration delay_{};
  Say say_;
  std::string waiting_;          // lines of bans not yet in the file
  std::uint64_t fileLines_ = 0;  // ban lines in the file
  JournalPlace place_;           // the file as the keeper last saw it
  int fileVersion_ = 2;
  bool lookFailing_ = false;                         // the last look at others' changes failed and that was said
  bool rewriteNeeded_ = false;                       // the file cannot be appended to as it is
  std::chrono::steady_clock::time_point closeBy_{};  // the close waits for the lock until then
  bool asideRead_ = false;                           // the start took bans a close had kept beside the file
  bool failing_ = false;                             // the last write failed and that was said
  Failure closeError_;
  Counts counts_;
};

}  // namespace quorvex::ed2k::gate

#endif  // QUORVEX_ED2K_GATE_BAN_KEEPER_H
