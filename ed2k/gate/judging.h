// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// How the gate judges a peer: through the library's exports, exactly as a host calls them.
#ifndef QUORVEX_ED2K_GATE_JUDGING_H
#define QUORVEX_ED2K_GATE_JUDGING_H

#include <string>
#include <string_view>
#include <vector>

#include "protocol/peer_record.h"
#include "quorvex_catalog.h"

namespace quorvex::ed2k::gate {

// One export's answer: its name and the label (null: no verdict).
struct ExportAnswer {
  std::string_view exportName;
  const char16_t* label = nullptr;
};

// Which variant of the nickname and mod-string checks the gate calls.
enum class Check { Soft, Hard };

// The labels that make the gate refuse and ban a peer; none named means every label.
class BanPolicy {
 public:
  BanPolicy() = default;
  explicit BanPolicy(std::vector<std::u16string> labels) : labels_(std::move(labels)) {}
  bool bans(const char16_t* label) const;

 private:
  std::vector<std::u16string> labels_;
};

struct Judgement {
  std::vector<ExportAnswer> answers;  // one per export called, in call order
  const char16_t* banned = nullptr;   // the first answer the policy bans, or null
};

// Judges the hello of `record`:
//   QVZCheckHelloTag            every numbered tag
//   QVZCheckUsername_*          the name, when the hello has one, and each repeated name
//   QVZCheckModstring_*         the mod string ("" when none) with the client version, and each
//                               repeated mod string or version
//   QVZCheckNameAndHashAndMod   name, hash and mod string, when the hello has a name, and each
//                               repeated name or mod string
// Where an export is called on several values, its answer is the first banned label among them,
// else the first label, else null.
Judgement judgeHello(const PeerRecord& record, Check check, const BanPolicy& policy);

// QVZCheckMessageSpam on one chat message.
ExportAnswer judgeMessage(const std::u16string& message);

// The export names as the log writes them.
inline constexpr std::string_view kMessageSpamExport = qvz_export_name(QVZ_EXPORT_MessageSpam);

// A label as UTF-8, for messages on the terminal.
std::string labelText(const char16_t* label);

}  // namespace quorvex::ed2k::gate

#endif  // QUORVEX_ED2K_GATE_JUDGING_H
