// SPDX-FileCopyrightText: 2027 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "gate/ban_journal.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <optional>
#include <random>
#include <thread>

#include "posix/write_all.h"

namespace quorvex::ed2k::gate {

namespace {

// Version 1 had no labels and no lifts.
constexpr std::string_view kJournalHeader1 = "quorvex-ed2k-gate bans 1";
constexpr std::string_view kAddressKey = "address";
constexpr std::string_view kHashKey = "hash";
constexpr std::string_view kLiftKey = "lift";
// A file renamed over the ban file while it is opened is opened again, this many times at most.
constexpr int kOpenTries = 100;
// A lock another process holds is asked for again this often, while waiting may end.
constexpr auto kLockRetry = std::chrono::milliseconds(10);

std::string keyText(bool address, const PeerKey& key) { return address ? addressText(key) : hexText(key); }

// A label on a line of its own: no line break or other control character in it, no blank at its
// end (the reader drops those).
std::string lineLabel(std::string_view label) {
  std::string out;
  for (const char c : label) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c;
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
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

// A ban file that is a symbolic link is refused: whoever may write to its folder (under the
// unit, the gate's own user) could point it at any file, and root's next change would land there.
Failure linkRefused(const std::filesystem::path& file) {
  return "cannot use the ban file " + file.string() + ": it is a symbolic link (give the file's own path)";
}

// A name for a temporary file that nobody can have made ready beforehand.
std::string temporaryName(const std::string& name) {
  thread_local std::mt19937_64 random(std::random_device{}());
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  std::string out = name + ".tmp-";
  for (std::uint64_t bits = random(), i = 0; i < 10; ++i, bits /= 36) out += kDigits[bits % 36];
  return out;
}

// An operator's change: `line` appended to the file under its lock, once the file reads as a ban
// file. With `lift`, only when a running ban of that key is there; `found` says whether it was.
Failure changeJournal(const std::filesystem::path& file, const std::string& line,
                      const std::optional<std::pair<bool, PeerKey>>& lift, bool& found) {
  found = false;
  LockedJournal locked;
  bool missing = false;
  if (Failure why = locked.open(file, !lift, missing); !why.empty()) return why;
  if (missing) return {};
  const JournalPlace place = locked.place();
  std::string text;
  if (Failure why = readFrom(locked.fd(), 0, place.size, text, file); !why.empty()) return why;
  std::string write = line;
  if (text.empty()) write = std::string(kJournalHeader) + "\n" + line;
  Bans table;
  std::uint64_t count = 0;
  bool cut = false;
  int version = 2;
  const std::int64_t now = unixSeconds(WallClock::now());
  if (!text.empty()) {
    if (Failure why = readJournal(text, file, now, table, count, cut, &version); !why.empty()) {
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
    Bans whole;
    if (Failure why = readJournal(text, file, now, whole, count, cut, nullptr, line); !why.empty()) return why;
    return writeAtomically(file, journalText(whole, now, true));
  }
  if (writeAll(locked.fd(), write) && ::fdatasync(locked.fd()) == 0) return {};
  Failure why = systemError("cannot write to", file);
  [[maybe_unused]] const int ignored = ::ftruncate(locked.fd(), static_cast<off_t>(place.size));
  return why;
}

Failure neitherKey(std::string_view key) {
  std::string why = "\"";
  why += key;
  why += "\" is neither an address nor a user hash (32 hex digits)";
  return why;
}

}  // namespace

Failure systemError(std::string_view what, const std::filesystem::path& file) {
  return std::string(what) + " " + file.string() + ": " + std::strerror(errno);
}

void appendBanLine(std::string& out, bool address, const PeerKey& key, std::int64_t end, std::string_view label) {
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

void appendLiftLine(std::string& out, bool address, const PeerKey& key) {
  out += kLiftKey;
  out += ' ';
  out += address ? kAddressKey : kHashKey;
  out += ' ';
  out += keyText(address, key);
  out += '\n';
}

Failure parseJournal(std::string_view text, const std::filesystem::path& file, bool header, int& version,
                     const std::function<void(const BanChange&)>& onChange, std::uint64_t& lines, bool& cut) {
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
    if (first == std::string_view::npos || (line != kJournalHeader && line != kJournalHeader1)) {
      return notOurs("its first line is not \"" + std::string(kJournalHeader) + "\"");
    }
    version = line == kJournalHeader1 ? 1 : 2;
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
    // Built by appending: GCC 12 warns falsely about overlapping copies in a chain of additions.
    const auto damaged = [&](std::string_view why) {
      std::string where = file.string();
      if (header) {
        where += ':';
        where += std::to_string(number);
      }
      where += ": damaged ban file (";
      where += why;
      where += ')';
      return where;
    };
    BanChange change;
    std::string_view kind = nextField(line);
    if (kind == kLiftKey && version >= 2) {
      change.lift = true;
      kind = nextField(line);
    }
    const std::string_view key = nextField(line);
    if (kind == kAddressKey || kind == kHashKey) {
      change.address = kind == kAddressKey;
      const std::optional<PeerKey> k = change.address ? addressKey(key) : hashKey(key);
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
      change.until = std::clamp<std::int64_t>(change.until, 0, Bans::kLatestEnd);
      change.label = trimmed(line);
    }
    onChange(change);
    ++lines;
  }
  return {};
}

Failure readJournal(std::string_view text, const std::filesystem::path& file, std::int64_t now, Bans& bans,
                    std::uint64_t& lines, bool& cut, int* version, std::string_view more) {
  // Room for every line at once, rather than growing the tables step by step.
  const auto expected = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  bans.reserve(expected / 2);
  int v = 2;
  const auto apply = [&](const BanChange& c) { bans.apply(c, now); };
  Failure why = parseJournal(text, file, true, v, apply, lines, cut);
  if (version != nullptr) *version = v;
  if (!why.empty() || more.empty()) return why;
  // Lines of this program's own, after those of the file, whatever its version.
  int current = 2;
  std::uint64_t added = 0;
  bool moreCut = false;
  why = parseJournal(more, file, false, current, apply, added, moreCut);
  lines += added;
  return why;
}

std::string journalText(const Bans& bans, std::int64_t now, bool sorted) {
  std::string text(kJournalHeader);
  text += '\n';
  text.reserve(text.size() + bans.size() * 56);
  for (const bool address : {true, false}) {
    const Bans::Map& map = bans.of(address);
    if (!sorted) {
      for (const auto& [key, ban] : map) {
        if (ban.until > now) appendBanLine(text, address, key, ban.until, bans.label(ban));
      }
      continue;
    }
    // Sorted, so that the same bans always give the same file.
    std::vector<std::pair<PeerKey, Bans::Ban>> rows(map.begin(), map.end());
    std::sort(rows.begin(), rows.end(), [](const auto& x, const auto& y) { return x.first < y.first; });
    for (const auto& [key, ban] : rows) {
      if (ban.until > now) appendBanLine(text, address, key, ban.until, bans.label(ban));
    }
  }
  return text;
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

LockedJournal::~LockedJournal() {
  if (fd_ >= 0) ::close(fd_);
}

Failure LockedJournal::open(const std::filesystem::path& file, bool create, bool& missing,
                            const std::function<bool()>& giveUp) {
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

JournalPlace LockedJournal::place() const noexcept {
  return {st_.st_dev, st_.st_ino, static_cast<std::uint64_t>(st_.st_size)};
}

bool LockedJournal::endsWithLine() const {
  if (st_.st_size == 0) return true;
  char last = 0;
  return ::pread(fd_, &last, 1, st_.st_size - 1) == 1 && last == '\n';
}

// Everything from `offset` to the end of the file.
Failure readFrom(int fd, std::uint64_t offset, std::uint64_t size, std::string& text,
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

Failure readWhole(const std::filesystem::path& file, std::string& text, bool& missing, struct stat& st) {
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
  Failure why = readFrom(fd, 0, static_cast<std::uint64_t>(st.st_size), text, file);
  ::close(fd);
  return why;
}

// Writes `text` as the file: a temporary file beside it with the old file's mode and owner,
// flushed to disk, renamed over it, and the folder flushed too. Everything happens in the folder
// as it was opened once (the folder itself may be a link, as the unit's state folder is), under a
// name made here with O_EXCL, never through a link: root changing a file of the gate's user, in
// a folder that user may write to, writes only the file it makes and hands it to that user.
Failure writeAtomically(const std::filesystem::path& file, std::string_view text) {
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
    Failure why = systemError("cannot write", shown);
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
    Failure why = systemError("cannot write", shown);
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
Failure keepAside(const std::filesystem::path& aside, const std::string& lines) {
  const int fd = ::open(aside.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno == ELOOP ? linkRefused(aside) : systemError("cannot write", aside);
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return "cannot write " + aside.string() + ": not a regular file";
  }
  const std::string text = st.st_size == 0 ? std::string(kJournalHeader) + "\n" + lines : lines;
  if (!writeAll(fd, text) || ::fsync(fd) != 0) {
    Failure why = systemError("cannot write", aside);
    ::close(fd);
    return why;
  }
  if (::close(fd) != 0) return systemError("cannot write", aside);
  return {};
}

Failure addToJournal(const std::filesystem::path& file, std::string_view key, WallClock::time_point until,
                     std::string_view label) {
  const std::optional<PeerKey> a = addressKey(key);
  const std::optional<PeerKey> h = a ? std::nullopt : hashKey(key);
  if (!a && !h) return neitherKey(key);
  std::string line;
  appendBanLine(line, a.has_value(), a ? *a : *h, unixSeconds(until), label);
  bool found = false;
  return changeJournal(file, line, std::nullopt, found);
}

Failure liftInJournal(const std::filesystem::path& file, std::string_view key, bool& found) {
  found = false;
  const std::optional<PeerKey> a = addressKey(key);
  const std::optional<PeerKey> h = a ? std::nullopt : hashKey(key);
  if (!a && !h) return neitherKey(key);
  std::string line;
  appendLiftLine(line, a.has_value(), a ? *a : *h);
  return changeJournal(file, line, std::make_pair(a.has_value(), a ? *a : *h), found);
}

}  // namespace quorvex::ed2k::gate
