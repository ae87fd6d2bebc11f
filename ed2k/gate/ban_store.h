// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The gate's bans: peer addresses and user hashes refused until a moment in wall-clock time,
// each with the label that earned it.
//
// Expiry is kept as wall-clock seconds so that a ban read back after a restart ends when it
// would have ended without one. Every member may be called from any thread; looking a peer up
// never waits for the file.
//
// The ban file is a journal: a header line, then one line per change as it was made,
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
// The gate and `quorvex-ed2k bans` may change one file at once: each change is made under an
// exclusive lock of the file (flock), on the file the path names at that moment. A thread of the
// store's own appends the new bans to it; before each write, and once a second in any case, it
// reads what others appended since its last look and applies it (bans, labels and lifts), so a
// ban added or lifted by the command takes effect within a second and no write of the store
// undoes it. Once the file holds more than twice the bans still running, the thread writes it
// anew from the file itself without the ended, lifted and repeated ones (a temporary file beside
// it, flushed to disk, renamed over it), so that a crash leaves either the old file or the new
// one, at worst with its last line cut short.
#ifndef QUORVEX_ED2K_GATE_BAN_STORE_H
#define QUORVEX_ED2K_GATE_BAN_STORE_H

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "gate/peer_key.h"
#include "protocol/failure.h"

namespace quorvex::ed2k::gate {

using WallClock = std::chrono::system_clock;

// One running ban, as `quorvex-ed2k bans list` shows it.
struct BanEntry {
  bool address = true;     // else a user hash
  std::string key;         // the address as text, or the hash in 32 upper-case hex digits
  std::int64_t until = 0;  // Unix seconds
  std::string label;       // "" when none is known
};

class BanStore {
 public:
  using Say = std::function<void(const std::string&)>;

  // The default of --max-bans.
  static constexpr std::size_t kDefaultMaxBans = 100'000;

  BanStore() = default;
  // Stops keeping the file (see close()).
  ~BanStore();
  BanStore(const BanStore&) = delete;
  BanStore& operator=(const BanStore&) = delete;

  // Holds `maxBans` bans at most: a new one that finds the table full takes the place of the ban
  // closest to its end (or is itself left out, when it would end first). Dropped bans are said
  // through `say`, the first at once, then a count at most once a minute. Call it before load().
  void limit(std::size_t maxBans, Say say);

  // Told of address bans as they change, for a firewall that enforces them too: `banned` for each
  // ban given or extended, by the store or by another writer of its file (the address, and its
  // new end), `lifted` for each one taken away before its end (lifted in the file, or dropped for
  // room). Called on the thread that made the change (the file's thread for another writer's),
  // outside the store's locks, so they must not wait. `banned` hears at once of the address bans
  // already in force (those read from the ban file). Call it before the store is shared.
  // With `inForce`, the bans already in force are handed to it instead, all in one call.
  struct Observer {
    std::function<void(std::string_view address, WallClock::time_point until)> banned;
    std::function<void(std::string_view address)> lifted;
    std::function<void(std::vector<std::pair<std::string, WallClock::time_point>> bans)> inForce;
  };
  void observe(Observer observer);

  // Bans the address (as text, e.g. "10.0.0.5", without a port) and, when not empty, the user
  // hash (32 hex digits, any case) until `until`, for `label`. A later ban of the same key never
  // shortens an earlier one. Text that is neither is ignored. Each call also drops a few bans
  // that have ended, so that the table never grows with bans long over.
  void ban(std::string_view address, std::string_view hash, WallClock::time_point until, std::string_view label = {});

  bool addressBanned(std::string_view address, WallClock::time_point now) const;
  bool hashBanned(std::string_view hash, WallClock::time_point now) const;

  // Drops every ban that ended before `now`.
  void expire(WallClock::time_point now);

  std::size_t size() const;

  // The bans running at `now`, addresses first, each kind in the order of its bytes.
  std::vector<BanEntry> entries(WallClock::time_point now) const;

  // Reads a ban file. Returns "" on success, or why the file was not taken: it cannot be read,
  // it is not a ban file, or a line of it is damaged. The store is then left as it was, and the
  // file must not be written over: it holds what could not be read. A missing file is no
  // error (the first run has none). A last line cut short (a save that was interrupted) is left
  // out and said in `note`, as is a file of more bans than the limit.
  Failure load(const std::filesystem::path& file, WallClock::time_point now, std::string* note = nullptr);

  // Writes the bans that have not ended as a ban file of their own: a temporary file beside
  // `file`, flushed to disk, then renamed over it. Returns "" on success or what failed.
  Failure save(const std::filesystem::path& file, WallClock::time_point now) const;

  // From now on keeps `file` (read with load() before, or missing) up to date: the bans given
  // after this call are appended within `delay`, and the changes others make to it are applied
  // within a second. A failure to write is said through `say` once, and once more when the file
  // is written again; the bans wait meanwhile.
  void keep(const std::filesystem::path& file, std::chrono::steady_clock::duration delay, Say say);

  // Writes the bans still waiting, then stops keeping the file. Returns "" or why they could
  // not be written. While another process holds the file's lock, it waits 5 s at most; then the
  // bans waiting go into FILE.unsaved beside it (said through `say`), which load() reads after the
  // file and the next write adds to it.
  Failure close();

