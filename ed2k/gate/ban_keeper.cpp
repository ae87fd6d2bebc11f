// SPDX-FileCopyrightText: 2027 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "gate/ban_keeper.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "posix/write_all.h"

namespace quorvex::ed2k::gate {

namespace {

// The file is written anew once it holds more lines than twice the bans running, plus this.
constexpr std::uint64_t kRewriteSlack = 4096;
// Others' changes to the file are looked for this often.
constexpr auto kLookEvery = std::chrono::seconds(1);
// Others' changes are applied to the table this many at a time, each portion under its lock.
constexpr std::size_t kApplyChunk = 4096;
// Once the keeper is told to close, it waits this long at most for a lock another process holds.
constexpr auto kCloseLockWait = std::chrono::seconds(5);

}  // namespace

void BanKeeper::loaded(const JournalPlace& place, std::uint64_t lines, int version, std::optional<std::string> aside,
                       bool cut) {
  const std::lock_guard lock(worker_.mutex());
  fileLines_ = lines;
  place_ = place;
  fileVersion_ = version;
  if (aside) {
    waiting_ += *aside;
    asideRead_ = true;
  }
  // A cut line would join the next one; a file of version 1 cannot hold labels and lifts.
  rewriteNeeded_ = rewriteNeeded_ || cut || version < 2;
}

void BanKeeper::keep(const std::filesystem::path& file, std::chrono::steady_clock::duration delay, Say say) {
  std::error_code ec;
  const bool exists = std::filesystem::exists(file, ec);
  {
    const std::lock_guard lock(worker_.mutex());
    if (worker_.started()) return;
    file_ = file;
    delay_ = delay;
    say_ = std::move(say);
    // A file that is not there yet gets its header with the first bans.
    if (!exists) rewriteNeeded_ = true;
  }
  worker_.start([this] { run(); });
}

void BanKeeper::append(const std::string& lines) {
  {
    const std::lock_guard lock(worker_.mutex());
    if (file_.empty() || worker_.ending()) return;
    waiting_ += lines;
  }
  worker_.wake();
}

Failure BanKeeper::close() {
  {
    const std::lock_guard lock(worker_.mutex());
    if (!worker_.started()) return closeError_;
    closeBy_ = std::chrono::steady_clock::now() + kCloseLockWait;
  }
  worker_.stop();
  const std::lock_guard lock(worker_.mutex());
  return closeError_;
}

bool BanKeeper::givingUp() const {
  const std::lock_guard lock(worker_.mutex());
  return worker_.ending() && std::chrono::steady_clock::now() >= closeBy_;
}

BanKeeper::Counts BanKeeper::counts() const {
  const std::lock_guard lock(worker_.mutex());
  return counts_;
}

// With the file locked: applies what others appended to it since the store last saw it (all of
// it, when another file took its place), and leaves out of the bans waiting, and of `inFlight`,
// those they lifted. Returns "" or why what they wrote could not be read.
Failure BanKeeper::catchUp(LockedJournal& locked, std::string* inFlight) {
  const JournalPlace now = locked.place();
  const bool same = now.device == place_.device && now.inode == place_.inode && now.size >= place_.size;
  if (same && now.size == place_.size) return {};
  if (now.size == 0) {  // made just now, by the store or another writer: nothing to read yet
    place_ = now;
    return {};
  }
  const std::uint64_t offset = same ? place_.size : 0;
  std::string text;
  if (Failure why = readFrom(locked.fd(), offset, now.size, text, file_); !why.empty()) return why;
  place_ = {now.device, now.inode, offset + text.size()};
  std::vector<std::pair<bool, PeerKey>> lifted;
  std::uint64_t lines = 0;
  bool cut = false;
  int version = fileVersion_;
  // Read without the table's lock, and applied a few thousand changes at a time under it, so that
  // a file of a million bans that another writer renamed over this one never holds up a peer's
  // look-up or ban for the time it takes to read it.
  std::vector<BanChange> chunk;
  chunk.reserve(kApplyChunk);
  const auto apply = [&] {
    table_.apply(chunk, lifted);
    chunk.clear();
  };
  const Failure why = parseJournal(
      text, file_, offset == 0, version,
      [&](const BanChange& c) {
        chunk.push_back(c);
        if (chunk.size() == kApplyChunk) apply();
      },
      lines, cut);
  apply();
  if (offset == 0) fileVersion_ = version;
  const std::lock_guard lock(worker_.mutex());
  ++counts_.absorbed;
  fileLines_ = offset == 0 ? lines : fileLines_ + lines;
  dropLinesOf(waiting_, lifted);
  if (inFlight != nullptr) dropLinesOf(*inFlight, lifted);
  return why;
}

// Once a second: applies the changes others made to the file, if any.
void BanKeeper::look() {
  struct stat st {};
  if (::lstat(file_.c_str(), &st) != 0) return;  // not there yet: the next write makes it
  if (JournalPlace{st.st_dev, st.st_ino, static_cast<std::uint64_t>(st.st_size)} == place_) return;
  LockedJournal locked;
  bool missing = false;
  Failure why = locked.open(file_, false, missing, [this] { return givingUp(); });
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
Failure BanKeeper::writeFile(std::string& lines, bool& rewriting, std::uint64_t& written, bool& mustRewrite,
                             bool& busy) {
  LockedJournal locked;
  bool missing = false;
  std::string opened = locked.open(file_, true, missing, [this] { return givingUp(); });
  busy = locked.busy();
  if (!opened.empty()) return opened;
  if (Failure why = catchUp(locked, &lines); !why.empty() && say_ && !lookFailing_) {
    lookFailing_ = true;
    say_(why + "; the gate goes on with the bans it has");
  }
  const JournalPlace before = locked.place();
  if (before.size == 0 || !locked.endsWithLine() || fileVersion_ < 2) rewriting = true;
  if (rewriting) {
    std::string text;
    if (Failure why = readFrom(locked.fd(), 0, before.size, text, file_); !why.empty()) return why;
    if (text.empty()) text = std::string(kJournalHeader) + "\n";
    if (text.back() != '\n') text.resize(text.rfind('\n') + 1);
    Bans table;
    std::uint64_t count = 0;
    bool cut = false;
    const std::int64_t t = unixSeconds(WallClock::now());
    if (Failure why = readJournal(text, file_, t, table, count, cut, nullptr, lines); !why.empty()) return why;
    const std::size_t most = table_.maxBans();
    table.trim(most);
    text = journalText(table, t, false);
    if (Failure why = writeAtomically(file_, text); !why.empty()) return why;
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
  Failure why = systemError("cannot write the bans to", file_);
  if (::ftruncate(locked.fd(), static_cast<off_t>(before.size)) != 0) mustRewrite = true;
  return why;
}

void BanKeeper::run() {
  Worker::Lock lock(worker_.mutex());
  auto nextLook = std::chrono::steady_clock::now() + kLookEvery;
  for (;;) {
    worker_.waitUntil(lock, nextLook, [this] { return !waiting_.empty(); });
    // New bans come in bursts: they are gathered for a moment and written together.
    if (!worker_.ending() && !waiting_.empty()) worker_.waitFor(lock, delay_, [] { return false; });
    if (waiting_.empty() && !rewriteNeeded_) {
      if (worker_.ending()) break;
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
    const std::uint64_t live = table_.size();
    lock.lock();
    bool rewriting = rewriteNeeded_ || fileLines_ + newLines > 2 * live + kRewriteSlack;
    lock.unlock();

    std::uint64_t written = 0;
    bool mustRewrite = false;
    bool busy = false;
    const Failure why = writeFile(lines, rewriting, written, mustRewrite, busy);

    std::string tell;
    lock.lock();
    nextLook = std::chrono::steady_clock::now() + kLookEvery;
    if (why.empty()) {
      if (rewriting) {
        rewriteNeeded_ = false;
        fileLines_ = written;
        ++counts_.rewrites;
      } else {
        fileLines_ += static_cast<std::uint64_t>(std::count(lines.begin(), lines.end(), '\n'));
        ++counts_.appends;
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
    } else if (busy && worker_.ending()) {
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
      ++counts_.failures;
      rewriteNeeded_ = rewriteNeeded_ || mustRewrite;
      waiting_.insert(0, lines);
      if (!failing_) {
        failing_ = true;
        tell = why + "; the bans wait in memory and the gate tries again";
      }
      if (worker_.ending()) closeError_ = why;
    }
    if (!tell.empty() && say_) {
      lock.unlock();
      say_(tell);
      lock.lock();
    }
    if (worker_.ending() && (waiting_.empty() || !why.empty())) break;
    // After a failure the next try waits its turn.
    if (!why.empty()) worker_.waitFor(lock, delay_, [] { return false; });
  }
}

}  // namespace quorvex::ed2k::gate
