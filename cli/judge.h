// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// Runs a peer record through the library and explains each answer.
//
// The answers come from the exports of the shared library, exactly as a host would get them.
// The explanations come from the reference forms of the explaining library (quorvex_explain),
// which walk the same step tables and also report which rule decided and where it matched; a tool
// can therefore check that the two agree.
#ifndef QUORVEX_CLI_JUDGE_H
#define QUORVEX_CLI_JUDGE_H

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <type_traits>
#include <vector>

#include "catalog/catalog.h"
#include "record.h"
#include "rules/rules.h"
#include "rules/verdict.h"
#include "tags/tags.h"

namespace quorvex::cli {

// The classifying exports, in the order the output lists them.
using Export = catalog::Export;
using catalog::kExportCount;  // and catalog::exportName(e), found by argument

// True for the exports that judge each element of a list field (tags, messages).
bool judgesList(Export e) noexcept;

// Which variants of the two-variant checks to run; both unless narrowed.
struct Variants {
  bool soft = true;
  bool hard = true;
};

// One export call for a record and what the shared library answered.
struct Call {
  Export which;
  std::uint32_t item = 0;           // index into the list field for list exports
  const char16_t* label = nullptr;  // the library's answer (null: no verdict)
};

// Runs every export that the record's fields allow, in export order, replacing `calls`:
//   hello_tags / info_tags  the tag exports, once per number;
//   name                    both nickname exports;
//   mod (version or "")     both mod-string exports;
//   name and hash (mod or "")  the name, hash and mod export;
//   messages                the chat export, once per message.
void judge(const Record& record, Variants variants, std::vector<Call>& calls);
// A callable taking each call, borrowed for one judgeEach(): unlike std::function it never
// allocates, which matters once per record.
class EachCall {
 public:
  template <typename F>
  EachCall(F&& f) noexcept  // NOLINT(google-explicit-constructor): lambdas convert as arguments
      : object_(static_cast<void*>(&f)), call_([](void* object, const Call& call) {
          return (*static_cast<std::remove_reference_t<F>*>(object))(call);
        }) {}
  bool operator()(const Call& call) const { return call_(object_, call); }

 private:
  void* object_;
  bool (*call_)(void*, const Call&);
};

// The same calls handed over one at a time, so that a record with millions of tags needs no list
// of them; stops early when `each` answers false.
void judgeEach(const Record& record, Variants variants, EachCall each);

// The reason behind one call's answer, from the core.
struct Explanation {
  Verdict verdict;                    // label and reason; for tags the label only
  const tags::TagRow* row = nullptr;  // tags: the row that gave the label
  std::size_t rowPosition = 0;        // tags: its 1-based place in the table
  std::string_view table;             // tags: "hello tags" or "info tags"
};

Explanation explain(const Record& record, const Call& call);

// The texts as the classifier of `call` saw them (each cut at its first NUL), for showing
// where a rule matched.
rules::Subject subjectOf(const Record& record, const Call& call) noexcept;

// The shared library and the explaining library each hold their own copy of the label texts, so
// a label from one and the same label from the other are equal texts at different addresses:
// across that boundary labels compare by text.
bool sameLabel(const char16_t* a, const char16_t* b) noexcept;

}  // namespace quorvex::cli

#endif  // QUORVEX_CLI_JUDGE_H
