#include "gate/ban_store.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <system_error>

#include "posix/write_all.h"

namespace quorvex::ed2k::gate {

namespace {

// The first line of every ban file; a file without it is not one of ours.
constexpr std::string_view kFileHeader = "quorvex-ed2k-gate bans 1";
constexpr std::string_view kAddressKey = "address";
constexpr std::string_view kHashKey = "hash";
constexpr std::size_t kHashDigits = 32;
// Buckets of each table looked through for ended bans on each new ban: the table is swept
// whole before it has grown by half, so ended bans never make up more than about that.
constexpr std::size_t kSweepBuckets = 4;
// The file is written anew once it holds more lines than twice the bans running, plus this.
constexpr std::uint64_t kRewriteSlack = 4096;

std::int64_t unixSeconds(WallClock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

using Key = std::array<std::uint8_t, 16>;

std::optional<Key> parseAddress(std::string_view text) {
  char buffer[INET6_ADDRSTRLEN];
  if (text.empty() || text.size() >= sizeof buffer) return std::nullopt;
  text.copy(buffer, text.size());
  buffer[text.size()] = '\0';
  Key key{};
  in_addr v4{};
  if (inet_pton(AF_INET, buffer, &v4) == 1) {
    key[10] = key[11] = 0xFF;
    std::memcpy(key.data() + 12, &v4, 4);
    return key;
  }
  if (inet_pton(AF_INET6, buffer, key.data()) == 1) return key;
  return std::nullopt;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<Key> parseHash(std::string_view text) {
  if (text.size() != kHashDigits) return std::nullopt;
  Key key{};
  for (std::size_t i = 0; i < key.size(); ++i) {
    const int high = hexDigit(text[2 * i]);
    const int low = hexDigit(text[2 * i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    key[i] = static_cast<std::uint8_t>(high << 4 | low);
  }
  return key;
}

void appendAddress(std::string& out, const Key& key) {
  static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  char buffer[INET6_ADDRSTRLEN];
  const bool v4 = std::memcmp(key.data(), kMapped, sizeof kMapped) == 0;
  if (inet_ntop(v4 ? AF_INET : AF_INET6, key.data() + (v4 ? 12 : 0), buffer, sizeof buffer) != nullptr) out += buffer;
}

void appendHash(std::string& out, const Key& key) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (const std::uint8_t b : key) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
}

void appendLine(std::string& out, bool address, const Key& key, std::int64_t end) {
  out += address ? kAddressKey : kHashKey;
  out += ' ';
  if (address) {
    appendAddress(out, key);
  } else {
    appendHash(out, key);
  }
  out += ' ';
  out += std::to_string(end);
  out += '\n';
}

std::string systemError(std::string_view what, const std::filesystem::path& file) {
  return std::string(what) + " " + file.string() + ": " + std::strerror(errno);
}

// Splits off the next field of a line (fields are separated by blanks).
std::string_view nextField(std::string_view& line) {
  const std::size_t start = line.find_first_not_of(" \t\r");
  if (start == std::string_view::npos) {
    line = {};
    return {};
  }
  line.remove_prefix(start);
  const std::size_t end = std::min(line.find_first_of(" \t\r"), line.size());
  const std::string_view field = line.substr(0, end);
  line.remove_prefix(end);
  return field;
}

std::string readFile(const std::filesystem::path& file, std::string& text, bool& missing) {
  missing = false;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      missing = true;
      return {};
    }
    return systemError("cannot read the ban file", file);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return "cannot read the ban file " + file.string() + ": not a regular file";
  }
  text.clear();
  text.resize(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  for (;;) {
    if (done == text.size()) text.resize(text.size() + 4096);  // it grew since
    const ssize_t n = ::read(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      std::string why = systemError("cannot read the ban file", file);
      ::close(fd);
      return why;
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  text.resize(done);
  ::close(fd);
  return {};
}

// Writes `text` as the file: a temporary file beside it with the old file's mode, flushed to
// disk, renamed over it, and the folder flushed too.
std::string writeAtomically(const std::filesystem::path& file, std::string_view text) {
  std::filesystem::path temporary = file;
  temporary += ".tmp";
  struct stat st {};
  const mode_t mode = ::stat(file.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0600;
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return systemError("cannot write", temporary);
  if (::fchmod(fd, mode) != 0 || !writeAll(fd, text) || ::fsync(fd) != 0) {
    std::string why = systemError("cannot write", temporary);
    ::close(fd);
    ::unlink(temporary.c_str());
    return why;
  }
  if (::close(fd) != 0) {
    std::string why = systemError("cannot write", temporary);
    ::unlink(temporary.c_str());
    return why;
  }
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    std::string why = systemError("cannot rename onto", file);
    ::unlink(temporary.c_str());
    return why;
  }
  // The rename itself lasts only once the folder is on disk too.
  std::filesystem::path folder = file.parent_path();
  if (folder.empty()) folder = ".";
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

std::uint64_t mix(std::uint64_t x) noexcept {
  x += 0x9E3779B97F4A7C15ULL;
  x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
  x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
  return x ^ (x >> 31);
}

// Keys come from peers: the table's hash is seeded anew in each process.
const std::uint64_t kSeed = [] {
  std::random_device random;
  return (std::uint64_t{random()} << 32) ^ random();
}();

}  // namespace

std::size_t BanStore::KeyHash::operator()(const Key& key) const noexcept {
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  std::memcpy(&a, key.data(), 8);
  std::memcpy(&b, key.data() + 8, 8);
  return static_cast<std::size_t>(mix(a ^ kSeed) ^ mix(b + kSeed));
}

BanStore::~BanStore() { close(); }

bool BanStore::extend(Expiries& map, const Key& key, std::int64_t until) {
  auto [it, inserted] = map.try_emplace(key, until);
  if (inserted) return true;
  if (it->second >= until) return false;
  it->second = until;
  return true;
}

void BanStore::sweep(Expiries& map, std::size_t& cursor, std::size_t buckets, std::int64_t now) {
  const std::size_t count = map.bucket_count();
  if (map.empty() || count == 0) return;
  Key ended[16];
  std::size_t n = 0;
  for (std::size_t i = 0; i < buckets; ++i) {
    const std::size_t bucket = cursor++ % count;
    for (auto it = map.begin(bucket); it != map.end(bucket) && n < std::size(ended); ++it) {
      if (it->second <= now) ended[n++] = it->first;
    }
  }
  for (std::size_t i = 0; i < n; ++i) map.erase(ended[i]);
}

void BanStore::ban(std::string_view address, std::string_view hash, WallClock::time_point until) {
  const std::int64_t end = unixSeconds(until);
  const std::int64_t now = unixSeconds(WallClock::now());
  const std::optional<Key> a = parseAddress(address);
  const std::optional<Key> h = hash.empty() ? std::nullopt : parseHash(hash);
  std::string lines;
  bool addressExtended = false;
  {
    const std::unique_lock lock(mutex_);
    addressExtended = a && extend(addresses_, *a, end);
    if (addressExtended) appendLine(lines, true, *a, end);
    if (h && extend(hashes_, *h, end)) appendLine(lines, false, *h, end);
    sweep(addresses_, addressCursor_, kSweepBuckets, now);
    sweep(hashes_, hashCursor_, kSweepBuckets, now);
  }
  if (addressExtended && observer_.banned) observer_.banned(address, until);
  if (lines.empty()) return;
  {
    const std::lock_guard lock(fileMutex_);
    if (file_.empty() || closing_) return;
    waiting_ += lines;
  }
  fileWake_.notify_all();
}

bool BanStore::addressBanned(std::string_view address, WallClock::time_point now) const {
  const std::optional<Key> key = parseAddress(address);
  if (!key) return false;
  const std::shared_lock lock(mutex_);
  const auto it = addresses_.find(*key);
  return it != addresses_.end() && it->second > unixSeconds(now);
}

bool BanStore::hashBanned(std::string_view hash, WallClock::time_point now) const {
  const std::optional<Key> key = parseHash(hash);
  if (!key) return false;
  const std::shared_lock lock(mutex_);
  const auto it = hashes_.find(*key);
  return it != hashes_.end() && it->second > unixSeconds(now);
}

void BanStore::expire(WallClock::time_point now) {
  const std::int64_t t = unixSeconds(now);
  const std::unique_lock lock(mutex_);
  std::erase_if(addresses_, [t](const auto& entry) { return entry.second <= t; });
  std::erase_if(hashes_, [t](const auto& entry) { return entry.second <= t; });
}

void BanStore::observe(Observer observer) {
  observer_ = std::move(observer);
  if (!observer_.banned) return;
  const std::int64_t now = unixSeconds(WallClock::now());
  std::vector<std::pair<std::string, std::int64_t>> inForce;
  {
    const std::shared_lock lock(mutex_);
    for (const auto& [key, end] : addresses_) {
      if (end <= now) continue;
      std::string text;
      appendAddress(text, key);
      inForce.emplace_back(std::move(text), end);
    }
  }
  for (const auto& [address, end] : inForce) {
    observer_.banned(address, WallClock::time_point(std::chrono::seconds(end)));
  }
}

void BanStore::liftedAddress(const Key& key) const {
  if (!observer_.lifted) return;
  std::string text;
  appendAddress(text, key);
  observer_.lifted(text);
}

std::size_t BanStore::size() const {
  const std::shared_lock lock(mutex_);
  return addresses_.size() + hashes_.size();
}

// Reads the ban lines of `text` into the tables. Returns "" or why the text is no ban file or
// has a damaged line; `lines` counts the ban lines, `cut` tells of a last line cut short.
std::string BanStore::parse(std::string_view text, const std::filesystem::path& file, std::int64_t now,
                            Expiries& addresses, Expiries& hashes, std::uint64_t& lines, bool& cut) {
  lines = 0;
  cut = false;
  // Room for every line at once, rather than growing the tables step by step.
  const auto expected = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  addresses.reserve(expected / 2);
  hashes.reserve(expected / 2);
  const auto notOurs = [&](std::string_view why) {
    return file.string() + " is not a ban file (" + std::string(why) + "): the gate leaves it as it is; give " +
           "--ban-file a file of its own";
  };
  const std::size_t first = text.find('\n');
  if (text.empty()) return notOurs("it is empty");
  if (first == std::string_view::npos || text.substr(0, first) != kFileHeader) {
    return notOurs("its first line is not \"" + std::string(kFileHeader) + "\"");
  }
  std::size_t number = 1;
  std::size_t at = first + 1;
  while (at < text.size()) {
    ++number;
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) {
      // An append that did not finish: nothing after it was ever written. What it wrote is the
      // start of a line; anything else is damage.
      const std::string_view rest = text.substr(at);
      if (std::all_of(rest.begin(), rest.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == ':' || c == ' ';
          })) {
        cut = true;
        break;
      }
      end = text.size();
    }
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    const auto damaged = [&](std::string_view why) {
      return file.string() + ":" + std::to_string(number) + ": damaged ban file (" + std::string(why) +
             "); the gate does not start, so as not to write over the bans it could not read: mend the line or " +
             "move the file away";
    };
    const std::string_view kind = nextField(line);
    const std::string_view key = nextField(line);
    const std::string_view until = nextField(line);
    if (kind.empty() || key.empty() || until.empty() || !nextField(line).empty()) {
      return damaged("expected: kind key end");
    }
    std::int64_t value = 0;
    const auto [stop, ec] = std::from_chars(until.data(), until.data() + until.size(), value);
    if (ec != std::errc() || stop != until.data() + until.size()) return damaged("bad end time");
    if (kind == kAddressKey) {
      const std::optional<Key> k = parseAddress(key);
      if (!k) return damaged("bad address");
      if (value > now) extend(addresses, *k, value);
    } else if (kind == kHashKey) {
      const std::optional<Key> k = parseHash(key);
      if (!k) return damaged("bad user hash");
      if (value > now) extend(hashes, *k, value);
    } else {
      return damaged("unknown kind");
    }
    ++lines;
  }
  return {};
}

Failure BanStore::load(const std::filesystem::path& file, WallClock::time_point now, std::string* note) {
  std::string text;
  bool missing = false;
  if (std::string why = readFile(file, text, missing); !why.empty()) return why;
  if (missing) return {};
  Expiries addresses;
  Expiries hashes;
  std::uint64_t lines = 0;
  bool cut = false;
  const std::int64_t t = unixSeconds(now);
  if (std::string why = parse(text, file, t, addresses, hashes, lines, cut); !why.empty()) return why;
  text = {};
  if (cut && note != nullptr) {
    *note = file.string() + ": its last line was cut short (a save that was interrupted) and is left out";
  }
  {
    const std::unique_lock lock(mutex_);
    if (addresses_.empty()) {
      addresses_.swap(addresses);
    } else {
      for (const auto& [key, end] : addresses) extend(addresses_, key, end);
    }
    if (hashes_.empty()) {
      hashes_.swap(hashes);
    } else {
      for (const auto& [key, end] : hashes) extend(hashes_, key, end);
    }
    std::erase_if(addresses_, [t](const auto& entry) { return entry.second <= t; });
    std::erase_if(hashes_, [t](const auto& entry) { return entry.second <= t; });
  }
  const std::lock_guard lock(fileMutex_);
  fileLines_ = lines;
  rewriteNeeded_ = rewriteNeeded_ || cut;
  return {};
}

std::string BanStore::fileText(const Expiries& addresses, const Expiries& hashes, std::int64_t now, bool sorted) {
  std::string text(kFileHeader);
  text += '\n';
  text.reserve(text.size() + (addresses.size() + hashes.size()) * 56);
  const auto add = [&](bool address, const Expiries& map) {
    if (!sorted) {
      for (const auto& [key, end] : map) {
        if (end > now) appendLine(text, address, key, end);
      }
      return;
    }
    // Sorted, so that the same bans always give the same file.
    std::vector<std::pair<Key, std::int64_t>> rows(map.begin(), map.end());
    std::sort(rows.begin(), rows.end());
    for (const auto& [key, end] : rows) {
      if (end > now) appendLine(text, address, key, end);
    }
  };
  add(true, addresses);
  add(false, hashes);
  return text;
}

Failure BanStore::save(const std::filesystem::path& file, WallClock::time_point now) const {
  std::string text;
  {
    const std::shared_lock lock(mutex_);
    text = fileText(addresses_, hashes_, unixSeconds(now), true);
  }
  return writeAtomically(file, text);
}

void BanStore::keep(const std::filesystem::path& file, std::chrono::steady_clock::duration delay, Say say) {
  std::error_code ec;
  const bool exists = std::filesystem::exists(file, ec);
  const std::lock_guard lock(fileMutex_);
  if (keeper_.joinable()) return;
  file_ = file;
  delay_ = delay;
  say_ = std::move(say);
  closing_ = false;
  // A file that is not there yet gets its header with the first bans.
  if (!exists) rewriteNeeded_ = true;
  keeper_ = std::thread([this] { run(); });
}

Failure BanStore::close() {
  {
    const std::lock_guard lock(fileMutex_);
    if (!keeper_.joinable()) return closeError_;
    closing_ = true;
  }
  fileWake_.notify_all();
  keeper_.join();
  const std::lock_guard lock(fileMutex_);
  return closeError_;
}

BanStore::FileCounts BanStore::fileCounts() const {
  const std::lock_guard lock(fileMutex_);
  return fileCounts_;
}

// Appends the lines to the file as it is, flushed to disk. A write that fails halfway is cut
// back, so that the file ends with a whole line; when that fails too, the file is to be written
// anew.
std::string BanStore::append(std::string_view lines, bool& rewrite) {
  const int fd = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) {
    std::string why = systemError("cannot write the bans to", file_);
    if (errno == ENOENT) rewrite = true;
    return why;
  }
  struct stat st {};
  const bool sized = ::fstat(fd, &st) == 0;
  if (writeAll(fd, lines) && ::fdatasync(fd) == 0) {
    ::close(fd);
    return {};
  }
  std::string why = systemError("cannot write the bans to", file_);
  if (!sized || ::ftruncate(fd, st.st_size) != 0) rewrite = true;
  ::close(fd);
  return why;
}

// Writes the file anew from what it holds and the lines waiting, without the bans that ended
// or were extended later. A file that does not read as a ban file is not written over.
std::string BanStore::rewrite(std::string_view lines, std::uint64_t& written) {
  std::string text;
  bool missing = false;
  if (std::string why = readFile(file_, text, missing); !why.empty()) return why;
  if (missing) text = std::string(kFileHeader) + "\n";
  // A line the last append cut short would join the first waiting one: it ends here.
  if (!text.empty() && text.back() != '\n') text.resize(text.rfind('\n') + 1);
  text += lines;
  Expiries addresses;
  Expiries hashes;
  std::uint64_t count = 0;
  bool cut = false;
  const std::int64_t now = unixSeconds(WallClock::now());
  if (std::string why = parse(text, file_, now, addresses, hashes, count, cut); !why.empty()) return why;
  text = fileText(addresses, hashes, now, false);
  written = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n')) - 1;
  return writeAtomically(file_, text);
}

void BanStore::run() {
  std::unique_lock lock(fileMutex_);
  for (;;) {
    fileWake_.wait(lock, [this] { return closing_ || !waiting_.empty(); });
    // New bans come in bursts: they are gathered for a moment and written together.
    if (!closing_) fileWake_.wait_for(lock, delay_, [this] { return closing_; });
    if (waiting_.empty() && !rewriteNeeded_) {
      if (closing_) break;
      continue;
    }
    std::string lines = std::move(waiting_);
    waiting_.clear();
    const auto newLines = static_cast<std::uint64_t>(std::count(lines.begin(), lines.end(), '\n'));
    lock.unlock();
    const std::uint64_t live = size();
    lock.lock();
    bool rewriting = rewriteNeeded_ || fileLines_ + newLines > 2 * live + kRewriteSlack;
    lock.unlock();

    std::uint64_t written = 0;
    bool mustRewrite = false;
    const std::string why = rewriting ? rewrite(lines, written) : append(lines, mustRewrite);

    std::string tell;
    lock.lock();
    if (why.empty()) {
      if (rewriting) {
        rewriteNeeded_ = false;
        fileLines_ = written;
        ++fileCounts_.rewrites;
      } else {
        fileLines_ += newLines;
        ++fileCounts_.appends;
      }
      if (failing_) {
        failing_ = false;
        tell = "the bans are written to " + file_.string() + " again";
      }
    } else {
      ++fileCounts_.failures;
      rewriteNeeded_ = rewriteNeeded_ || mustRewrite;
      waiting_.insert(0, lines);
      if (!failing_) {
        failing_ = true;
        tell = why + "; the bans wait in memory and the gate tries again";
      }
      if (closing_) closeError_ = why;
    }
    if (!tell.empty() && say_) {
      lock.unlock();
      say_(tell);
      lock.lock();
    }
    if (closing_ && (waiting_.empty() || !why.empty())) break;
    // After a failure the next try waits its turn.
    if (!why.empty()) fileWake_.wait_for(lock, delay_, [this] { return closing_; });
  }
}

}  // namespace quorvex::ed2k::gate
