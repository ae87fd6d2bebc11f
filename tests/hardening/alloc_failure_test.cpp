// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// Memory exhaustion inside the exports and the string operations: every allocation point of a
// call is made to fail, once or from then on, until a call gets through untouched. Each failed
// call must stay inside the boundary, answer null or the right label, and give back every
// reference it took; the next call without failures must answer as if nothing had happened.
//
// The allocation hook replaces the global allocation functions of this test binary, which
// links the core and the exports statically, so it sees every string object that a call
// builds. (The shared library reaches the same functions only where the platform lets an
// executable interpose them, so it is not what these tests rely on.)
#include <gtest/gtest.h>

#include <new>
#include <optional>
#include <string>
#include <vector>

#include "catalog/catalog.h"
#include "crossfield/name_hash_mod.h"
#include "hardening/peer_inputs.h"
#include "quorvex.h"
#include "rules/labels.h"
#include "support/alloc_hook.h"
#include "support/text_helpers.h"
#include "text/string_ops.h"

#if defined(__unix__) || defined(__APPLE__)
#include <sys/wait.h>
#include <unistd.h>
#define QUORVEX_HAVE_FORK 1
#endif

namespace {

using quorvex::RcWideString;
using quorvex::testing::AllocationPlan;
using quorvex::testing::FailMode;
namespace hardening = quorvex::hardening;
namespace catalog = quorvex::catalog;
namespace rules = quorvex::rules;

constexpr FailMode kModes[] = {FailMode::Once, FailMode::FromThenOn};
constexpr std::size_t kGiveUp = 10000;  // no call here comes near this many allocations

const char* modeName(FailMode mode) { return mode == FailMode::Once ? "fail once" : "fail from then on"; }

std::u16string textOf(const RcWideString& s) { return {s.c_str(), s.length()}; }

std::string shown(const char16_t* label) { return label == nullptr ? "(null)" : quorvex::testing::narrow(label); }

// What one call under a plan did.
struct Attempt {
  const char16_t* answer = nullptr;
  bool threw = false;        // something crossed the boundary
  std::size_t failures = 0;  // allocations the plan refused
};

// Calls `call` with the n-th allocation failing for n = 1, 2, ... until a call meets no
// failure, and hands every attempt to `check`. Answers the number of failure points met.
template <class Call, class Check>
std::size_t eachFailurePoint(FailMode mode, const Call& call, const Check& check) {
  for (std::size_t n = 1; n < kGiveUp; ++n) {
    Attempt attempt;
    {
      AllocationPlan plan(mode, n);
      try {
        attempt.answer = call();
      } catch (...) {
        attempt.threw = true;
      }
      attempt.failures = plan.failures();
    }
    check(attempt, n);
    if (attempt.failures == 0) return n - 1;
  }
  ADD_FAILURE() << "a call kept allocating past " << kGiveUp << " points";
  return kGiveUp;
}

// The common checks for an export: nothing crossed, the answer is one of its labels and null
// or the right one when a failure hit, and the next call without failures is right again.
template <class Call>
std::size_t exportUnderFailure(const Call& call, rules::LabelSet labels, const std::string& what) {
  const char16_t* const expected = call();
  EXPECT_TRUE(catalog::nullOrOneOf(expected, labels)) << what;
  std::size_t points = 0;
  for (const FailMode mode : kModes) {
    points += eachFailurePoint(mode, call, [&](const Attempt& attempt, std::size_t n) {
      SCOPED_TRACE(what + ", " + modeName(mode) + " at allocation " + std::to_string(n));
      EXPECT_FALSE(attempt.threw);
      if (attempt.failures == 0) {
        EXPECT_EQ(attempt.answer, expected) << shown(attempt.answer) << " instead of " << shown(expected);
      } else {
        EXPECT_TRUE(attempt.answer == nullptr || attempt.answer == expected) << shown(attempt.answer);
      }
      EXPECT_EQ(call(), expected) << "the next call without failures";
    });
  }
  return points;
}

TEST(AllocationFailure, ModstringHard) {
  std::size_t points = 0;
  for (const auto& [modView, versionView] : hardening::kModStrings) {
    const std::u16string mod(modView), version(versionView);
    points += exportUnderFailure([&] { return QVZCheckModstring_Hard(mod.c_str(), version.c_str()); },
                                 catalog::labelsOf(catalog::Export::ModstringHard),
                                 quorvex::testing::narrow(mod) + " with " + quorvex::testing::narrow(version));
  }
  RecordProperty("failure_points", static_cast<int>(points));
}

TEST(AllocationFailure, MessageSpam) {
  std::size_t points = 0;
  for (const std::u16string_view messageView : hardening::kMessages) {
    const std::u16string message(messageView);
    points += exportUnderFailure([&] { return QVZCheckMessageSpam(message.c_str()); },
                                 catalog::labelsOf(catalog::Export::MessageSpam), quorvex::testing::narrow(message));
  }
  RecordProperty("failure_points", static_cast<int>(points));
}

// The exports that allocate only where they may (none is expected to, but none may let a
// failure out either).
TEST(AllocationFailure, OtherExports) {
  std::size_t points = 0;
  for (const std::u16string_view nameView : hardening::kUserNames) {
    const std::u16string name(nameView);
    points +=
        exportUnderFailure([&] { return QVZCheckUsername_Soft(name.c_str()); },
                           catalog::labelsOf(catalog::Export::UsernameSoft), "soft " + quorvex::testing::narrow(name));
    points +=
        exportUnderFailure([&] { return QVZCheckUsername_Hard(name.c_str()); },
                           catalog::labelsOf(catalog::Export::UsernameHard), "hard " + quorvex::testing::narrow(name));
  }
  for (const auto& [modView, versionView] : hardening::kModStrings) {
    const std::u16string mod(modView), version(versionView);
    points += exportUnderFailure([&] { return QVZCheckModstring_Soft(mod.c_str(), version.c_str()); },
                                 catalog::labelsOf(catalog::Export::ModstringSoft),
                                 quorvex::testing::narrow(mod) + " with " + quorvex::testing::narrow(version));
  }
  for (const std::int32_t tag : hardening::kTagNumbers) {
    points += exportUnderFailure([&] { return QVZCheckHelloTag(tag); }, catalog::labelsOf(catalog::Export::HelloTag),
                                 "hello " + std::to_string(tag));
    points += exportUnderFailure([&] { return QVZCheckInfoTag(tag); }, catalog::labelsOf(catalog::Export::InfoTag),
                                 "info " + std::to_string(tag));
  }
  RecordProperty("failure_points", static_cast<int>(points));
}

// The host's three string objects, and what they must still be after every call.
struct HostStrings {
  RcWideString name, hash, mod;
  std::u16string nameText, hashText, modText;
  long nameRefs, hashRefs, modRefs;

