// The gate's decision log: one JSON line per decision, written as the decision is made.
//
//   {"time": "2026-12-24T17:20:03.512Z", "peer": "10.0.0.5:51000", "hash": "..." or null,
//    "name": "..." or null, "verdicts": {"QVZCheckUsername_Hard": "Bad USERNAME", ...},
//    "action": "refused", "reason": "malformed" or null}
#ifndef QUORVEX_ED2K_GATE_DECISION_LOG_H
#define QUORVEX_ED2K_GATE_DECISION_LOG_H

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quorvex::ed2k::gate {

enum class Action { Forwarded, Refused, RefusedBanned, NotJudged, MessageDropped };
std::string_view actionName(Action action) noexcept;

// Why a connection was refused or passed without a verdict.
namespace reasons {
inline constexpr std::string_view kDeadline = "deadline";
inline constexpr std::string_view kTooLarge = "too large";
inline constexpr std::string_view kMalformed = "malformed";
inline constexpr std::string_view kConnectionLimit = "connection limit";
inline constexpr std::string_view kClosed = "closed";  // the peer left before a whole first packet
inline constexpr std::string_view kObfuscated = "obfuscated";
inline constexpr std::string_view kBannedAddress = "banned address";
inline constexpr std::string_view kBannedHash = "banned hash";
inline constexpr std::string_view kClientUnreachable = "client unreachable";
inline constexpr std::string_view kClientHandshake = "client handshake";  // no answer, or a wrong one
inline constexpr std::string_view kShuttingDown = "shutting down";
}  // namespace reasons

// One export's answer: its name and the label (null: no verdict).
struct ExportAnswer {
  std::string_view exportName;
  const char16_t* label = nullptr;
};

struct Decision {
  std::chrono::system_clock::time_point time;
  std::string peer;                 // "IP:port"
  std::optional<std::string> hash;  // 32 hex digits
  std::optional<std::u16string> name;
  std::vector<ExportAnswer> verdicts;
  Action action = Action::Refused;
  std::string_view reason;  // empty: null
};

// The line for one decision, newline included.
std::string formatDecision(const Decision& decision);

class DecisionLog {
 public:
  // Empty path: standard output.
  explicit DecisionLog(std::string path);
  ~DecisionLog();
  DecisionLog(const DecisionLog&) = delete;
  DecisionLog& operator=(const DecisionLog&) = delete;

  // Opens (or reopens, after the file was rotated away) the log. Returns "" or what failed; on
  // failure the log keeps writing where it wrote before.
  std::string open();

  // Writes the line at once; a log that cannot be written does not stop the gate.
  void write(const Decision& decision);

  std::size_t lines() const noexcept { return lines_; }

 private:
  std::string path_;
  int fd_ = -1;
  std::size_t lines_ = 0;
};

}  // namespace quorvex::ed2k::gate

#endif  // QUORVEX_ED2K_GATE_DECISION_LOG_H
