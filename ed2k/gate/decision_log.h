// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The gate's decision log: one JSON line per decision, given as the decision is made.
//
//   {"time": "2026-12-24T17:20:03.512Z", "peer": "10.0.0.5:51000", "hash": "..." or null,
//    "name": "..." or null, "verdicts": {"QVZCheckUsername_Hard": "Bad USERNAME", ...},
//    "action": "refused", "reason": "malformed" or null}
//
// A name longer than kLongestLoggedName characters is cut there, and followed by
// "name_truncated": true, "name_length": N (its characters). A line that stands for several
// decisions has "count": N; a line after lines that were lost also has "dropped_lines": N.
#ifndef QUORVEX_ED2K_GATE_DECISION_LOG_H
#define QUORVEX_ED2K_GATE_DECISION_LOG_H

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "gate/judging.h"
#include "protocol/failure.h"

namespace quorvex::ed2k::gate {

enum class Action { Forwarded, Refused, RefusedBanned, NotJudged, MessageDropped, Allowed };
inline constexpr std::array<Action, 6> kAllActions = {Action::Forwarded, Action::Refused,        Action::RefusedBanned,
                                                      Action::NotJudged, Action::MessageDropped, Action::Allowed};
std::string_view describe(Action action) noexcept;

// Why a connection was refused or passed without a verdict.
namespace reasons {
inline constexpr std::string_view kDeadline = "deadline";
inline constexpr std::string_view kTooLarge = "too large";
inline constexpr std::string_view kMalformed = "malformed";
inline constexpr std::string_view kConnectionLimit = "connection limit";
inline constexpr std::string_view kAddressLimit = "address limit";  // --max-per-address
inline constexpr std::string_view kClosed = "closed";               // the peer left before a whole first packet
inline constexpr std::string_view kObfuscated = "obfuscated";
inline constexpr std::string_view kBannedAddress = "banned address";
inline constexpr std::string_view kBannedHash = "banned hash";
inline constexpr std::string_view kClientUnreachable = "client unreachable";
inline constexpr std::string_view kClientHandshake = "client handshake";  // no answer, or a wrong one
inline constexpr std::string_view kShuttingDown = "shutting down";
// Every reason, and "" (a decision with a verdict) first.
inline constexpr std::array<std::string_view, 13> kAll = {
    "",          kDeadline,      kTooLarge,   kMalformed,         kConnectionLimit, kAddressLimit, kClosed,
    kObfuscated, kBannedAddress, kBannedHash, kClientUnreachable, kClientHandshake, kShuttingDown};
}  // namespace reasons

struct Decision {
  std::chrono::system_clock::time_point time;
  std::string peer;                 // "IP:port"
  std::optional<std::string> hash;  // 32 hex digits
  std::optional<std::u16string> name;
  std::vector<ExportAnswer> verdicts;
  Action action = Action::Refused;
  std::string_view reason;  // empty: null
  // How many decisions of this kind the line stands for (written when more than one): repeated
  // refusals of one address, or the messages one connection had dropped.
  std::uint64_t count = 1;
};

// The characters of a name that a line keeps.
inline constexpr std::size_t kLongestLoggedName = 256;

// The line for one decision, newline included.
std::string formatDecision(const Decision& decision);

// Adds `"dropped_lines": N` to a line made by formatDecision: that many lines before it did not
// reach the log.
void markDroppedLines(std::string& line, std::uint64_t dropped);

// The log never holds up whoever writes a decision: lines wait in a bounded buffer that a thread
// of the log's own writes to the file whenever the file takes them (a pipe or FIFO nobody reads,
// a full disk, a slow one). When the buffer is full, or the file refuses a line, the line is
// dropped whole and counted; the next line that reaches the file carries the count, and standard
// error hears of it once when lines start going missing and once with the count when they reach
// the file again. A line reaches the file whole or not at all. Every member may be called from
// any thread; each line is written in one piece, never interleaved with another.
class DecisionLog {
 public:
  using Say = std::function<void(const std::string&)>;
  static constexpr std::size_t kDefaultCapacity = std::size_t{4} << 20;

  // Empty path: standard output. `say` gets the log's own messages, from the log's thread.
  explicit DecisionLog(std::string path, Say say = {}, std::size_t capacity = kDefaultCapacity);
  // Writes what waits for up to a second more, then stops.
  ~DecisionLog();
  DecisionLog(const DecisionLog&) = delete;
  DecisionLog& operator=(const DecisionLog&) = delete;

  // Opens (or reopens, after the file was rotated away) the log; the lines given before go to
  // the file they were meant for. Never waits for a reader: a FIFO is opened whether or not
  // anyone reads it. Returns "" or what failed; on failure the log keeps writing where it
  // wrote before.
  Failure open();

  // Queues the line; never waits for the file.
  void write(const Decision& decision);

  // Waits until every line given so far has been written or dropped, or until `wait` has
  // passed. True when nothing is left waiting.
  bool flush(std::chrono::milliseconds wait);

  struct Counts {
    std::uint64_t lines = 0;    // given to write()
    std::uint64_t written = 0;  // reached the file
    std::uint64_t dropped = 0;  // did not: no room left, or the file refused them
  };
  Counts counts() const;

 private:
  struct Entry {
    std::string line;
    std::uint64_t droppedBefore = 0;  // lines dropped for want of room just before this one
    int reopened = -1;                // >= 0: no line, the file to write to from here on
  };
  void run();
  std::size_t writeBatch(int fd, std::string& batch, const std::vector<std::size_t>& ends, int& error);
  bool waitWritable(int fd);
  void lose(std::uint64_t lines, std::string_view why);

  const std::string path_;
  const std::string name_;  // the log as messages name it
  const Say say_;
  const std::size_t capacity_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;  // the writer: lines waiting, or the end
  std::condition_variable idle_;  // flush(): nothing waiting any more
  std::deque<Entry> queue_;
  std::size_t queued_ = 0;  // bytes of the lines in the queue
  bool busy_ = false;       // the writer holds lines taken from the queue
  bool ending_ = false;
  int fd_ = -1;
  Counts counts_;
  std::uint64_t droppedSince_ = 0;  // dropped for want of room since the last line queued
  std::uint64_t told_ = 0;          // missing lines whose count standard error has had
  bool losing_ = false;             // lines are being dropped and standard error has been told
  std::string losingWhy_;           // why, to be said once
  std::thread writer_;
};

}  // namespace quorvex::ed2k::gate

#endif  // QUORVEX_ED2K_GATE_DECISION_LOG_H