  explicit HostStrings(const hardening::Peer& peer)
      : name(peer.userName.data(), peer.userName.size()),
        hash(peer.userHash.data(), peer.userHash.size()),
        mod(peer.modString.data(), peer.modString.size()),
        nameText(peer.userName),
        hashText(peer.userHash),
        modText(peer.modString),
        nameRefs(name.use_count()),
        hashRefs(hash.use_count()),
        modRefs(mod.use_count()) {}

  // The export as a host calls it: a copy of the name (one more reference), the others by
  // reference.
  const char16_t* judge() const { return QVZCheckNameAndHashAndMod(name, hash, mod); }

  void expectUntouched() const {
    EXPECT_EQ(name.use_count(), nameRefs) << "the name's reference was not dropped";
    EXPECT_EQ(hash.use_count(), hashRefs);
    EXPECT_EQ(mod.use_count(), modRefs);
    EXPECT_EQ(textOf(name), nameText);
    EXPECT_EQ(textOf(hash), hashText);
    EXPECT_EQ(textOf(mod), modText);
  }
};

std::string describe(const hardening::Peer& peer) {
  return quorvex::testing::narrow(peer.userName) + " / " + quorvex::testing::narrow(peer.userHash) + " / " +
         quorvex::testing::narrow(peer.modString);
}

// The core's classifier may give up with std::bad_alloc and with nothing else: an index or
// argument error would be a bug that the boundary's catch-all would only hide.
const char16_t* coreJudge(const HostStrings& host) {
  try {
    return quorvex::crossfield::explainNameHashMod(host.name, host.hash, host.mod).label;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

TEST(AllocationFailure, NameHashMod) {
  std::size_t points = 0;
  std::vector<hardening::Peer> peers(hardening::kPeers.begin(), hardening::kPeers.end());
  peers.insert(peers.end(), hardening::kTheftPeers.begin(), hardening::kTheftPeers.end());
  for (const hardening::Peer& peer : peers) {
    const HostStrings host(peer);
    const std::string what = describe(peer);
    points += exportUnderFailure([&] { return host.judge(); }, catalog::labelsOf(catalog::Export::NameHashMod), what);
    host.expectUntouched();

    const char16_t* const expected = coreJudge(host);
    for (const FailMode mode : kModes) {
      eachFailurePoint(
          mode, [&] { return coreJudge(host); },
          [&](const Attempt& attempt, std::size_t n) {
            SCOPED_TRACE(what + ", core, " + modeName(mode) + " at allocation " + std::to_string(n));
            EXPECT_FALSE(attempt.threw) << "only std::bad_alloc may leave the classifier";
            EXPECT_TRUE(attempt.answer == nullptr || attempt.answer == expected);
            host.expectUntouched();
          });
    }
  }
  RecordProperty("failure_points", static_cast<int>(points));
}

// Reference counts after a failed call, checked inside the loop (the copy that the host hands
// over must be gone on the failure path too).
TEST(AllocationFailure, NameHashModReleasesOnFailure) {
  for (const hardening::Peer& peer : hardening::kPeers) {
    const HostStrings host(peer);
    for (const FailMode mode : kModes) {
      eachFailurePoint(
          mode, [&] { return host.judge(); },
          [&](const Attempt&, std::size_t n) {
            SCOPED_TRACE(describe(peer) + ", " + modeName(mode) + " at allocation " + std::to_string(n));
            host.expectUntouched();
          });
    }
  }
}

#if defined(QUORVEX_HAVE_FORK)
// The answers of a process in which nothing ever failed, taken from a child forked before this
// process could build the mod-name table.
std::vector<int> answersOfCleanChild(const std::vector<hardening::Peer>& peers) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    for (const hardening::Peer& peer : peers) {
      const HostStrings host(peer);
      const char16_t* answer = host.judge();
      int index = -1;
      for (std::size_t i = 0; i < quorvex::labels::kAll.size(); ++i) {
        if (quorvex::labels::kAll[i] == answer) index = static_cast<int>(i);
      }
      if (write(fds[1], &index, sizeof index) != sizeof index) _exit(1);
    }
    _exit(0);
  }
  close(fds[1]);
  std::vector<int> answers;
  int index;
  while (read(fds[0], &index, sizeof index) == sizeof index) answers.push_back(index);
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return {};
  return answers;
}

const char16_t* labelAt(int index) { return index < 0 ? nullptr : quorvex::labels::kAll[index]; }

// A failed build of the mod-name table leaves it unbuilt, and a later call builds it whole.
// The first call of this process that reaches the table runs under the plan, so each of its
// allocations fails in turn before the table is complete; ctest runs every test in a process
// of its own, which makes that call the first. Every answer after the loop needs all nine
// entries, and must agree with a process that never failed.
void tableBuildUnderFailure(FailMode mode) {
  const std::vector<hardening::Peer> peers(hardening::kTheftPeers.begin(), hardening::kTheftPeers.end());
  const std::vector<int> clean = answersOfCleanChild(peers);
  ASSERT_EQ(clean.size(), peers.size()) << "the clean child process failed";

  const HostStrings first(peers.back());
  const std::size_t points = eachFailurePoint(
      mode, [&] { return first.judge(); },
      [&](const Attempt& attempt, std::size_t n) {
        SCOPED_TRACE(std::string(modeName(mode)) + " at allocation " + std::to_string(n));
        EXPECT_FALSE(attempt.threw);
        EXPECT_TRUE(attempt.answer == nullptr || attempt.answer == labelAt(clean.back()));
        first.expectUntouched();
      });
  testing::Test::RecordProperty("failure_points", static_cast<int>(points));
  for (std::size_t i = 0; i < peers.size(); ++i) {
    const HostStrings host(peers[i]);
    EXPECT_EQ(host.judge(), labelAt(clean[i])) << describe(peers[i]);
    host.expectUntouched();
  }
}

TEST(AllocationFailure, TableBuildFailsOnce) { tableBuildUnderFailure(FailMode::Once); }
TEST(AllocationFailure, TableBuildKeepsFailing) { tableBuildUnderFailure(FailMode::FromThenOn); }
#endif

// The string operations: each one that builds a string object either completes with the
// right text or throws std::bad_alloc, and leaves its source exactly as it was.
struct Operation {
  const char* name;
  RcWideString (*run)(const RcWideString&);
};

const Operation kOperations[] = {
    {"construction", [](const RcWideString& s) { return RcWideString(s.c_str()); }},
    {"rightPart 4", [](const RcWideString& s) { return quorvex::text::rightPart(s, 4); }},
    {"rightPart 1", [](const RcWideString& s) { return quorvex::text::rightPart(s, 1); }},
    {"rightPart past the end", [](const RcWideString& s) { return quorvex::text::rightPart(s, 999); }},
    {"leftPart 3", [](const RcWideString& s) { return quorvex::text::leftPart(s, 3); }},
    {"fromIndex 2", [](const RcWideString& s) { return quorvex::text::fromIndex(s, 2); }},
    {"prepend", [](const RcWideString& s) { return quorvex::text::prepend(u'\u00ab', s); }},
    {"prepend to empty", [](const RcWideString&) { return quorvex::text::prepend(u'\u00ab', RcWideString()); }},
    {"trimBoth shared",
     [](const RcWideString& s) {
       RcWideString copy = s;  // shared with the source: trimming must copy first
       quorvex::text::trimBoth(copy);
       return copy;
     }},
    {"trimBoth own",
     [](const RcWideString& s) {
       RcWideString own(s.c_str(), s.length());
       quorvex::text::trimBoth(own);
       return own;
     }},
};

TEST(AllocationFailure, StringOperations) {
  std::size_t points = 0;
  for (const std::u16string_view sourceText :
       {std::u16string_view(u" \u00a0peer[A1B2C3]\t "), std::u16string_view(u"Nuvark"), std::u16string_view(u"\t")}) {
    const RcWideString source(sourceText.data(), sourceText.size());
    for (const Operation& op : kOperations) {
      const std::u16string expected = textOf(op.run(source));
      for (const FailMode mode : kModes) {
        for (std::size_t n = 1;; ++n) {
          SCOPED_TRACE(std::string(op.name) + " of " + quorvex::testing::narrow(sourceText) + ", " + modeName(mode) +
                       " at allocation " + std::to_string(n));
          std::optional<RcWideString> result;
          std::size_t failures = 0;
          bool otherException = false;
          {
            AllocationPlan plan(mode, n);
            try {
              result = op.run(source);
            } catch (const std::bad_alloc&) {
            } catch (...) {
              otherException = true;
            }
            failures = plan.failures();
          }
          EXPECT_FALSE(otherException);
          const std::optional<std::u16string> resultText =
              result ? std::optional<std::u16string>(textOf(*result)) : std::nullopt;
          result.reset();
          EXPECT_EQ(source.use_count(), 1) << "a reference to the source was kept";
          EXPECT_EQ(textOf(source), sourceText);
          if (failures == 0) {
            EXPECT_EQ(resultText, expected);
            points += n - 1;
            break;
          }
          if (resultText) {
            EXPECT_EQ(*resultText, expected) << "completed although an allocation failed";
          }
          EXPECT_EQ(textOf(op.run(source)), expected) << "the next call without failures";
          ASSERT_LT(n, kGiveUp);
        }
      }
    }
  }
  EXPECT_GT(points, 0U);
  RecordProperty("failure_points", static_cast<int>(points));
}

}  // namespace
