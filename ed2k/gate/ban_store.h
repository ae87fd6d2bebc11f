// The gate's bans: peer addresses and user hashes refused until a moment in wall-clock time.
//
// Expiry is kept as wall-clock seconds so that a ban read back after a restart ends when it
// would have ended without one. The store does no I/O of its own apart from load and save.
#ifndef QUORVEX_ED2K_GATE_BAN_STORE_H
#define QUORVEX_ED2K_GATE_BAN_STORE_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quorvex::ed2k::gate {

using WallClock = std::chrono::system_clock;

class BanStore {
 public:
  // Bans the address (as text, e.g. "10.0.0.5", without a port) and, when not empty, the user
  // hash (32 hex digits, any case) until `until`. A later ban of the same key never shortens an
  // earlier one.
  void ban(std::string_view address, std::string_view hash, WallClock::time_point until);

  bool addressBanned(std::string_view address, WallClock::time_point now) const;
  bool hashBanned(std::string_view hash, WallClock::time_point now) const;

  // Drops the bans that ended before `now`.
  void expire(WallClock::time_point now);

  std::size_t size() const noexcept { return addresses_.size() + hashes_.size(); }

  // Reads a ban file written by save(). Returns "" on success, or why the file was not taken
  // (it cannot be read or is damaged); the store is then left as it was: a damaged file is
  // never half read. A missing file is no error: the first run has none.
  std::string load(const std::filesystem::path& file, WallClock::time_point now);

  // Writes the bans that have not ended: a temporary file beside `file`, flushed to disk, then
  // renamed over it, so that a crash leaves either the old file or the new one. Returns "" on
  // success or what failed.
  std::string save(const std::filesystem::path& file, WallClock::time_point now) const;

 private:
  using Expiries = std::unordered_map<std::string, std::int64_t>;  // key -> end, Unix seconds
  static void extend(Expiries& map, std::string key, std::int64_t until);
  static bool active(const Expiries& map, const std::string& key, std::int64_t now);

  Expiries addresses_;
  Expiries hashes_;
};

// The hash as the store keys it: uppercase hex.
std::string normalizedHash(std::string_view hash);

}  // namespace quorvex::ed2k::gate

#endif  // QUORVEX_ED2K_GATE_BAN_STORE_H
