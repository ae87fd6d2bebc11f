// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "gate/decision_log.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "protocol/iso_time.h"
#include "protocol/json_string.h"

namespace quorvex::ed2k::gate {

namespace {

// The characters (code points) of a UTF-16 text and where its first `most` of them end.
struct Cut {
  std::size_t characters = 0;
  std::size_t units = 0;  // of the first `most` characters
};
Cut cutAt(std::u16string_view text, std::size_t most) {
  Cut cut;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A high surrogate and the low one after it are one character.
    if (i + 1 < text.size() && text[i] >= 0xD800 && text[i] <= 0xDBFF && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      ++i;
    }
    if (++cut.characters == most) cut.units = i + 1;
  }
  if (cut.characters < most) cut.units = text.size();
  return cut;
}

void appendTime(std::string& out, std::chrono::system_clock::time_point t) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(t.time_since_epoch()).count();
  out += '"';
  out += isoTime(micros, TimePrecision::Milliseconds);
  out += '"';
}

}  // namespace

std::string_view describe(Action action) noexcept {
  switch (action) {
    case Action::Forwarded:
      return "forwarded";
    case Action::Refused:
      return "refused";
    case Action::RefusedBanned:
      return "refused-banned";
    case Action::NotJudged:
      return "not-judged";
    case Action::MessageDropped:
      return "message-dropped";
    case Action::Allowed:
      return "allowed";
  }
  return "refused";
}

std::string formatDecision(const Decision& d) {
  std::string out;
  out.reserve(256);
  out += "{\"time\": ";
  appendTime(out, d.time);
  out += ", \"peer\": ";
  appendJsonString(out, d.peer);
  out += ", \"hash\": ";
  if (d.hash) {
    appendJsonString(out, *d.hash);
  } else {
    out += "null";
  }
  out += ", \"name\": ";
  if (d.name) {
    // A peer chooses its name: a line keeps the first characters of a long one and says how long
    // it was, so that no peer makes lines longer than a few KiB (each control character takes
    // six bytes as an escape).
    const Cut cut = cutAt(*d.name, kLongestLoggedName);
    appendJsonString(out, std::u16string_view(*d.name).substr(0, cut.units));
    if (cut.units < d.name->size()) {
      out += ", \"name_truncated\": true, \"name_length\": ";
      out += std::to_string(cut.characters);
    }
  } else {
    out += "null";
  }
  out += ", \"verdicts\": {";
  for (std::size_t i = 0; i < d.verdicts.size(); ++i) {
    if (i > 0) out += ", ";
    appendJsonString(out, d.verdicts[i].exportName);
    out += ": ";
    if (d.verdicts[i].label != nullptr) {
      appendJsonString(out, d.verdicts[i].label);
    } else {
      out += "null";
    }
  }
  out += "}, \"action\": ";
  appendJsonString(out, describe(d.action));
  out += ", \"reason\": ";
  if (d.reason.empty()) {
    out += "null";
  } else {
    appendJsonString(out, d.reason);
  }
  if (d.count > 1) {
    out += ", \"count\": ";
    out += std::to_string(d.count);
  }
  out += "}\n";
  return out;
}

void markDroppedLines(std::string& line, std::uint64_t dropped) {
  // The line ends with "}\n".
  if (line.size() < 2) return;
  line.insert(line.size() - 2, ", \"dropped_lines\": " + std::to_string(dropped));
}

namespace {

// Lines taken from the queue in one write at most.
constexpr std::size_t kBatchBytes = std::size_t{64} << 10;
// After a first line, the writer gathers the lines that follow for this long, and writes them at
// once: under load one write takes many lines.
constexpr auto kGather = std::chrono::milliseconds(2);
// How long the writer waits for a file that takes nothing before it looks whether it should end.
constexpr int kPollMillis = 100;
// writeBatch()'s error when the log ended while the file took nothing.
constexpr int kEnded = -1;
// What the destructor gives the lines still waiting.
constexpr auto kCloseWait = std::chrono::seconds(1);

void closeFile(int fd) {
  if (fd > STDERR_FILENO) ::close(fd);
}

bool isRegular(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Standard output as a descriptor of the log's own, so that making it non-blocking does not
// change it for whoever shares it (a terminal, the shell's pipe). A file is appended to; a pipe,
// FIFO or terminal is opened again; what cannot be (a socket) is used as it is.
int openStandardOutput() {
  if (!isRegular(STDOUT_FILENO)) {
    const int fd = ::open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) return fd;
  }
  return ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 0);
}

