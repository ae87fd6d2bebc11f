// SPDX-FileCopyrightText: 2027 The Quorvex developers
// SPDX-License-Identifier: MIT
// The ban file: a journal of a header line, then one line per change as it was made,
//
//   quorvex-ed2k-gate bans 2
//   address 10.0.0.5 1900000000 Bad USERNAME
//   hash 0123456789ABCDEF0123456789ABCDEF 1900000000
//   lift address 10.0.0.5
//
// a later ban of the same key extending an earlier one (and taking its label), a lift ending it.
// A file of version 1 (bans without labels, no lifts) is read as well, and written anew as
// version 2 before anything is added to it.
//
// Here are its format, the locked reading and writing of it that the gate and `quorvex-ed2k bans`
// share (each change made under an exclusive lock of the file, flock, on the file its path names
// at that moment), and an operator's changes to it. Every writer refuses a ban file that is a
// symbolic link, and a file written anew is made beside it under a name of its own (O_EXCL),
// flushed to disk and renamed over it, so that a crash leaves either the old file or the new one,
// at worst with its last line cut short.
#ifndef QUORVEX_ED2K_GATE_BAN_JOURNAL_H
#define QUORVEX_ED2K_GATE_BAN_JOURNAL_H

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gate/ban_table.h"
#include "gate/peer_key.h"
#include "protocol/failure.h"

namespace quorvex::ed2k::gate {

// The first line of every ban file of this version; a file without it (or version 1's) is not
// one of ours.
inline constexpr std::string_view kJournalHeader = "quorvex-ed2k-gate bans 2";
// Where the bans that could not be written at a close wait for the next start, beside the file.
inline constexpr std::string_view kAsideSuffix = ".unsaved";

// The line of one ban, or of one lift.
void appendBanLine(std::string& out, bool address, const PeerKey& key, std::int64_t end, std::string_view label);
void appendLiftLine(std::string& out, bool address, const PeerKey& key);

// Reads the lines of `text` and hands each change on. With `header`, the text is a whole file and
// its first line gives `version`; else it is what was appended to a file of that version.
// Returns "" or why the text is no ban file or has a damaged line; `lines` counts the changes,
// `cut` tells of a last line cut short.
Failure parseJournal(std::string_view text, const std::filesystem::path& file, bool header, int& version,
                     const std::function<void(const BanChange&)>& onChange, std::uint64_t& lines, bool& cut);
// A whole file into `bans` (the bans running at `now`), then `more` (lines of this version) after
// it.
Failure readJournal(std::string_view text, const std::filesystem::path& file, std::int64_t now, Bans& bans,
                    std::uint64_t& lines, bool& cut, int* version = nullptr, std::string_view more = {});
// The bans running at `now` as a whole file; `sorted`, so that the same bans always give the
// same file.
std::string journalText(const Bans& bans, std::int64_t now, bool sorted);
// The lines of `lines` without those of the keys in `lifted`.
void dropLinesOf(std::string& lines, const std::vector<std::pair<bool, PeerKey>>& lifted);

// Where a ban file is: the file itself and how much of it a reader has taken.
struct JournalPlace {
  dev_t device = 0;
  ino_t inode = 0;
  std::uint64_t size = 0;  // bytes of it read or written
  bool operator==(const JournalPlace&) const = default;
};

// The ban file opened for a change and locked (flock, exclusive): the very file its path names
// once the lock is held, since another writer may have renamed a new one over it meanwhile.
class LockedJournal {
 public:
  LockedJournal() = default;
  ~LockedJournal();
  LockedJournal(const LockedJournal&) = delete;
  LockedJournal& operator=(const LockedJournal&) = delete;

  // "" or why not; `missing` tells of a file that is not there (and was not to be made). With
  // `giveUp`, a lock another process holds is waited for only until it answers true, and then
  // busy() is true.
  Failure open(const std::filesystem::path& file, bool create, bool& missing, const std::function<bool()>& giveUp = {});

  int fd() const noexcept { return fd_; }
  bool busy() const noexcept { return busy_; }
  JournalPlace place() const noexcept;
  // Whether the file ends with a whole line (or is empty).
  bool endsWithLine() const;

 private:
  int fd_ = -1;
  bool busy_ = false;
  struct stat st_ {};
};

// Everything of the open file `fd` from `offset` on (it may have grown past `size` since).
Failure readFrom(int fd, std::uint64_t offset, std::uint64_t size, std::string& text,
                 const std::filesystem::path& file);
// A whole file, not through a link; `missing` tells of one that is not there.
Failure readWhole(const std::filesystem::path& file, std::string& text, bool& missing, struct stat& st);
// Writes `text` as the file: a temporary file beside it with the old file's mode and owner,
// flushed to disk, renamed over it, and the folder flushed too.
Failure writeAtomically(const std::filesystem::path& file, std::string_view text);
// Appends ban lines to the file that waits beside the ban file for the next start (made with the
// header, when new).
Failure keepAside(const std::filesystem::path& aside, const std::string& lines);
// "WHAT FILE: the system's error".
Failure systemError(std::string_view what, const std::filesystem::path& file);

// An operator's changes to a ban file, whether or not a gate keeps it: `key` is an address or a
// user hash. Each returns "" or why the change was not made (a key that is neither, a file that
// cannot be read or written, or is no ban file); a missing file is made. liftInJournal sets
// `found` to whether a running ban of the key was there to lift (nothing is written when not).
Failure addToJournal(const std::filesystem::path& file, std::string_view key, WallClock::time_point until,
                     std::string_view label);
Failure liftInJournal(const std::filesystem::path& file, std::string_view key, bool& found);

}  // namespace quorvex::ed2k::gate

#endif  // QUORVEX_ED2K_GATE_BAN_JOURNAL_H
