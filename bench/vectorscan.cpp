// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "vectorscan.h"

#ifdef QUORVEX_HAVE_VECTORSCAN

#include <hs/hs.h>

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <vector>

#include "chat/message_spam_list.h"
#include "names/modstring_hard.h"
#include "names/modstring_hard_lists.h"
#include "names/modstring_soft_list.h"
#include "names/username_lists.h"
#include "rules/labels.h"
#include "rules/rules.h"
#include "text/text.h"

namespace quorvex::bench::vs {

namespace {

using Mask = std::uint64_t;
// The slot must be below 64. Mask{1} makes the shift 64 bits wide; a plain 1 would be an int.
constexpr Mask bit(unsigned slot) { return Mask{1} << slot; }

// Encodes one code point in one to four bytes: U+00B5 gives C2 (0xC0 | 2) and B5 (0x80 | 0x35).
// Surrogates are not checked for here, so toUtf8 replaces lone ones before it calls.
void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// UTF-16 up to the NUL into UTF-8; a lone surrogate becomes U+FFFD.
void toUtf8(const char16_t* p, std::string& out) {
  out.clear();
  for (; *p != 0; ++p) {
    char32_t c = *p;
    // Reading p[1] stays within the text: *p is not the NUL, so p[1] is at most the NUL, which
    // fails the range test.
    if (c >= 0xD800 && c <= 0xDBFF && p[1] >= 0xDC00 && p[1] <= 0xDFFF) {
      // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (p[1] - 0xDC00);
      ++p;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    appendUtf8(out, c);
  }
}

// A literal as a regular expression: every unit outside [A-Za-z0-9] escaped.
std::string literal(std::u16string_view p) {
  std::string out;
  for (const char16_t u : p) {
    if ((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9')) {
      out += static_cast<char>(u);
    } else if (u < 0x80) {
      // Hex escapes keep characters such as '.' or '(' from acting as operators: '.' becomes \x2E.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\x%02X", static_cast<unsigned>(u));
      out += buf;
    } else {
      // Each unit is encoded as a code point of its own, which fits patterns without surrogates.
      appendUtf8(out, u);
    }
  }
  return out;
}

// One pattern ready to compile. The slot is the bit that a hit sets; several expressions may share
// it when they lead to the same verdict.
struct Expression {
  std::string text;
  unsigned flags;
  unsigned slot;
};

// Equality is a search anchored at both ends with \A and \z. HS_FLAG_SINGLEMATCH suffices because
// a slot is one bit, so further matches of the same expression would add nothing. The two equality
// modes differ in HS_FLAG_UCP alone.
Expression expressionOf(const rules::Test& t, unsigned slot) {
  const std::string lit = literal(t.pattern);
  switch (t.mode) {
    case rules::Mode::Contains:
      return {lit, HS_FLAG_UTF8 | HS_FLAG_SINGLEMATCH, slot};
    case rules::Mode::ContainsNoCase:
      return {lit, HS_FLAG_UTF8 | HS_FLAG_UCP | HS_FLAG_CASELESS | HS_FLAG_SINGLEMATCH, slot};
    case rules::Mode::EqualsNoCaseShell:
      return {"\\A" + lit + "\\z", HS_FLAG_UTF8 | HS_FLAG_UCP | HS_FLAG_CASELESS | HS_FLAG_SINGLEMATCH, slot};
    case rules::Mode::EqualsNoCaseAscii:
      return {"\\A" + lit + "\\z", HS_FLAG_UTF8 | HS_FLAG_CASELESS | HS_FLAG_SINGLEMATCH, slot};
  }
  return {lit, 0, slot};
}

// One database for the tests of one text.
class Database {
 public:
  // Compiles the expressions into one block-mode database. An expression's id is its index, and
  // slots_ maps that id back to its slot, since slots repeat. Any failure leaves db_ null, which
  // ok() reports; scan() must not be called then.
  explicit Database(const std::vector<Expression>& expressions) {
    std::vector<const char*> texts;
    std::vector<unsigned> flags, ids;
    for (std::size_t i = 0; i < expressions.size(); ++i) {
      // These pointers borrow from the caller's strings, which need to last only until the compile
      // call returns.
      texts.push_back(expressions[i].text.c_str());
      flags.push_back(expressions[i].flags);
      ids.push_back(static_cast<unsigned>(i));
      slots_.push_back(expressions[i].slot);
    }
    hs_compile_error_t* error = nullptr;
    if (hs_compile_multi(texts.data(), flags.data(), ids.data(), static_cast<unsigned>(texts.size()), HS_MODE_BLOCK,
                         nullptr, &db_, &error) != HS_SUCCESS) {
      std::fprintf(stderr, "vectorscan: %s\n", error != nullptr ? error->message : "compile failed");
      hs_free_compile_error(error);
      db_ = nullptr;
      return;
    }
    // A scan needs scratch space as well as the database, so failing to get it also turns ok()
    // false.
    if (hs_alloc_scratch(db_, &scratch_) != HS_SUCCESS) db_ = nullptr;
  }
  bool ok() const { return db_ != nullptr; }

  // The slots that hit; the scan ends early once a slot of `stop` hit.
  Mask scan(const std::string& utf8, Mask stop) const {
    Context c{this, 0, stop};
    // The result is not looked at: a scan that onMatch stops does not return HS_SUCCESS either,
    // and the hits are in c both ways.
    hs_scan(db_, utf8.data(), static_cast<unsigned>(utf8.size()), 0, scratch_, onMatch, &c);
    return c.hits;
  }

 private:
  // What onMatch needs, passed through the library's untyped context pointer.
  struct Context {
    const Database* db;
    Mask hits;
    Mask stop;
  };
  // A nonzero return ends the scan. After such a stop the mask may lack slots that would have hit
  // later in the text, so callers must test the stop slot before any other.
  static int onMatch(unsigned id, unsigned long long, unsigned long long, unsigned, void* ctx) {
    auto* c = static_cast<Context*>(ctx);
    c->hits |= bit(c->db->slots_[id]);
    return (c->hits & c->stop) != 0 ? 1 : 0;
  }

  hs_database_t* db_ = nullptr;
  hs_scratch_t* scratch_ = nullptr;  // one per database; the benchmark runs on one thread
  std::vector<unsigned> slots_;
};

// The rules of a list as expressions for one text: plain rules give `slot`; each test of a
// combined rule gets a slot of its own from `next`, recorded in `combined`.
struct Combined {
  // Points into the rule list, which must outlive this record.
  const rules::Rule* rule;
  // The slot that settle() sets once the whole rule holds.
  unsigned target;
  // Entry k is the slot of tests[k] in that group; second is empty when the rule has no second
  // group.
  std::vector<unsigned> first, second;
};

// A plain rule is kept only if its test is on `field`. A combined rule takes its slots whatever
// the field, so that runs for different fields over the same lists, from the same `next`, number
// the tests alike. With a null `combined`, combined rules are left out and `next` stays put.
void add(std::vector<Expression>& out, std::span<const rules::Rule> list, rules::Field field, unsigned slot,
         unsigned& next, std::vector<Combined>* combined) {
  for (const rules::Rule& rule : list) {
    if (!rule.combined()) {
      if (rule.first.tests[0].field == field) out.push_back(expressionOf(rule.first.tests[0], slot));
      continue;
    }
    if (combined == nullptr) continue;
    Combined c{&rule, slot, {}, {}};
    // With next at 7, a rule of two first tests and one second test gets first = {7, 8} and second
    // = {9}, and leaves next at 10.
    for (std::size_t k = 0; k < rule.first.count; ++k) c.first.push_back(next++);
    for (std::size_t k = 0; k < rule.second.count; ++k) c.second.push_back(next++);
    combined->push_back(c);
  }
}

// Adds the expressions of the combined rules' tests on `field`, in the slots given to them.
void addCombined(std::vector<Expression>& out, const std::vector<Combined>& combined, rules::Field field) {
  for (const Combined& c : combined) {
    for (std::size_t k = 0; k < c.first.size(); ++k) {
      // Tests on the other field are passed over here; they belong in the other text's database,
      // under the slots already given to them.
      if (c.rule->first.tests[k].field == field) out.push_back(expressionOf(c.rule->first.tests[k], c.first[k]));
    }
    for (std::size_t k = 0; k < c.second.size(); ++k) {
      if (c.rule->second.tests[k].field == field) out.push_back(expressionOf(c.rule->second.tests[k], c.second[k]));
    }
  }
}

// Turns hits of single tests into verdict slots: a combined rule holds when any first test hit
// and, if it has second tests, any of those hit too. With first = {7, 8} and second = {9}, bits 8
// and 9 set the target, while 7 and 8 alone do not. Slots of plain rules pass through unchanged.
Mask settle(const std::vector<Combined>& combined, Mask hits) {
  auto any = [&](const std::vector<unsigned>& slots) {
    for (const unsigned s : slots) {
      if ((hits & bit(s)) != 0) return true;
    }
    return false;
  };
  for (const Combined& c : combined) {
    if (any(c.first) && (c.second.empty() || any(c.second))) hits |= bit(c.target);
  }
  return hits;
}

// --- Nicknames ---------------------------------------------------------------------------------

constexpr auto N = rules::Field::UserName;
// The first two slots are used by the soft database, the other three by the hard one.
enum : unsigned { kSoftList, kComMarker, kMain, kTagTwice, kClosing };

// Both databases are built from plain rules alone, as add() gets no list for combined ones.
struct Names {
  Database soft;
  Database hard;
  static std::vector<Expression> softExpressions() {
    std::vector<Expression> e;
    unsigned next = 0;
    add(e, names::kUsernameSoftList, N, kSoftList, next, nullptr);
    add(e, names::kComMarkerSearch, N, kComMarker, next, nullptr);
    return e;
  }
  static std::vector<Expression> hardExpressions() {
    std::vector<Expression> e;
    unsigned next = 0;
    add(e, names::kUsernameHardMainList, N, kMain, next, nullptr);
    add(e, names::kUsernameHardClosingList, N, kClosing, next, nullptr);
    const std::string tag = literal(names::kEPlusTagSearch[0].first.tests[0].pattern);
    // Hits when the tag occurs twice without overlap. HS_FLAG_DOTALL lets the text between the two
    // hold line breaks.
    e.push_back({tag + ".*" + tag, HS_FLAG_UTF8 | HS_FLAG_DOTALL | HS_FLAG_SINGLEMATCH, kTagTwice});
    return e;
  }
  Names() : soft(softExpressions()), hard(hardExpressions()) {}
};

// Compiled once, on the first call. available() makes that call too, so asking it first keeps
// compilation out of a timed loop.
const Names& names() {
  static const Names n;
  return n;
}

// Kept between calls so that their capacity is reused, and a conversion allocates only when a text
// outgrows it. Each call overwrites them.
thread_local std::string utf8A, utf8B;

// --- Mod strings -------------------------------------------------------------------------------

constexpr auto M = rules::Field::ModString;
constexpr auto V = rules::Field::ClientVersion;
// Slots of the verdicts, in the order modstringHard() first needs them. kFirstCombined is 7, where
// the slots for single tests of combined rules begin; the last of those must still be below 64 to
// fit a Mask.
enum : unsigned { kFlashget, kStages, kEdonkey, kNuvark, kFake, kShortRule, kClosingChecks, kFirstCombined };

// One database per text, with one slot numbering across both, so that their hits can be joined in
// a single mask and settled against `combined`.
struct Mods {
  std::vector<Combined> combined;
  Database v, m;
  // Every field must go through the same lists in the same order, because that order decides the
  // slots of the combined rules' tests.
  static std::vector<Expression> expressions(rules::Field f, std::vector<Combined>* combined) {
    std::vector<Expression> e;
    unsigned next = kFirstCombined;
    add(e, names::kModstringHardClientVersionTest, f, kFlashget, next, combined);
    add(e, names::kModstringHardStage1, f, kStages, next, combined);
    add(e, names::kModstringHardStage3, f, kStages, next, combined);
    add(e, names::kEdonkeyClientSearch, f, kEdonkey, next, combined);
    add(e, names::kNuvarkSearch, f, kNuvark, next, combined);
    add(e, names::kModstringHardFakeTest, f, kFake, next, combined);
    add(e, names::kShortRuleClientSearch, f, kShortRule, next, combined);
    add(e, names::kModstringHardClosingChecks, f, kClosingChecks, next, combined);
    return e;
  }
  static std::vector<Expression> withCombined(rules::Field f) {
    std::vector<Combined> c;
    std::vector<Expression> e = expressions(f, &c);
    addCombined(e, c, f);
    return e;
  }
  // The last call is made only to fill `combined`; its expressions are dropped. Running it for M
  // serves V as well, since the numbering does not depend on the field.
  Mods() : v(withCombined(V)), m(withCombined(M)) { expressions(M, &combined); }
};

const Mods& mods() {
  static const Mods m;
  return m;
}

// The same arrangement as Mods with a single verdict: slot 0 is the answer, and tests of combined
// rules count from 1.
struct Mild {
  std::vector<Combined> combined;
  Database v, m;
  static std::vector<Expression> expressions(rules::Field f, std::vector<Combined>* combined) {
    std::vector<Expression> e;
    unsigned next = 1;
    add(e, names::kModstringSoftList, f, 0, next, combined);
    // `combined` must not be null here, as it is read back right after add() fills it.
    addCombined(e, *combined, f);
    return e;
  }
  static std::vector<Expression> withCombined(rules::Field f) {
    std::vector<Combined> c;
    return expressions(f, &c);
  }
  Mild() : v(withCombined(V)), m(withCombined(M)) {
    std::vector<Expression> unused;
    // Must start at 1 as in expressions(), or settle() would look at the wrong bits.
    unsigned next = 1;
    add(unused, names::kModstringSoftList, M, 0, next, &combined);
  }
};

const Mild& mild() {
  static const Mild m;
  return m;
}

struct Chat {
  Database db;
  static std::vector<Expression> expressions() {
    std::vector<Expression> e;
    unsigned next = 1;
    add(e, chat::kMessageSpamList, rules::Field::Message, 0, next, nullptr);
    return e;
  }
  Chat() : db(expressions()) {}
};

const Chat& chatDb() {
  static const Chat c;
  return c;
}

// Prefixes are compared with case. "CHN " needs more than eight units in all: "CHN abcd" is not
// exempt, "CHN abcde" is. An empty mod string is exempt, so it never fails the scheme.
bool exemptFromScheme(text::View m) {
  if (m.empty()) return true;
  if (m.starts_with(u"CHN ") && m.size() > 8) return true;
  return m.starts_with(u"Apollo") || m.starts_with(u"sivka");
}

}  // namespace

// Builds every database on its first call and is true only if all of them compiled and have
// scratch space. The functions below scan without checking, so call this first.
bool available() {
  return names().soft.ok() && names().hard.ok() && mods().v.ok() && mods().m.ok() && mild().v.ok() && mild().m.ok() &&
         chatDb().db.ok();
}

// The client version goes first: a plain rule that hits there settles the answer before the mod
// string is converted.
const char16_t* modstringSoft(const char16_t* modString, const char16_t* clientVersion) {
  const Mild& db = mild();
  toUtf8(clientVersion, utf8B);
  Mask hits = db.v.scan(utf8B, bit(0));
  if ((hits & bit(0)) != 0) return labels::BadModstring;
  toUtf8(modString, utf8A);
  // Hits of both texts are joined before settle(), since a combined rule may test one text in each
  // group.
  hits |= db.m.scan(utf8A, bit(0));
  return (settle(db.combined, hits) & bit(0)) != 0 ? labels::BadModstring : nullptr;
}

const char16_t* messageSpam(const char16_t* message) {
  toUtf8(message, utf8A);
  if ((chatDb().db.scan(utf8A, bit(0)) & bit(0)) != 0) return labels::SpamMessage;
  // A message of nothing but spaces is judged on the UTF-16 text, outside the database.
  return text::allSpace(text::view(message)) ? labels::SpamMessage : nullptr;
}

const char16_t* usernameSoft(const char16_t* name) {
  toUtf8(name, utf8A);
  // Only the soft list stops the scan. A marker hit lets it run on, because a later soft-list hit
  // takes precedence.
  const Mask hits = names().soft.scan(utf8A, bit(kSoftList));
  if ((hits & bit(kSoftList)) != 0) return labels::BadUsername;
  const text::View n = text::view(name);
  // Guards the reads of n[1] and n[3] below.
  if (n.size() < 4) return nullptr;
  if (n[1] <= 0x1F && n[3] <= 0x1F) return labels::CommunityUsername;
  if (n[0] == u'v' && (hits & bit(kComMarker)) != 0) return labels::NUvark;
  return nullptr;
}

// The order of the tests is the order of precedence. kMain and kClosing give the same label but
// need separate slots, because the doubled tag comes between them with a label of its own.
const char16_t* usernameHard(const char16_t* name) {
  toUtf8(name, utf8A);
  const Mask hits = names().hard.scan(utf8A, bit(kMain));
  if ((hits & bit(kMain)) != 0) return labels::BadUsername;
  if ((hits & bit(kTagTwice)) != 0) return labels::NewKetamine;
  if ((hits & bit(kClosing)) != 0) return labels::BadUsername;
  return nullptr;
}

// Each return below outranks those after it, so the order of the checks is part of the result.
// Only kFlashget and kStages end a scan early, as they are the first verdicts tested after their
// scans.
const char16_t* modstringHard(const char16_t* modString, const char16_t* clientVersion) {
  const Mods& db = mods();
  toUtf8(clientVersion, utf8B);
  Mask hits = db.v.scan(utf8B, bit(kFlashget));
  if ((hits & bit(kFlashget)) != 0) return labels::Flashget;
  toUtf8(modString, utf8A);
  hits |= db.m.scan(utf8A, bit(kStages));
  // Has to come before the slots are read: any of the verdicts may come from a combined rule.
  hits = settle(db.combined, hits);
  const text::View m = text::view(modString);
  if ((hits & bit(kStages)) != 0 || (!m.empty() && text::allSpace(m))) return labels::BadModstring;
  // For an empty mod string this hit is ignored and the later checks go on.
  if (!m.empty() && (hits & bit(kEdonkey)) != 0) return labels::BadModstring;
  if (!m.empty() && m.front() == u'[') return labels::BadModstring;
  // The hit counts only together with a "]" in the mod string; otherwise the checks continue.
  if ((hits & bit(kNuvark)) != 0 && text::containsNoCase(m, u"]") != text::npos) return labels::BadModstring;
  if ((hits & bit(kFake)) != 0) return labels::FakeNuvark;
  // The exemption covers these two scheme checks alone; the closing checks below still apply.
  if (!exemptFromScheme(m)) {
    // A hit matters only for mod strings of up to four units; longer ones go on to
    // schemeIsValid().
    if ((hits & bit(kShortRule)) != 0 && m.size() <= 4) return labels::BadModstringScheme;
    if (!names::schemeIsValid(m)) return labels::BadModstringScheme;
  }
  if ((hits & bit(kClosingChecks)) != 0 || (!m.empty() && m.front() == u' ')) return labels::BadModstring;
  return nullptr;
}

}  // namespace quorvex::bench::vs

#else  // no Vectorscan

namespace quorvex::bench::vs {
// Tells callers not to use the functions below, whose null would otherwise read as "no rule hit".
bool available() { return false; }
const char16_t* usernameSoft(const char16_t*) { return nullptr; }
const char16_t* usernameHard(const char16_t*) { return nullptr; }
const char16_t* modstringHard(const char16_t*, const char16_t*) { return nullptr; }
const char16_t* modstringSoft(const char16_t*, const char16_t*) { return nullptr; }
const char16_t* messageSpam(const char16_t*) { return nullptr; }
}  // namespace quorvex::bench::vs

#endif