// A FIFO is opened for reading as well, which never waits for a reader and keeps the lines in
// the FIFO until one comes; everything else is appended to without ever waiting either.
int openPath(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) {
    return ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  }
  return ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NONBLOCK | O_CLOEXEC, 0644);
}

}  // namespace

DecisionLog::DecisionLog(std::string path, Say say, std::size_t capacity)
    : path_(std::move(path)),
      name_(path_.empty() ? std::string("on standard output") : path_),
      say_(std::move(say)),
      capacity_(capacity) {
  writer_ = std::thread([this] { run(); });
}

DecisionLog::~DecisionLog() {
  flush(std::chrono::duration_cast<std::chrono::milliseconds>(kCloseWait));
  {
    const std::lock_guard lock(mutex_);
    ending_ = true;
  }
  wake_.notify_all();
  writer_.join();
  for (const Entry& e : queue_) closeFile(e.reopened);
  closeFile(fd_);
  // What standard error has not heard of yet: the lines missing since the last count it got.
  const std::uint64_t missing = counts_.lines - counts_.written - told_;
  if (missing > 0 && say_) {
    say_("log " + name_ + ": at the end, " + std::to_string(missing) + " more of " + std::to_string(counts_.lines) +
         " lines had not reached it");
  }
}

Failure DecisionLog::open() {
  const int fd = path_.empty() ? openStandardOutput() : openPath(path_);
  if (fd < 0) return "cannot open the log " + name_ + ": " + std::strerror(errno);
  {
    const std::lock_guard lock(mutex_);
    queue_.push_back(Entry{{}, 0, fd});
  }
  wake_.notify_all();
  return {};
}

void DecisionLog::write(const Decision& decision) {
  std::string line = formatDecision(decision);
  bool wake = false;
  {
    const std::lock_guard lock(mutex_);
    ++counts_.lines;
    if (queued_ + line.size() > capacity_) {
      ++counts_.dropped;
      ++droppedSince_;
      if (!losing_ && losingWhy_.empty()) losingWhy_ = "the log does not take lines as fast as they come";
    } else {
      // The writer waits for a first line, or gathers more after one: it needs waking only for
      // the first, or when a batch is full.
      wake = (queue_.empty() && !busy_) || queued_ + line.size() >= kBatchBytes;
      queued_ += line.size();
      queue_.push_back(Entry{std::move(line), droppedSince_, -1});
      droppedSince_ = 0;
    }
  }
  if (wake) wake_.notify_all();
}

bool DecisionLog::flush(std::chrono::milliseconds wait) {
  std::unique_lock lock(mutex_);
  return idle_.wait_for(lock, wait, [this] { return (queue_.empty() && !busy_) || ending_; }) && queue_.empty();
}

DecisionLog::Counts DecisionLog::counts() const {
  const std::lock_guard lock(mutex_);
  return counts_;
}

void DecisionLog::lose(std::uint64_t lines, std::string_view why) {
  const std::lock_guard lock(mutex_);
  counts_.dropped += lines;
  if (!losing_ && losingWhy_.empty() && !why.empty()) losingWhy_ = why;
}

// Waits until the file takes bytes again; false when the log is ending meanwhile.
bool DecisionLog::waitWritable(int fd) {
  for (;;) {
    pollfd p{fd, POLLOUT, 0};
    const int ready = ::poll(&p, 1, kPollMillis);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
    std::string tell;
    {
      const std::lock_guard lock(mutex_);
      if (ending_) return false;
      if (!losing_ && !losingWhy_.empty()) {
        losing_ = true;
        tell = std::move(losingWhy_);
        losingWhy_.clear();
      }
    }
    if (!tell.empty() && say_) say_("log " + name_ + ": " + tell + "; lines are dropped whole and counted");
  }
}

