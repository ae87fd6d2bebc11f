// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "judge.h"

#include <new>

#include "chat/message_spam.h"
#include "crossfield/name_hash_mod.h"
#include "names/modstring_hard.h"
#include "names/modstring_soft.h"
#include "names/username.h"
#include "quorvex.h"
#include "text/text.h"

namespace quorvex::cli {

namespace {

// Runs one parsed record through the library's checks and, as a separate step, finds the reasons.
// judgeEach() decides from the fields that are present which checks to run and streams each answer
// to a callback; judge() collects the same walk in a list. explain() takes one of those calls and
// looks up the reason for the same export, using the call's item to find the tag or message again.
// The record must therefore not change in between, and a call may only be explained with the
// record that produced it, since optional fields are dereferenced there without a test.
const std::u16string kEmpty;

// Answers a reference, so the fallback must outlive the call: judgeEach() keeps the c_str() of the
// result across two checks.
const std::u16string& orEmpty(const Slot<std::u16string>& text) { return text ? *text : kEmpty; }

RcWideString object(const std::u16string& text) { return RcWideString(text.data(), text.size()); }

// The exports get a bare C string while the explaining functions get a view with a length. The cut
// gives both the same text: "ab", NUL, "cd" is explained as "ab".
text::View cut(const std::u16string& text) noexcept { return text::untilNul(text::View(text)); }

}  // namespace

bool judgesList(Export e) noexcept { return e == Export::HelloTag || e == Export::InfoTag || e == Export::MessageSpam; }

void judge(const Record& record, Variants variants, std::vector<Call>& calls) {
  calls.clear();
  judgeEach(record, variants, [&](const Call& call) {
    calls.push_back(call);
    return true;
  });
}

// The blocks follow the export order, which ResultWriter needs to place its keys. A list that is
// present but empty makes no call, and a false from `each` ends the whole walk, not just the
// current list.
void judgeEach(const Record& record, Variants variants, EachCall each) {
  if (record.helloTags) {
    for (std::uint32_t i = 0; i < record.helloTags->size(); ++i) {
      if (!each({Export::HelloTag, i, QVZCheckHelloTag((*record.helloTags)[i])})) return;
    }
  }
  if (record.infoTags) {
    for (std::uint32_t i = 0; i < record.infoTags->size(); ++i) {
      if (!each({Export::InfoTag, i, QVZCheckInfoTag((*record.infoTags)[i])})) return;
    }
  }
  if (record.name) {
    const char16_t* name = record.name->c_str();
    if (variants.soft && !each({Export::UsernameSoft, 0, QVZCheckUsername_Soft(name)})) return;
    if (variants.hard && !each({Export::UsernameHard, 0, QVZCheckUsername_Hard(name)})) return;
  }
  if (record.mod) {
    const char16_t* mod = record.mod->c_str();
    const char16_t* version = orEmpty(record.version).c_str();
    if (variants.soft && !each({Export::ModstringSoft, 0, QVZCheckModstring_Soft(mod, version)})) return;
    if (variants.hard && !each({Export::ModstringHard, 0, QVZCheckModstring_Hard(mod, version)})) return;
  }
  if (record.name && record.hash) {
    const RcWideString name = object(*record.name);
    const RcWideString hash = object(*record.hash);
    const RcWideString mod = object(orEmpty(record.mod));
    // The nickname goes by value: the copy's reference is the library's to drop.
    if (!each({Export::NameHashMod, 0, QVZCheckNameAndHashAndMod(name, hash, mod)})) return;
  }
  if (record.messages) {
    for (std::uint32_t i = 0; i < record.messages->size(); ++i) {
      if (!each({Export::MessageSpam, i, QVZCheckMessageSpam((*record.messages)[i].c_str())})) return;
    }
  }
}

namespace {

Explanation because(const Verdict& verdict) {
  Explanation why;
  why.verdict = verdict;
  return why;
}

// The first row with the tag wins, and a hit at index 4 is reported as position 5. Without a hit
// the row stays null and the label keeps its default.
Explanation explainTag(std::span<const tags::TagRow> table, std::string_view tableName, std::int32_t tag) {
  Explanation why;
  why.table = tableName;
  for (std::size_t i = 0; i < table.size(); ++i) {
    if (table[i].tag == tag) {
      why.row = &table[i];
      why.rowPosition = i + 1;
      why.verdict.label = table[i].label;
      break;
    }
  }
  return why;
}

}  // namespace

Explanation explain(const Record& record, const Call& call) {
  switch (call.which) {
    case Export::HelloTag:
      return explainTag(tags::helloTable(), "hello tags", (*record.helloTags)[call.item]);
    case Export::InfoTag:
      return explainTag(tags::infoTable(), "info tags", (*record.infoTags)[call.item]);
    case Export::UsernameSoft:
      return because(names::explainUsernameSoft(cut(*record.name)));
    case Export::UsernameHard:
      return because(names::explainUsernameHard(cut(*record.name)));
    case Export::ModstringSoft:
      return because(names::explainModstringSoft(cut(*record.mod), cut(orEmpty(record.version))));
    case Export::ModstringHard:
      return because(names::explainModstringHard(cut(*record.mod), cut(orEmpty(record.version))));
    case Export::NameHashMod:
      // Only this case builds string objects, from the whole texts without cut(), so it alone
      // handles running out of memory.
      try {
        return because(
            crossfield::explainNameHashMod(object(*record.name), object(*record.hash), object(orEmpty(record.mod))));
      } catch (const std::bad_alloc&) {
        return {};  // as the export answers when memory runs out: no verdict
      }
    case Export::MessageSpam:
      return because(chat::explainMessageSpam(cut((*record.messages)[call.item])));
  }
  return {};
}

rules::Subject subjectOf(const Record& record, const Call& call) noexcept {
  rules::Subject subject;
  if (record.name) subject[rules::Field::UserName] = cut(*record.name);
  if (record.mod) subject[rules::Field::ModString] = cut(*record.mod);
  if (record.version) subject[rules::Field::ClientVersion] = cut(*record.version);
  if (record.hash) subject[rules::Field::UserHash] = cut(*record.hash);
  // For the other exports `item` is no index into the messages, so the field is left unset.
  if (call.which == Export::MessageSpam) subject[rules::Field::Message] = cut((*record.messages)[call.item]);
  return subject;
}

bool sameLabel(const char16_t* a, const char16_t* b) noexcept {
  // Two nulls agree, a null and a text do not. The test comes first because a view measures its
  // text by reading it.
  if (a == nullptr || b == nullptr) return a == b;
  return text::View(a) == text::View(b);
}

}  // namespace quorvex::cli