  // An operator's changes to a ban file, whether or not a gate keeps it: `key` is an address or
  // a user hash. Each returns "" or why the change was not made (a key that is neither, a file
  // that cannot be read or written, or is no ban file); a missing file is made. liftInFile sets
  // `found` to whether a running ban of the key was there to lift (nothing is written when not).
  static Failure addToFile(const std::filesystem::path& file, std::string_view key, WallClock::time_point until,
                           std::string_view label);
  static Failure liftInFile(const std::filesystem::path& file, std::string_view key, bool& found);

  // Statistics of the file's thread, for tests and the load run.
  struct FileCounts {
    std::uint64_t appends = 0;   // writes of new bans
    std::uint64_t rewrites = 0;  // times the file was written anew
    std::uint64_t failures = 0;  // writes that failed
    std::uint64_t absorbed = 0;  // reads of changes others made
  };
  FileCounts fileCounts() const;

 private:
  using Key = PeerKey;
  struct KeyHash {
    std::size_t operator()(const Key& key) const noexcept;
  };
  // One word a ban, so that a table node takes no more than one without labels: the end within
  // 2^39 seconds (some 17,000 years), the label within 2^23 texts.
  struct Ban {
    std::int64_t until : 40 = 0;  // Unix seconds, 0 to kLatestEnd
    std::int64_t label : 24 = 0;  // into Table::labels; 0 is none
  };
  static_assert(sizeof(Ban) == 8);
  static constexpr std::int64_t kLatestEnd = (std::int64_t{1} << 39) - 1;
  static constexpr std::size_t kMostLabels = std::size_t{1} << 23;
  using Expiries = std::unordered_map<Key, Ban, KeyHash>;
  // The bans of both kinds and the labels they name, each label text kept once.
  struct Table {
    Expiries addresses;
    Expiries hashes;
    std::vector<std::string> labels{std::string()};
    std::unordered_map<std::string, std::uint32_t> labelIndex;
    Expiries& of(bool address) { return address ? addresses : hashes; }
    std::uint32_t label(std::string_view text);
    // Returns whether the table changed.
    bool extend(bool address, const Key& key, std::int64_t until, std::string_view label);
  };
  // What one journal line does, as parse() hands it on.
  struct Change {
    bool lift = false;
    bool address = true;
    Key key{};
    std::int64_t until = 0;
    std::string_view label;
  };
  using OnChange = std::function<void(const Change&)>;
  // Address bans given (their end) or taken away (0) under the lock, in order, for the observer.
  using Changes = std::vector<std::pair<std::string, std::int64_t>>;
  // The ends of the running bans of one kind, smallest on top, for the limit; entries whose ban
  // was extended, lifted or dropped since are skipped when they come up. Kept only while the
  // table holds half the limit or more.
  using Ends = std::vector<std::pair<std::int64_t, Key>>;
  struct FilePlace {
    dev_t device = 0;
    ino_t inode = 0;
    std::uint64_t size = 0;  // bytes of it read or written by the store
    bool operator==(const FilePlace&) const = default;
  };
  class LockedFile;

  static void sweep(Expiries& map, std::size_t& cursor, std::size_t buckets, std::int64_t now);
  static std::string parse(std::string_view text, const std::filesystem::path& file, bool header, int& version,
                           const OnChange& onChange, std::uint64_t& lines, bool& cut);
  static std::string parseFile(std::string_view text, const std::filesystem::path& file, std::int64_t now, Table& table,
                               std::uint64_t& lines, bool& cut, int* version = nullptr, std::string_view more = {});
  static std::string fileText(const Table& table, std::int64_t now, bool sorted);
  static void trim(Table& table, std::size_t most);
  static std::string changeFile(const std::filesystem::path& file, const std::string& line,
                                const std::optional<std::pair<bool, Key>>& lift, bool& found);
  void pushEnd(bool address, const Key& key, std::int64_t until);
  void noteChange(bool address, const Key& key, std::int64_t until);
  // The observer is set before the store is shared, so it is read without the lock.
  void tell(const Changes& changes) const;
  bool addLocked(bool address, const Key& key, std::int64_t until, std::string_view label);
  bool makeRoom(bool address, const Key& key, std::int64_t until);
  void rebuildEnds(bool full);
  std::string catchUp(LockedFile& locked, std::string* inFlight);
  void run();
  void look();
  std::string droppedMessage();
  std::string writeFile(std::string& lines, bool& rewriting, std::uint64_t& written, bool& mustRewrite, bool& busy);
  // Whether waiting for a lock another process holds is to end: the close has waited long enough.
  bool givingUp() const;

  mutable std::shared_mutex mutex_;
  Table table_;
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
  Observer observer_;
  Changes untold_;

  // The file's side.
  mutable std::mutex fileMutex_;
  std::condition_variable fileWake_;
  std::filesystem::path file_;
  std::chrono::steady_clock::duration delay_{};
  Say say_;
  std::string waiting_;          // lines of bans not yet in the file
  std::uint64_t fileLines_ = 0;  // ban lines in the file
  FilePlace place_;              // the file as the store last saw it
  int fileVersion_ = 2;
  bool lookFailing_ = false;    // the last look at others' changes failed and that was said
  bool rewriteNeeded_ = false;  // the file cannot be appended to as it is
  bool closing_ = false;
  std::chrono::steady_clock::time_point closeBy_{};  // the close waits for the lock until then
  bool asideRead_ = false;                           // load() took bans a close had kept beside the file
  bool failing_ = false;                             // the last write failed and that was said
  std::string closeError_;
  FileCounts fileCounts_;
  std::thread keeper_;
};

}  // namespace quorvex::ed2k::gate

#endif  // QUORVEX_ED2K_GATE_BAN_STORE_H
