// The gate's bans: peer addresses and user hashes refused until a moment in wall-clock time.
//
// Expiry is kept as wall-clock seconds so that a ban read back after a restart ends when it
// would have ended without one. Every member may be called from any thread; looking a peer up
// never waits for the file.
//
// The ban file is a journal: a header line, then one line per ban as it was given,
//
//   quorvex-ed2k-gate bans 1
//   address 10.0.0.5 1900000000
//   hash 0123456789ABCDEF0123456789ABCDEF 1900000000
//
// a later line for the same key extending an earlier one. A thread of the store's own appends
// the new bans to it and, once it holds more than twice the bans still running, writes it anew
// without the ended and repeated ones (a temporary file beside it, flushed to disk, renamed over
// it), so that a crash leaves either the old file or the new one, at worst with its last line
// cut short.
#ifndef QUORVEX_ED2K_GATE_BAN_STORE_H
#define QUORVEX_ED2K_GATE_BAN_STORE_H

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "protocol/failure.h"

namespace quorvex::ed2k::gate {

using WallClock = std::chrono::system_clock;

class BanStore {
 public:
  using Say = std::function<void(const std::string&)>;

  BanStore() = default;
  // Stops keeping the file (see close()).
  ~BanStore();
  BanStore(const BanStore&) = delete;
  BanStore& operator=(const BanStore&) = delete;

  // Bans the address (as text, e.g. "10.0.0.5", without a port) and, when not empty, the user
  // hash (32 hex digits, any case) until `until`. A later ban of the same key never shortens an
  // earlier one. Text that is neither is ignored. Each call also drops a few bans that have
  // ended, so that the table never grows with bans long over.
  void ban(std::string_view address, std::string_view hash, WallClock::time_point until);

  bool addressBanned(std::string_view address, WallClock::time_point now) const;
  bool hashBanned(std::string_view hash, WallClock::time_point now) const;

  // Drops every ban that ended before `now`.
  void expire(WallClock::time_point now);

  std::size_t size() const;

  // Told of address bans as they change, for a firewall that enforces them too: `banned` for each
  // ban given or extended (the address as given, and its new end), `lifted` for each one taken
  // away before its end. Called on the thread that made the change, outside the store's locks,
  // so they must not wait. Set once, before the store is shared between threads; `banned` hears
  // at once of the address bans already in force (those read from the ban file).
  struct Observer {
    std::function<void(std::string_view address, WallClock::time_point until)> banned;
    std::function<void(std::string_view address)> lifted;
  };
  void observe(Observer observer);

  // Reads a ban file. Returns "" on success, or why the file was not taken: it cannot be read,
  // it is not a ban file, or a line of it is damaged. The store is then left as it was, and the
  // file must not be written over: it holds what could not be read. A missing file is no
  // error (the first run has none). A last line cut short (a save that was interrupted) is left
  // out and said in `note`.
  Failure load(const std::filesystem::path& file, WallClock::time_point now, std::string* note = nullptr);

  // Writes the bans that have not ended as a ban file of their own: a temporary file beside
  // `file`, flushed to disk, then renamed over it. Returns "" on success or what failed.
  Failure save(const std::filesystem::path& file, WallClock::time_point now) const;

  // From now on keeps `file` (read with load() before, or missing) up to date: the bans given
  // after this call are appended within `delay`. A failure to write is said through `say` once,
  // and once more when the file is written again; the bans wait meanwhile.
  void keep(const std::filesystem::path& file, std::chrono::steady_clock::duration delay, Say say);

  // Writes the bans still waiting, then stops keeping the file. Returns "" or why they could
  // not be written.
  Failure close();

  // Statistics of the file's thread, for tests and the load run.
  struct FileCounts {
    std::uint64_t appends = 0;   // writes of new bans
    std::uint64_t rewrites = 0;  // times the file was written anew
    std::uint64_t failures = 0;  // writes that failed
  };
  FileCounts fileCounts() const;

 private:
  using Key = std::array<std::uint8_t, 16>;  // an IPv6 address (IPv4 mapped), or the hash's bytes
  struct KeyHash {
    std::size_t operator()(const Key& key) const noexcept;
  };
  using Expiries = std::unordered_map<Key, std::int64_t, KeyHash>;  // key -> end, Unix seconds
  enum class Kind { Address, Hash };

  static bool extend(Expiries& map, const Key& key, std::int64_t until);
  static void sweep(Expiries& map, std::size_t& cursor, std::size_t buckets, std::int64_t now);
  static std::string parse(std::string_view text, const std::filesystem::path& file, std::int64_t now,
                           Expiries& addresses, Expiries& hashes, std::uint64_t& lines, bool& cut);
  static std::string fileText(const Expiries& addresses, const Expiries& hashes, std::int64_t now, bool sorted);
  // Tells the observer that the address ban of `key` was taken away before its end: whatever
  // lifts a ban, or drops one for room, calls it once the store's locks are released.
  void liftedAddress(const Key& key) const;
  void run();
  std::string append(std::string_view lines, bool& rewrite);
  std::string rewrite(std::string_view lines, std::uint64_t& written);

  mutable std::shared_mutex mutex_;
  Expiries addresses_;
  Expiries hashes_;
  std::size_t addressCursor_ = 0;  // the next buckets to look for ended bans in
  std::size_t hashCursor_ = 0;
  Observer observer_;

  // The file's side.
  mutable std::mutex fileMutex_;
  std::condition_variable fileWake_;
  std::filesystem::path file_;
  std::chrono::steady_clock::duration delay_{};
  Say say_;
  std::string waiting_;          // lines of bans not yet in the file
  std::uint64_t fileLines_ = 0;  // ban lines in the file
  bool rewriteNeeded_ = false;   // the file cannot be appended to as it is
  bool closing_ = false;
  bool failing_ = false;  // the last write failed and that was said
  std::string closeError_;
  FileCounts fileCounts_;
  std::thread keeper_;
};

}  // namespace quorvex::ed2k::gate

#endif  // QUORVEX_ED2K_GATE_BAN_STORE_H