// Writes the lines of `batch` (each ending at one of `ends`); answers how many reached the file
// whole. A regular file that refuses a line halfway is cut back to the last whole line.
std::size_t DecisionLog::writeBatch(int fd, std::string& batch, const std::vector<std::size_t>& ends, int& error) {
  struct stat st {};
  const bool known = ::fstat(fd, &st) == 0;
  const bool regular = known && S_ISREG(st.st_mode);
  // A pipe takes a write of PIPE_BUF bytes or less whole or not at all: lines go in such pieces,
  // so that a reader never finds half a line, even when the gate gives up on one that stopped.
  const bool pipe = known && S_ISFIFO(st.st_mode);
  const off_t before = regular ? ::lseek(fd, 0, SEEK_END) : -1;
  std::size_t done = 0;
  std::size_t line = 0;  // the first line not yet written whole
  error = 0;
  while (done < batch.size()) {
    while (ends[line] <= done) ++line;
    std::size_t piece = batch.size() - done;
    if (pipe) {
      std::size_t last = line;
      while (last + 1 < ends.size() && ends[last + 1] - done <= PIPE_BUF) ++last;
      piece = ends[last] - done;
    }
    const ssize_t n = ::write(fd, batch.data() + done, piece);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (waitWritable(fd)) continue;
      error = kEnded;
      break;
    }
    error = n < 0 ? errno : EIO;
    break;
  }
  std::size_t whole = 0;
  while (whole < ends.size() && ends[whole] <= done) ++whole;
  const std::size_t wholeBytes = whole == 0 ? 0 : ends[whole - 1];
  if (done > wholeBytes && before >= 0) {
    if (::ftruncate(fd, before + static_cast<off_t>(wholeBytes)) != 0) {
      // Nothing more can be done for the cut line; what follows starts on a line of its own.
    }
  }
  return whole;
}

void DecisionLog::run() {
  std::string batch;
  std::vector<std::size_t> ends;
  std::vector<std::uint64_t> before;  // per line of the batch: dropped for want of room just before it
  std::uint64_t carried = 0;          // lines the file refused, to be counted in the next one it takes
  const auto tellLosing = [this](std::unique_lock<std::mutex>& lock) {
    if (losing_ || losingWhy_.empty()) return;
    losing_ = true;
    const std::string why = std::move(losingWhy_);
    losingWhy_.clear();
    lock.unlock();
    if (say_) say_("log " + name_ + ": " + why + "; lines are dropped whole and counted");
    lock.lock();
  };
  for (;;) {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return !queue_.empty() || ending_; });
    if (ending_) break;
    if (queued_ < kBatchBytes && queue_.front().reopened < 0) {
      wake_.wait_for(lock, kGather, [this] { return ending_ || queued_ >= kBatchBytes; });
      if (ending_) break;
    }
    if (queue_.front().reopened >= 0) {
      closeFile(fd_);
      fd_ = queue_.front().reopened;
      queue_.pop_front();
      if (queue_.empty()) idle_.notify_all();
      continue;
    }
    batch.clear();
    ends.clear();
    before.clear();
    while (!queue_.empty() && queue_.front().reopened < 0 && (batch.empty() || batch.size() < kBatchBytes)) {
      Entry& e = queue_.front();
      queued_ -= e.line.size();
      const std::uint64_t missing = e.droppedBefore + (batch.empty() ? carried : 0);
      if (missing > 0) markDroppedLines(e.line, missing);
      batch += e.line;
      ends.push_back(batch.size());
      before.push_back(e.droppedBefore);
      queue_.pop_front();
    }
    busy_ = true;
    const int fd = fd_;
    tellLosing(lock);
    lock.unlock();

    int error = EBADF;
    const std::size_t whole = fd >= 0 ? writeBatch(fd, batch, ends, error) : 0;
    // The lines that reached the file told of the lines missing before them.
    std::uint64_t recovered = whole > 0 ? carried : 0;
    for (std::size_t i = 0; i < whole; ++i) recovered += before[i];
    // The ones that did not are missing, with those they would have told of.
    std::uint64_t missing = whole > 0 ? 0 : carried;
    for (std::size_t i = whole; i < ends.size(); ++i) missing += 1 + before[i];
    carried = missing;
    // Lines the log gave up on as it ended are only counted: the end says how many.
    if (whole < ends.size()) {
      lose(ends.size() - whole, error == kEnded ? std::string() : std::string("cannot write: ") + std::strerror(error));
    }

    lock.lock();
    counts_.written += whole;
    if (recovered > 0) {
      // Lines that told of missing ones reached the file: standard error hears how many, after
      // it has heard that lines went missing at all (they may have gone and been counted before
      // it was told).
      if (!losing_) {
        if (losingWhy_.empty()) losingWhy_ = "lines went missing";
        tellLosing(lock);
      }
      losing_ = false;
      told_ += recovered;
      lock.unlock();
      if (say_) say_("log " + name_ + ": lines reach it again; " + std::to_string(recovered) + " were dropped");
      lock.lock();
    }
    tellLosing(lock);
    busy_ = false;
    if (queue_.empty()) idle_.notify_all();
  }
  const std::lock_guard lock(mutex_);
  idle_.notify_all();
}

}  // namespace quorvex::ed2k::gate
