// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "gate/ban_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <random>
#include <system_error>
#include <tuple>

#include "posix/write_all.h"

namespace quorvex::ed2k::gate {

namespace {

// The first line of every ban file; a file without it is not one of ours. Version 1 had no
// labels and no lifts.
constexpr std::string_view kFileHeader = "quorvex-ed2k-gate bans 2";
constexpr std::string_view kFileHeader1 = "quorvex-ed2k-gate bans 1";
constexpr std::string_view kAddressKey = "address";
constexpr std::string_view kHashKey = "hash";
constexpr std::string_view kLiftKey = "lift";
// Buckets of each table looked through for ended bans on each new ban: the table is swept
// whole before it has grown by half, so ended bans never make up more than about that.
constexpr std::size_t kSweepBuckets = 4;
// The file is written anew once it holds more lines than twice the bans running, plus this.
constexpr std::uint64_t kRewriteSlack = 4096;
// The ends of the limit are built anew once this many more than the bans are kept.
constexpr std::size_t kEndsSlack = 1024;
// Others' changes to the file are looked for this often.
constexpr auto kLookEvery = std::chrono::seconds(1);
// Bans the limit dropped are said at most this often, with their count.
constexpr auto kDroppedEvery = std::chrono::seconds(60);
// A file renamed over the ban file while it is opened is opened again, this many times at most.
constexpr int kOpenTries = 100;
// A lock another process holds is asked for again this often, while waiting may end.
constexpr auto kLockRetry = std::chrono::milliseconds(10);
// Others' changes are applied to the table this many at a time, each portion under its lock.
constexpr std::size_t kApplyChunk = 4096;
// Once the store is told to close, it waits this long at most for a lock another process holds.
constexpr auto kCloseLockWait = std::chrono::seconds(5);
// Where the bans that could not be written at the close wait for the next start, beside the file.
constexpr std::string_view kAsideSuffix = ".unsaved";

std::int64_t unixSeconds(WallClock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

WallClock::time_point fromUnixSeconds(std::int64_t seconds) {
  return WallClock::time_point(std::chrono::seconds(seconds));
}

std::string keyText(bool address, const PeerKey& key) {
  std::string out;
  if (address) {
    appendAddressText(out, key);
  } else {
    appendHashText(out, key);
  }
  return out;
}

// A label on a line of its own: no line break or other control character in it, no blank at its
// end (the reader drops those).
std::string lineLabel(std::string_view label) {
  std::string out;
  for (const char c : label) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c;
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

void appendLine(std::string& out, bool address, const PeerKey& key, std::int64_t end, std::string_view label) {
  out += address ? kAddressKey : kHashKey;
  out += ' ';
  out += keyText(address, key);
  out += ' ';
  out += std::to_string(end);
  if (const std::string text = lineLabel(label); !text.empty()) {
    out += ' ';
    out += text;
  }
  out += '\n';
}

void appendLift(std::string& out, bool address, const PeerKey& key) {
  out += kLiftKey;
  out += ' ';
  out += address ? kAddressKey : kHashKey;
  out += ' ';
  out += keyText(address, key);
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

std::string_view trimmed(std::string_view text) {
  const std::size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Everything from `offset` to the end of the file.
std::string readFrom(int fd, std::uint64_t offset, std::uint64_t size, std::string& text,
                     const std::filesystem::path& file) {
  text.clear();
  text.resize(size > offset ? static_cast<std::size_t>(size - offset) : 0);
  std::size_t done = 0;
  for (;;) {
    if (done == text.size()) text.resize(text.size() + 4096);  // it grew since
    const ssize_t n = ::pread(fd, text.data() + done, text.size() - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return systemError("cannot read the ban file", file);
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  text.resize(done);
  return {};
}

// A ban file that is a symbolic link is refused: whoever may write to its folder (under the
// unit, the gate's own user) could point it at any file, and root's next change would land there.
std::string linkRefused(const std::filesystem::path& file) {
  return "cannot use the ban file " + file.string() + ": it is a symbolic link (give the file's own path)";
}

std::string readFile(const std::filesystem::path& file, std::string& text, bool& missing, struct stat& st) {
  missing = false;
  // Not following a link, and not waiting for the writer of a FIFO put in its place.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) {
      missing = true;
      return {};
    }
    if (errno == ELOOP) return linkRefused(file);
    return systemError("cannot read the ban file", file);
  }
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return "cannot read the ban file " + file.string() + ": not a regular file";
  }
  std::string why = readFrom(fd, 0, static_cast<std::uint64_t>(st.st_size), text, file);
  ::close(fd);
  return why;
}

// A name for a temporary file that nobody can have made ready beforehand.
std::string temporaryName(const std::string& name) {
  thread_local std::mt19937_64 random(std::random_device{}());
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out = name + ".tmp-";
  for (std::uint64_t bits = random(), i = 0; i < 10; ++i, bits /= 36) out += kDigits[bits % 36];
  return out;
}

// Writes `text` as the file: a temporary file beside it with the old file's mode and owner,
// flushed to disk, renamed over it, and the folder flushed too. Everything happens in the folder
// as it was opened once (the folder itself may be a link, as the unit's state folder is), under a
// name made here with O_EXCL, never through a link: root changing a file of the gate's user, in
// a folder that user may write to, writes only the file it makes and hands it to that user.
std::string writeAtomically(const std::filesystem::path& file, std::string_view text) {
  std::filesystem::path folder = file.parent_path();
  if (folder.empty()) folder = ".";
  const std::string name = file.filename().string();
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return systemError("cannot write", file);
  struct stat st {};
  const bool old = ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
  if (old && S_ISLNK(st.st_mode)) {
    ::close(dir);
    return linkRefused(file);
  }
  if (old && !S_ISREG(st.st_mode)) {
    ::close(dir);
    return "cannot write " + file.string() + ": not a regular file";
  }
  const mode_t mode = old ? (st.st_mode & 07777) : 0600;
  std::string temporary;
  int fd = -1;
  for (int tries = 0; tries < 16 && fd < 0; ++tries) {
    temporary = temporaryName(name);
    fd = ::openat(dir, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  const std::filesystem::path shown = folder / temporary;
  if (fd < 0) {
    std::string why = systemError("cannot write", shown);
    ::close(dir);
    return why;
  }
  const auto failed = [&](std::string why) {
    ::unlinkat(dir, temporary.c_str(), 0);
    ::close(dir);
    return why;
  };
  // Root changing the gate's file leaves it the gate's; anyone else cannot, and need not.
  if (old && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
    [[maybe_unused]] const int ignored = ::fchown(fd, st.st_uid, st.st_gid);
  }
  if (::fchmod(fd, mode) != 0 || !writeAll(fd, text) || ::fsync(fd) != 0) {
    std::string why = systemError("cannot write", shown);
    ::close(fd);
    return failed(std::move(why));
  }
  if (::close(fd) != 0) return failed(systemError("cannot write", shown));
  if (::renameat(dir, temporary.c_str(), dir, name.c_str()) != 0)
    return failed(systemError("cannot rename onto", file));
  // The rename itself lasts only once the folder is on disk too.
  ::fsync(dir);
  ::close(dir);
  return {};
}

// Appends the ban lines `lines` to the file that waits beside the ban file for the next start
// (made with the header, when new). Returns "" or what failed.
std::string keepAside(const std::filesystem::path& aside, const std::string& lines) {
  const int fd = ::open(aside.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno == ELOOP ? linkRefused(aside) : systemError("cannot write", aside);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return "cannot write " + aside.string() + ": not a regular file";
  }
  const std::string text = st.st_size == 0 ? std::string(kFileHeader) + "\n" + lines : lines;
  if (!writeAll(fd, text) || ::fsync(fd) != 0) {
    std::string why = systemError("cannot write", aside);
    ::close(fd);
    return why;
  }
  if (::close(fd) != 0) return systemError("cannot write", aside);
  return {};
}

// The lines of `lines` without those of the keys in `lifted`.
void dropLinesOf(std::string& lines, const std::vector<std::pair<bool, PeerKey>>& lifted) {
  if (lifted.empty() || lines.empty()) return;
  std::string kept;
  std::string_view rest(lines);
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size() - 1);
    const std::string_view line = rest.substr(0, end + 1);
    rest.remove_prefix(end + 1);
    std::string_view fields = line;
    const bool address = nextField(fields) == kAddressKey;
    const std::string_view key = nextField(fields);
    const std::optional<PeerKey> k = address ? addressKey(key) : hashKey(key);
    const bool gone = k && std::any_of(lifted.begin(), lifted.end(),
                                       [&](const auto& l) { return l.first == address && l.second == *k; });
    if (!gone) kept += line;
  }
  lines = std::move(kept);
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

bool laterEnd(const std::pair<std::int64_t, PeerKey>& a, const std::pair<std::int64_t, PeerKey>& b) {
  return a.first > b.first;
}

}  // namespace

// The ban file opened for a change and locked (flock, exclusive): the very file its path names
// once the lock is held, since another writer may have renamed a new one over it meanwhile.
class BanStore::LockedFile {
 public:
  LockedFile() = default;
  ~LockedFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  LockedFile(const LockedFile&) = delete;
  LockedFile& operator=(const LockedFile&) = delete;

  // "" or why not; `missing` tells of a file that is not there (and was not to be made). With
  // `giveUp`, a lock another process holds is waited for only until it answers true, and then
  // busy() is true.
  std::string open(const std::filesystem::path& file, bool create, bool& missing,
                   const std::function<bool()>& giveUp = {}) {
    missing = false;
    busy_ = false;
    for (int tries = 0; tries < kOpenTries; ++tries) {
      fd_ = ::open(file.c_str(), O_RDWR | O_APPEND | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600);
      if (fd_ < 0) {
        if (errno == ENOENT && !create) {
          missing = true;
          return {};
        }
        if (errno == ELOOP) return linkRefused(file);
        return systemError(create ? "cannot write the bans to" : "cannot open the ban file", file);
      }
      int locked = 0;
      while ((locked = ::flock(fd_, giveUp ? LOCK_EX | LOCK_NB : LOCK_EX)) != 0) {
        if (errno == EINTR) continue;
        if (errno != EWOULDBLOCK || !giveUp) break;
        if (giveUp()) {
          busy_ = true;
          return "the ban file " + file.string() + " is locked by another process";
        }
        std::this_thread::sleep_for(kLockRetry);
      }
      if (locked != 0) return systemError("cannot lock the ban file", file);
      struct stat named {};
      if (::fstat(fd_, &st_) != 0) return systemError("cannot read the ban file", file);
      if (!S_ISREG(st_.st_mode)) return "cannot read the ban file " + file.string() + ": not a regular file";
      if (::lstat(file.c_str(), &named) == 0 && named.st_dev == st_.st_dev && named.st_ino == st_.st_ino) return {};
      ::close(fd_);
      fd_ = -1;
    }
    return "cannot lock the ban file " + file.string() + ": it is replaced all the time";
  }

  int fd() const { return fd_; }
  bool busy() const { return busy_; }
  FilePlace place() const { return {st_.st_dev, st_.st_ino, static_cast<std::uint64_t>(st_.st_size)}; }
  // Whether the file ends with a whole line (or is empty).
  bool endsWithLine() const {
    if (st_.st_size == 0) return true;
    char last = 0;
    return ::pread(fd_, &last, 1, st_.st_size - 1) == 1 && last == '\n';
  }

 private:
  int fd_ = -1;
  bool busy_ = false;
  struct stat st_ {};
};

std::size_t BanStore::KeyHash::operator()(const Key& key) const noexcept {
  std::uint64_t a = 0;
  std::uint64_t b = 0;
  std::memcpy(&a, key.data(), 8);
  std::memcpy(&b, key.data() + 8, 8);
  return static_cast<std::size_t>(mix(a ^ kSeed) ^ mix(b + kSeed));
}

std::uint32_t BanStore::Table::label(std::string_view text) {
  if (text.empty()) return 0;
  if (labels.size() >= kMostLabels) {  // as many as a ban can name: the next are known as none
    const auto known = labelIndex.find(std::string(text));
    return known == labelIndex.end() ? 0 : known->second;
  }
  const auto [it, inserted] = labelIndex.try_emplace(std::string(text), static_cast<std::uint32_t>(labels.size()));
  if (inserted) labels.emplace_back(text);
  return it->second;
}

bool BanStore::Table::extend(bool address, const Key& key, std::int64_t until, std::string_view text) {
  auto [it, inserted] = of(address).try_emplace(key, Ban{until, 0});
  if (!inserted && it->second.until >= until) return false;
  it->second.until = until;
  if (const std::uint32_t l = label(text); l != 0 || inserted) it->second.label = l;
  return true;
}

BanStore::~BanStore() { close(); }

void BanStore::limit(std::size_t maxBans, Say say) {
  const std::unique_lock lock(mutex_);
  maxBans_ = std::max<std::size_t>(maxBans, 1);
  limitSay_ = std::move(say);
}

void BanStore::observe(Observer observer) {
  Changes inForce;
  {
    const std::unique_lock lock(mutex_);
    observer_ = std::move(observer);
    if (!observer_.banned && !observer_.inForce) return;
    const std::int64_t now = unixSeconds(WallClock::now());
    for (const auto& [key, ban] : table_.addresses) {
      if (ban.until > now) inForce.emplace_back(keyText(true, key), ban.until);
    }
  }
  if (!observer_.inForce) {
    tell(inForce);
    return;
  }
  std::vector<std::pair<std::string, WallClock::time_point>> bans;
  bans.reserve(inForce.size());
  for (auto& [address, until] : inForce) bans.emplace_back(std::move(address), fromUnixSeconds(until));
  inForce = {};
  observer_.inForce(std::move(bans));
}

// Under the lock: an address ban given (`until`) or taken away (0), for the observer.
void BanStore::noteChange(bool address, const Key& key, std::int64_t until) {
  if (address && (observer_.banned || observer_.lifted)) untold_.emplace_back(keyText(true, key), until);
}

// Outside the locks: what noteChange() gathered, in the order it happened.
void BanStore::tell(const Changes& changes) const {
  for (const auto& [address, until] : changes) {
    if (until == 0 && observer_.lifted) observer_.lifted(address);
    if (until != 0 && observer_.banned) observer_.banned(address, fromUnixSeconds(until));
  }
}

void BanStore::sweep(Expiries& map, std::size_t& cursor, std::size_t buckets, std::int64_t now) {
  const std::size_t count = map.bucket_count();
  if (map.empty() || count == 0) return;
  Key ended[16];
  std::size_t n = 0;
  for (std::size_t i = 0; i < buckets; ++i) {
    const std::size_t bucket = cursor++ % count;
    for (auto it = map.begin(bucket); it != map.end(bucket) && n < std::size(ended); ++it) {
      if (it->second.until <= now) ended[n++] = it->first;
    }
  }
  for (std::size_t i = 0; i < n; ++i) map.erase(ended[i]);
}

void BanStore::pushEnd(bool address, const Key& key, std::int64_t until) {
  if (!endsKept_) return;
  Ends& ends = address ? addressEnds_ : hashEnds_;
  ends.emplace_back(until, key);
  std::push_heap(ends.begin(), ends.end(), laterEnd);
  if (ends.size() > 2 * table_.of(address).size() + kEndsSlack) rebuildEnds(false);
}

// The ends are kept only while the table is near its limit (from half of it up): below that
// they cost memory for nothing. `full`: the table is full now and needs them.
void BanStore::rebuildEnds(bool full) {
  endsKept_ = full || table_.addresses.size() + table_.hashes.size() >= maxBans_ / 2;
  for (const bool address : {true, false}) {
    Ends& ends = address ? addressEnds_ : hashEnds_;
    ends.clear();
    if (!endsKept_) {
      ends.shrink_to_fit();
      continue;
    }
    ends.reserve(table_.of(address).size() + kEndsSlack);
    for (const auto& [key, ban] : table_.of(address)) ends.emplace_back(ban.until, key);
    std::make_heap(ends.begin(), ends.end(), laterEnd);
  }
}

// With the table full: drops the ban closest to its end to make room for one until `until`, or
// answers false when the new one would end first.
bool BanStore::makeRoom(bool address, const Key& key, std::int64_t until) {
  if (table_.addresses.size() + table_.hashes.size() < maxBans_) return true;
  if (!endsKept_) rebuildEnds(true);
  // The smallest end still true of its ban, of either kind.
  const auto top = [this](bool a) -> const std::pair<std::int64_t, Key>* {
    Ends& ends = a ? addressEnds_ : hashEnds_;
    const Expiries& map = table_.of(a);
    while (!ends.empty()) {
      const auto it = map.find(ends.front().second);
      if (it != map.end() && it->second.until == ends.front().first) return &ends.front();
      std::pop_heap(ends.begin(), ends.end(), laterEnd);
      ends.pop_back();
    }
    return nullptr;
  };
  const auto* a = top(true);
  const auto* h = top(false);
  if (a == nullptr && h == nullptr) return true;
  const bool fromAddresses = h == nullptr || (a != nullptr && a->first <= h->first);
  const auto& closest = fromAddresses ? *a : *h;
  ++dropped_;
  if (until <= closest.first) {
    lastDropped_ = keyText(address, key);
    return false;
  }
  lastDropped_ = keyText(fromAddresses, closest.second);
  noteChange(fromAddresses, closest.second, 0);
  table_.of(fromAddresses).erase(closest.second);
  Ends& ends = fromAddresses ? addressEnds_ : hashEnds_;
  std::pop_heap(ends.begin(), ends.end(), laterEnd);
  ends.pop_back();
  return true;
}

// Under the lock: adds or extends one ban within the limit. Returns whether the table changed.
bool BanStore::addLocked(bool address, const Key& key, std::int64_t until, std::string_view label) {
  Expiries& map = table_.of(address);
  if (!map.contains(key) && !makeRoom(address, key, until)) return false;
  if (!table_.extend(address, key, until, label)) return false;
  pushEnd(address, key, until);
  noteChange(address, key, until);
  return true;
}

// Under the lock: the line that says what the limit dropped, when it is time for one.
std::string BanStore::droppedMessage() {
  if (dropped_ == 0) return {};
  const auto now = std::chrono::steady_clock::now();
  if (droppedEver_ && now - droppedSaid_ < kDroppedEvery) return {};
  std::string text = "the ban table is full (--max-bans " + std::to_string(maxBans_) + "): ";
  if (!droppedEver_) {
    text += "the ban closest to its end (" + lastDropped_ + ") was dropped to make room; more such are counted " +
            "once a minute";
  } else {
    text +=
        std::to_string(dropped_) + " bans closest to their end dropped in the last minute, the last " + lastDropped_;
  }
  droppedEver_ = true;
  droppedSaid_ = now;
  dropped_ = 0;
  return text;
}

void BanStore::ban(std::string_view address, std::string_view hash, WallClock::time_point until,
                   std::string_view label) {
  const std::int64_t end = std::clamp<std::int64_t>(unixSeconds(until), 0, kLatestEnd);
  const std::int64_t now = unixSeconds(WallClock::now());
  const std::optional<Key> a = addressKey(address);
  const std::optional<Key> h = hash.empty() ? std::nullopt : hashKey(hash);
  std::string lines;
  std::string dropped;
  Say say;
  Changes changes;
  {
    const std::unique_lock lock(mutex_);
    if (a && addLocked(true, *a, end, label)) appendLine(lines, true, *a, end, label);
    if (h && addLocked(false, *h, end, label)) appendLine(lines, false, *h, end, label);
    sweep(table_.addresses, addressCursor_, kSweepBuckets, now);
    sweep(table_.hashes, hashCursor_, kSweepBuckets, now);
    dropped = droppedMessage();
    if (!dropped.empty()) say = limitSay_;
    changes.swap(untold_);
  }
  if (say) say(dropped);
  tell(changes);
  if (lines.empty()) return;
  {
    const std::lock_guard lock(fileMutex_);
    if (file_.empty() || closing_) return;
    waiting_ += lines;
  }
  fileWake_.notify_all();
}

bool BanStore::addressBanned(std::string_view address, WallClock::time_point now) const {
  const std::optional<Key> key = addressKey(address);
  if (!key) return false;
  const std::shared_lock lock(mutex_);
  const auto it = table_.addresses.find(*key);
  return it != table_.addresses.end() && it->second.until > unixSeconds(now);
}

bool BanStore::hashBanned(std::string_view hash, WallClock::time_point now) const {
  const std::optional<Key> key = hashKey(hash);
  if (!key) return false;
  const std::shared_lock lock(mutex_);
  const auto it = table_.hashes.find(*key);
  return it != table_.hashes.end() && it->second.until > unixSeconds(now);
}

void BanStore::expire(WallClock::time_point now) {
  const std::int64_t t = unixSeconds(now);
  const std::unique_lock lock(mutex_);
  std::erase_if(table_.addresses, [t](const auto& entry) { return entry.second.until <= t; });
  std::erase_if(table_.hashes, [t](const auto& entry) { return entry.second.until <= t; });
}

std::size_t BanStore::size() const {
  const std::shared_lock lock(mutex_);
  return table_.addresses.size() + table_.hashes.size();
}

std::vector<BanEntry> BanStore::entries(WallClock::time_point now) const {
  const std::int64_t t = unixSeconds(now);
  std::vector<BanEntry> out;
  const std::shared_lock lock(mutex_);
  for (const bool address : {true, false}) {
    const Expiries& map = address ? table_.addresses : table_.hashes;
    std::vector<std::pair<Key, Ban>> rows;
    for (const auto& row : map) {
      if (row.second.until > t) rows.push_back(row);
    }
    std::sort(rows.begin(), rows.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    for (const auto& [key, ban] : rows)
      out.push_back({address, keyText(address, key), ban.until, table_.labels[ban.label]});
  }
  return out;
}

// Reads the lines of `text` and hands each change on. With `header`, the text is a whole file and
// its first line gives `version`; else it is what was appended to a file of that version.
// Returns "" or why the text is no ban file or has a damaged line; `lines` counts the changes,
// `cut` tells of a last line cut short.
std::string BanStore::parse(std::string_view text, const std::filesystem::path& file, bool header, int& version,
                            const OnChange& onChange, std::uint64_t& lines, bool& cut) {
  lines = 0;
  cut = false;
  std::size_t number = 0;
  std::size_t at = 0;
  if (header) {
    const auto notOurs = [&](std::string_view why) {
      return file.string() + " is not a ban file (" + std::string(why) + "): the gate leaves it as it is; give " +
             "--ban-file a file of its own";
    };
    const std::size_t first = text.find('\n');
    if (text.empty()) return notOurs("it is empty");
    const std::string_view line = text.substr(0, first);
    if (first == std::string_view::npos || (line != kFileHeader && line != kFileHeader1)) {
      return notOurs("its first line is not \"" + std::string(kFileHeader) + "\"");
    }
    version = line == kFileHeader1 ? 1 : 2;
    number = 1;
    at = first + 1;
  }
  while (at < text.size()) {
    ++number;
    std::size_t end = text.find('\n', at);
    if (end == std::string_view::npos) {
      // An append that did not finish: nothing after it was ever written. What it wrote is the
      // start of a line; anything else is damage.
      const std::string_view rest = text.substr(at);
      if (std::all_of(rest.begin(), rest.end(),
                      [](char c) { return static_cast<unsigned char>(c) >= 0x20 && c != 0x7f; })) {
        cut = true;
        break;
      }
      end = text.size();
    }
    std::string_view line = text.substr(at, end - at);
    at = end + 1;
    const auto damaged = [&](std::string_view why) {
      std::string where = file.string();
      if (header) where += ":" + std::to_string(number);
      return where + ": damaged ban file (" + std::string(why) + ")";
    };
    Change change;
    std::string_view kind = nextField(line);
    if (kind == kLiftKey && version >= 2) {
      change.lift = true;
      kind = nextField(line);
    }
    const std::string_view key = nextField(line);
    if (kind == kAddressKey || kind == kHashKey) {
      change.address = kind == kAddressKey;
      const std::optional<Key> k = change.address ? addressKey(key) : hashKey(key);
      if (!k) return damaged(change.address ? "bad address" : "bad user hash");
      change.key = *k;
    } else if (!kind.empty() && !key.empty()) {
      return damaged("unknown kind");
    }
    if (change.lift) {
      if (key.empty() || !trimmed(line).empty()) return damaged("expected: lift kind key");
    } else {
      const std::string_view until = nextField(line);
      if (kind.empty() || key.empty() || until.empty() || (version < 2 && !nextField(line).empty())) {
        return damaged("expected: kind key end");
      }
      const auto [stop, ec] = std::from_chars(until.data(), until.data() + until.size(), change.until);
      if (ec != std::errc() || stop != until.data() + until.size()) return damaged("bad end time");
      change.until = std::clamp<std::int64_t>(change.until, 0, kLatestEnd);
      change.label = trimmed(line);
    }
    onChange(change);
    ++lines;
  }
  return {};
}

std::string BanStore::parseFile(std::string_view text, const std::filesystem::path& file, std::int64_t now,
                                Table& table, std::uint64_t& lines, bool& cut, int* version, std::string_view more) {
  // Room for every line at once, rather than growing the tables step by step.
  const auto expected = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  table.addresses.reserve(expected / 2);
  table.hashes.reserve(expected / 2);
  int v = 2;
  const auto apply = [&](const Change& c) {
    if (c.lift) {
      table.of(c.address).erase(c.key);
    } else if (c.until > now) {
      table.extend(c.address, c.key, c.until, c.label);
    }
  };
  std::string why = parse(text, file, true, v, apply, lines, cut);
  if (version != nullptr) *version = v;
  if (!why.empty() || more.empty()) return why;
  // Lines of this program's own, after those of the file, whatever its version.
  int current = 2;
  std::uint64_t added = 0;
  bool moreCut = false;
  why = parse(more, file, false, current, apply, added, moreCut);
  lines += added;
  return why;
}

// Keeps the `most` bans furthest from their end.
void BanStore::trim(Table& table, std::size_t most) {
  const std::size_t count = table.addresses.size() + table.hashes.size();
  if (count <= most) return;
  std::vector<std::tuple<std::int64_t, bool, Key>> rows;
  rows.reserve(count);
  for (const bool address : {true, false}) {
    for (const auto& [key, ban] : table.of(address)) rows.emplace_back(ban.until, address, key);
  }
  const auto cut = rows.begin() + static_cast<std::ptrdiff_t>(count - most);
  std::nth_element(rows.begin(), cut, rows.end());
  for (auto it = rows.begin(); it != cut; ++it) table.of(std::get<1>(*it)).erase(std::get<2>(*it));
}

Failure BanStore::load(const std::filesystem::path& file, WallClock::time_point now, std::string* note) {
  std::string text;
  bool missing = false;
  struct stat st {};
  if (std::string why = readFile(file, text, missing, st); !why.empty()) return why;
  if (missing) return {};
  // The bans a close could not write, for another process held the file's lock, wait beside it:
  // they count as lines appended to it, and are written to it as the store's own.
  const std::filesystem::path asidePath = file.string() + std::string(kAsideSuffix);
  std::string aside;
  bool noAside = true;
  struct stat asideStat {};
  if (std::string why = readFile(asidePath, aside, noAside, asideStat); !why.empty()) return why;
  if (!noAside) {
    if (!aside.starts_with(std::string(kFileHeader) + "\n")) {
      return asidePath.string() + " is not a ban file (its first line is not \"" + std::string(kFileHeader) +
             "\"): move it away";
    }
    aside.erase(0, kFileHeader.size() + 1);
    aside.resize(aside.rfind('\n') == std::string::npos ? 0 : aside.rfind('\n') + 1);  // a last line cut short
  }
  Table table;
  std::uint64_t lines = 0;
  bool cut = false;
  int version = 2;
  const std::int64_t t = unixSeconds(now);
  if (std::string why = parseFile(text, file, t, table, lines, cut, &version, aside); !why.empty()) {
    return why + "; the gate does not start, so as not to write over the bans it could not read: mend the line " +
           "or move the file away";
  }
  const FilePlace place{st.st_dev, st.st_ino, text.size()};
  text = {};
  std::string said;
  if (cut) said = file.string() + ": its last line was cut short (a save that was interrupted) and is left out";
  {
    const std::unique_lock lock(mutex_);
    if (table_.addresses.empty() && table_.hashes.empty()) {
      std::swap(table_, table);
    } else {
      for (const bool address : {true, false}) {
        for (const auto& [key, ban] : table.of(address))
          table_.extend(address, key, ban.until, table.labels[ban.label]);
      }
    }
    std::erase_if(table_.addresses, [t](const auto& entry) { return entry.second.until <= t; });
    std::erase_if(table_.hashes, [t](const auto& entry) { return entry.second.until <= t; });
    const std::size_t count = table_.addresses.size() + table_.hashes.size();
    if (count > maxBans_) {
      trim(table_, maxBans_);
      said += std::string(said.empty() ? "" : "; ") + file.string() + " holds " + std::to_string(count) +
              " running bans, more than --max-bans " + std::to_string(maxBans_) + ": the " +
              std::to_string(count - maxBans_) + " closest to their end are left out";
    }
    rebuildEnds(false);
  }
  if (note != nullptr) *note = said;
  const std::lock_guard lock(fileMutex_);
  fileLines_ = lines - static_cast<std::uint64_t>(std::count(aside.begin(), aside.end(), '\n'));
  place_ = place;
  fileVersion_ = version;
  if (!noAside) {
    waiting_ += aside;
    asideRead_ = true;
  }
  // A cut line would join the next one; a file of version 1 cannot hold labels and lifts.
  rewriteNeeded_ = rewriteNeeded_ || cut || version < 2;
  return {};
}

std::string BanStore::fileText(const Table& table, std::int64_t now, bool sorted) {
  std::string text(kFileHeader);
  text += '\n';
  text.reserve(text.size() + (table.addresses.size() + table.hashes.size()) * 56);
  for (const bool address : {true, false}) {
    const Expiries& map = address ? table.addresses : table.hashes;
    if (!sorted) {
      for (const auto& [key, ban] : map) {
        if (ban.until > now) appendLine(text, address, key, ban.until, table.labels[ban.label]);
      }
      continue;
    }
    // Sorted, so that the same bans always give the same file.
    std::vector<std::pair<Key, Ban>> rows(map.begin(), map.end());
    std::sort(rows.begin(), rows.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    for (const auto& [key, ban] : rows) {
      if (ban.until > now) appendLine(text, address, key, ban.until, table.labels[ban.label]);
    }
  }
  return text;
}

Failure BanStore::save(const std::filesystem::path& file, WallClock::time_point now) const {
  std::string text;
  {
    const std::shared_lock lock(mutex_);
    text = fileText(table_, unixSeconds(now), true);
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
    closeBy_ = std::chrono::steady_clock::now() + kCloseLockWait;
  }
  fileWake_.notify_all();
  keeper_.join();
  const std::lock_guard lock(fileMutex_);
  return closeError_;
}

bool BanStore::givingUp() const {
  const std::lock_guard lock(fileMutex_);
  return closing_ && std::chrono::steady_clock::now() >= closeBy_;
}

BanStore::FileCounts BanStore::fileCounts() const {
  const std::lock_guard lock(fileMutex_);
  return fileCounts_;
}

// With the file locked: applies what others appended to it since the store last saw it (all of
// it, when another file took its place), and leaves out of the bans waiting, and of `inFlight`,
// those they lifted. Returns "" or why what they wrote could not be read.
std::string BanStore::catchUp(LockedFile& locked, std::string* inFlight) {
  const FilePlace now = locked.place();
  const bool same = now.device == place_.device && now.inode == place_.inode && now.size >= place_.size;
  if (same && now.size == place_.size) return {};
  if (now.size == 0) {  // made just now, by the store or another writer: nothing to read yet
    place_ = now;
    return {};
  }
  const std::uint64_t offset = same ? place_.size : 0;
  std::string text;
  if (std::string why = readFrom(locked.fd(), offset, now.size, text, file_); !why.empty()) return why;
  place_ = {now.device, now.inode, offset + text.size()};
  std::vector<std::pair<bool, Key>> lifted;
  std::uint64_t lines = 0;
  bool cut = false;
  int version = fileVersion_;
  // Read without the table's lock, and applied a few thousand changes at a time under it, so that
  // a file of a million bans that another writer renamed over this one never holds up a peer's
  // look-up or ban for the time it takes to read it.
  std::vector<Change> chunk;
  chunk.reserve(kApplyChunk);
  const auto apply = [&] {
    Changes changes;
    {
      const std::unique_lock lock(mutex_);
      const std::int64_t t = unixSeconds(WallClock::now());
      for (const Change& c : chunk) {
        if (c.lift) {
          if (table_.of(c.address).erase(c.key) > 0) noteChange(c.address, c.key, 0);
          lifted.emplace_back(c.address, c.key);
        } else if (c.until > t) {
          addLocked(c.address, c.key, c.until, c.label);
        }
      }
      changes.swap(untold_);
    }
    chunk.clear();
    tell(changes);
  };
  const std::string why = parse(
      text, file_, offset == 0, version,
      [&](const Change& c) {
        chunk.push_back(c);
        if (chunk.size() == kApplyChunk) apply();
      },
      lines, cut);
  apply();
  if (offset == 0) fileVersion_ = version;
  const std::lock_guard lock(fileMutex_);
  ++fileCounts_.absorbed;
  fileLines_ = offset == 0 ? lines : fileLines_ + lines;
  dropLinesOf(waiting_, lifted);
  if (inFlight != nullptr) dropLinesOf(*inFlight, lifted);
  return why;
}

// Once a second: applies the changes others made to the file, if any.
void BanStore::look() {
  struct stat st {};
  if (::lstat(file_.c_str(), &st) != 0) return;  // not there yet: the next write makes it
  if (FilePlace{st.st_dev, st.st_ino, static_cast<std::uint64_t>(st.st_size)} == place_) return;
  LockedFile locked;
  bool missing = false;
  std::string why = locked.open(file_, false, missing, [this] { return givingUp(); });
  if (locked.busy()) return;  // the next look, or the close, sees to it
  if (why.empty() && !missing) why = catchUp(locked, nullptr);
  if (why.empty()) {
    lookFailing_ = false;
    return;
  }
  if (lookFailing_) return;
  lookFailing_ = true;
  if (say_) say_(why + "; the gate goes on with the bans it has");
}

// Writes the waiting `lines` to the file, appended or (`rewriting`, or when the file needs it)
// with the file written anew. Returns "" or what failed; `mustRewrite` tells of a file that an
// append could not leave whole.
std::string BanStore::writeFile(std::string& lines, bool& rewriting, std::uint64_t& written, bool& mustRewrite,
                                bool& busy) {
  LockedFile locked;
  bool missing = false;
  std::string opened = locked.open(file_, true, missing, [this] { return givingUp(); });
  busy = locked.busy();
  if (!opened.empty()) return opened;
  if (std::string why = catchUp(locked, &lines); !why.empty() && say_ && !lookFailing_) {
    lookFailing_ = true;
    say_(why + "; the gate goes on with the bans it has");
  }
  const FilePlace before = locked.place();
  if (before.size == 0 || !locked.endsWithLine() || fileVersion_ < 2) rewriting = true;
  if (rewriting) {
    std::string text;
    if (std::string why = readFrom(locked.fd(), 0, before.size, text, file_); !why.empty()) return why;
    if (text.empty()) text = std::string(kFileHeader) + "\n";
    if (text.back() != '\n') text.resize(text.rfind('\n') + 1);
    Table table;
    std::uint64_t count = 0;
    bool cut = false;
    const std::int64_t t = unixSeconds(WallClock::now());
    if (std::string why = parseFile(text, file_, t, table, count, cut, nullptr, lines); !why.empty()) return why;
    std::size_t most = 0;
    {
      const std::shared_lock lock(mutex_);
      most = maxBans_;
    }
    trim(table, most);
    text = fileText(table, t, false);
    if (std::string why = writeAtomically(file_, text); !why.empty()) return why;
    written = static_cast<std::uint64_t>(std::count(text.begin(), text.end(), '\n')) - 1;
    struct stat st {};
    if (::lstat(file_.c_str(), &st) == 0) place_ = {st.st_dev, st.st_ino, text.size()};
    fileVersion_ = 2;
    return {};
  }
  if (writeAll(locked.fd(), lines) && ::fdatasync(locked.fd()) == 0) {
    place_ = {before.device, before.inode, before.size + lines.size()};
    return {};
  }
  // A write that fails halfway is cut back, so that the file ends with a whole line; when that
  // fails too, the file is to be written anew.
  std::string why = systemError("cannot write the bans to", file_);
  if (::ftruncate(locked.fd(), static_cast<off_t>(before.size)) != 0) mustRewrite = true;
  return why;
}

void BanStore::run() {
  std::unique_lock lock(fileMutex_);
  auto nextLook = std::chrono::steady_clock::now() + kLookEvery;
  for (;;) {
    fileWake_.wait_until(lock, nextLook, [this] { return closing_ || !waiting_.empty(); });
    // New bans come in bursts: they are gathered for a moment and written together.
    if (!closing_ && !waiting_.empty()) fileWake_.wait_for(lock, delay_, [this] { return closing_; });
    if (waiting_.empty() && !rewriteNeeded_) {
      if (closing_) break;
      if (std::chrono::steady_clock::now() >= nextLook) {
        lock.unlock();
        look();
        lock.lock();
        nextLook = std::chrono::steady_clock::now() + kLookEvery;
      }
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
    bool busy = false;
    const std::string why = writeFile(lines, rewriting, written, mustRewrite, busy);

    std::string tell;
    lock.lock();
    nextLook = std::chrono::steady_clock::now() + kLookEvery;
    if (why.empty()) {
      if (rewriting) {
        rewriteNeeded_ = false;
        fileLines_ = written;
        ++fileCounts_.rewrites;
      } else {
        fileLines_ += static_cast<std::uint64_t>(std::count(lines.begin(), lines.end(), '\n'));
        ++fileCounts_.appends;
      }
      if (failing_) {
        failing_ = false;
        tell = "the bans are written to " + file_.string() + " again";
      }
      // The bans kept aside at the last close are in the file now.
      if (asideRead_) {
        asideRead_ = false;
        ::unlink((file_.string() + std::string(kAsideSuffix)).c_str());
      }
    } else if (busy && closing_) {
      // Another process holds the lock past the wait of the close: the bans wait beside the file
      // for the next start instead.
      waiting_.insert(0, lines);
      const auto count = static_cast<std::uint64_t>(std::count(waiting_.begin(), waiting_.end(), '\n'));
      const std::filesystem::path aside = file_.string() + std::string(kAsideSuffix);
      std::string kept = keepAside(aside, waiting_);
      if (kept.empty()) {
        tell = why + " (still after " + std::to_string(kCloseLockWait.count()) + " s): the " + std::to_string(count) +
               " bans not yet in it are kept in " + aside.string() + ", and added to it at the next start";
        waiting_.clear();
      } else {
        closeError_ = why + ", and " + kept;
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

// An operator's change: `line` appended to the file under its lock, once the file reads as a ban
// file. With `lift`, only when a running ban of that key is there; `found` says whether it was.
std::string BanStore::changeFile(const std::filesystem::path& file, const std::string& line,
                                 const std::optional<std::pair<bool, Key>>& lift, bool& found) {
  found = false;
  LockedFile locked;
  bool missing = false;
  if (std::string why = locked.open(file, !lift, missing); !why.empty()) return why;
  if (missing) return {};
  const FilePlace place = locked.place();
  std::string text;
  if (std::string why = readFrom(locked.fd(), 0, place.size, text, file); !why.empty()) return why;
  std::string write = line;
  if (text.empty()) write = std::string(kFileHeader) + "\n" + line;
  Table table;
  std::uint64_t count = 0;
  bool cut = false;
  int version = 2;
  const std::int64_t now = unixSeconds(WallClock::now());
  if (!text.empty()) {
    if (std::string why = parseFile(text, file, now, table, count, cut, &version); !why.empty()) {
      return why + "; it is left as it is";
    }
  }
  if (lift) {
    found = table.of(lift->first).contains(lift->second);
    if (!found) return {};
  }
  if (version < 2 || cut) {
    // Version 1 holds no labels and lifts, and a cut line would join the new one: the file is
    // written anew, as the gate would.
    if (cut) text.resize(text.rfind('\n') + 1);
    Table whole;
    if (std::string why = parseFile(text, file, now, whole, count, cut, nullptr, line); !why.empty()) return why;
    return writeAtomically(file, fileText(whole, now, true));
  }
  if (writeAll(locked.fd(), write) && ::fdatasync(locked.fd()) == 0) return {};
  std::string why = systemError("cannot write to", file);
  [[maybe_unused]] const int ignored = ::ftruncate(locked.fd(), static_cast<off_t>(place.size));
  return why;
}

Failure BanStore::addToFile(const std::filesystem::path& file, std::string_view key, WallClock::time_point until,
                            std::string_view label) {
  const std::optional<Key> a = addressKey(key);
  const std::optional<Key> h = a ? std::nullopt : hashKey(key);
  if (!a && !h) return "\"" + std::string(key) + "\" is neither an address nor a user hash (32 hex digits)";
  std::string line;
  appendLine(line, a.has_value(), a ? *a : *h, unixSeconds(until), label);
  bool found = false;
  return changeFile(file, line, std::nullopt, found);
}

Failure BanStore::liftInFile(const std::filesystem::path& file, std::string_view key, bool& found) {
  found = false;
  const std::optional<Key> a = addressKey(key);
  const std::optional<Key> h = a ? std::nullopt : hashKey(key);
  if (!a && !h) return "\"" + std::string(key) + "\" is neither an address nor a user hash (32 hex digits)";
  std::string line;
  appendLift(line, a.has_value(), a ? *a : *h);
  return changeFile(file, line, std::make_pair(a.has_value(), a ? *a : *h), found);
}

}  // namespace quorvex::ed2k::gate
