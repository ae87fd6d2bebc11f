// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The life of the mod names of the theft test: made by the first call that needs them and by no
// other, once under racing first calls, not kept half-made when memory runs out, released at exit.
//
// The names are process-wide, so this binary has nothing else that could make them first, and
// each test needs a process in which they do not exist yet. ctest runs every test in a process
// of its own; run as one process, every test after the first skips itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <latch>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "crossfield/mod_tag_table.h"
#include "crossfield/name_hash_mod.h"
#include "quorvex.h"
#include "rules/host_names.h"
#include "rules/labels.h"
#include "support/alloc_hook.h"

#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 33))
#include <malloc.h>
#define QUORVEX_HAVE_MALLINFO2 1
#endif

namespace {

using quorvex::RcWideString;
using quorvex::crossfield::explainNameHashMod;
using quorvex::crossfield::modTagTableBuilds;
using quorvex::crossfield::modTagTableBuilt;
using quorvex::testing::AllocationPlan;
using quorvex::testing::FailMode;
namespace labels = quorvex::labels;

// Bytes the process holds from malloc, where the C library can tell exactly: glibc counts blocks
// in its per-thread cache as in use, so only with that cache off (tests/CMakeLists.txt sets the
// tunable for ctest). Elsewhere 0, and the leak check below holds trivially.
std::size_t bytesInUse() {
#if defined(QUORVEX_HAVE_MALLINFO2)
  static const bool exact = [] {
    const char* tunables = std::getenv("GLIBC_TUNABLES");
    return tunables != nullptr &&
           std::string_view(tunables).find("glibc.malloc.tcache_count=0") != std::string_view::npos;
  }();
  if (exact) return mallinfo2().uordblks;
#endif
  return 0;
}

// Each test starts from a process in which nothing has reached the theft test yet: the first test
// of a process checks that the names do not exist; a later one cannot know and skips.
bool earlierTestRan = false;
#define START_IN_A_FRESH_PROCESS()                                                                          \
  if (std::exchange(earlierTestRan, true)) GTEST_SKIP() << "needs a process of its own (ctest runs it so)"; \
  ASSERT_FALSE(modTagTableBuilt());                                                                         \
  ASSERT_EQ(modTagTableBuilds(), 0U)

const RcWideString kHash(u"0123456789ABCDEF0123456789ABCDEF");

TEST(ModTagTable, NotMadeUntilACallReachesTheTheftTest) {
  START_IN_A_FRESH_PROCESS();  // not made at load

  const std::u16string tlh = std::u16string(quorvex::hosts::kCommunityPrefix) + u"1.23]";
  // One call for every way of ending before the theft test.
  const struct {
    std::u16string_view name;
    std::u16string_view hash;
    std::u16string_view mod;
    const char16_t* label;
  } early[] = {
      {u"", u"0123456789ABCDEF0123456789ABCDEF", u"Nuvark 4.4", nullptr},
      {u"peer \u00ABScarAngel\u00BB", u"", u"foo", nullptr},
      {u"[CHN][VeryCD]yourname", u"0", u"VeryCD 071107 X-Mod", labels::FakeVeryCD},
      {u"peer \u00ABScarAngel", u"154CE646120E96CC798C439A20D26F8D", u"X-Mod", labels::CommunityUserhash},
      {u"peer \u00ABScarAngel", u"00000000000E00000000000000006F00", u"X-Mod", labels::CorruptUserhash},
      {u"peer \u00ABScarAngel", u"DA1CEEE05B0E5319B3B48CAED24C6F4A", u"X-Mod", labels::BadUserhash},
      {u"peer \u00ABScarAngel ", u"0", u"", labels::AEdit},
      {u"peer \u00ABScarAngel", u"0", u"4F3A2B1C0D", labels::HexModstring},
      {u"\u00ABScarAngel[A1B2C3]", u"0", u"X-Mod", labels::HexCodeAddon},
      {tlh, u"0", u"X-Mod", labels::TlhCommunity},
      {u"\u00ABScarAngel[1.23]", u"0", u"", labels::GhostMod},
      {u"Silver Surfer User[1.23]", u"0", u"X-Mod", labels::FakeSilverSurfer},
      {u"\u00ABScarAngel[SE]x/]", u"0", u"X-Mod 1234", labels::MysteryModString},
      {u"peer \u00ABScarAngel", u"CB42F563EE0EA7907395420CAC146FF5", u"", nullptr},
  };
  for (const auto& c : early) {
    const RcWideString name(c.name.data(), c.name.size());
    const RcWideString hash(c.hash.data(), c.hash.size());
    const RcWideString mod(c.mod.data(), c.mod.size());
    AllocationPlan count;
    EXPECT_EQ(explainNameHashMod(name, hash, mod).label, c.label);
    EXPECT_EQ(count.allocations(), 0U);
  }
  EXPECT_FALSE(modTagTableBuilt());
  EXPECT_EQ(modTagTableBuilds(), 0U);

  // The first call that gets there makes all nine names; later ones reuse them.
  const RcWideString name(u"peer");
  const RcWideString mod(u"abc");
  const RcWideString lastEntry(u"RaJiL 2.2");
  {
    AllocationPlan count;
    EXPECT_EQ(explainNameHashMod(name, kHash, mod).label, nullptr);
    EXPECT_EQ(count.allocations(), 9U);
  }
  EXPECT_TRUE(modTagTableBuilt());
  for (int i = 0; i < 3; ++i) {
    AllocationPlan count;
    EXPECT_EQ(explainNameHashMod(name, kHash, lastEntry).label, labels::ModStringThief);
    EXPECT_EQ(count.allocations(), 0U);
  }
  EXPECT_EQ(modTagTableBuilds(), 1U);
}

// Failing the n-th allocation of the build, for every n: the call throws (the export answers
// null), nothing it made is kept, and the next call starts the build from the beginning.
TEST(ModTagTable, AFailedBuildLeavesNothingAndTheNextCallBuildsAnew) {
  START_IN_A_FRESH_PROCESS();
  const RcWideString name(u"peer \u00ABRaJiL");
  const RcWideString mod(u"abc");
  try {
    throw std::bad_alloc();  // whatever the first exception of a process sets up stays out of the count
  } catch (const std::bad_alloc&) {
  }
  for (const FailMode mode : {FailMode::Once, FailMode::FromThenOn}) {
    for (std::size_t n = 1; n <= 9; ++n) {
      const std::size_t before = bytesInUse();
      bool threw = false;
      std::size_t failures = 0;
      {
        AllocationPlan plan(mode, n);
        try {
          explainNameHashMod(name, kHash, mod);
        } catch (const std::bad_alloc&) {
          threw = true;
        }
        failures = plan.failures();
      }
      EXPECT_TRUE(threw) << "failing allocation " << n;
      EXPECT_EQ(failures, 1U) << "failing allocation " << n;  // the build stops at the first failure
      EXPECT_EQ(bytesInUse(), before) << "names kept after failing allocation " << n;
      EXPECT_FALSE(modTagTableBuilt());
      EXPECT_EQ(modTagTableBuilds(), 0U);
    }
  }

  // The same through the export: null, and the host's nickname is released as on every path.
  const RcWideString hostName(u"peer \u00ABRaJiL");
  {
    AllocationPlan plan(FailMode::Once, 5);
    EXPECT_EQ(QVZCheckNameAndHashAndMod(hostName, kHash, mod), nullptr);
    EXPECT_EQ(plan.failures(), 1U);
  }
  EXPECT_EQ(hostName.use_count(), 1);
  EXPECT_FALSE(modTagTableBuilt());

  {
    AllocationPlan count;
    EXPECT_EQ(QVZCheckNameAndHashAndMod(hostName, kHash, mod), labels::ModStringThief);  // the ninth entry
    EXPECT_EQ(count.allocations(), 9U);                                                  // all nine made again
  }
  EXPECT_EQ(hostName.use_count(), 1);
  EXPECT_TRUE(modTagTableBuilt());
  EXPECT_EQ(modTagTableBuilds(), 1U);
}

// Many first calls released at once: each waits for a complete table and answers right, and the
// table is made once.
TEST(ModTagTable, RacingFirstCallsMakeItOnce) {
  START_IN_A_FRESH_PROCESS();
  const struct {
    const char16_t* name;
    const char16_t* mod;
    const char16_t* label;
  } calls[] = {
      {u"peer", u"RaJiL 2.2", labels::ModStringThief},              // needs the last entry
      {u"peer \u00ABRaJiL\u00BB", u"abc", labels::ModStringThief},  // the last entry, the other way
      {u"peer \u00ABNuvark\u00BB", u"Nuvark 4.4", nullptr},         // walks all nine
      {u"peer", u"Nuvark 4.3", nullptr},
  };
  // Every thread is up and spinning before the start signal, so the first calls meet within a
  // few nanoseconds rather than a scheduler wake-up apart.
  const int kThreads = static_cast<int>(std::max(4U, std::thread::hardware_concurrency()));
  std::latch ready(kThreads + 1);
  std::atomic<bool> go{false};
  std::vector<int> wrong(static_cast<std::size_t>(kThreads), 0);
  std::vector<std::thread> threads;
  threads.reserve(static_cast<std::size_t>(kThreads));
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const auto& call = calls[static_cast<std::size_t>(t) % std::size(calls)];
      const RcWideString name(call.name);
      const RcWideString mod(call.mod);
      ready.count_down();
      while (!go.load(std::memory_order_acquire)) {
      }
      for (int i = 0; i < 100; ++i) {
        if (explainNameHashMod(name, kHash, mod).label != call.label) ++wrong[static_cast<std::size_t>(t)];
      }
    });
  }
  ready.arrive_and_wait();
  go.store(true, std::memory_order_release);
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(wrong[static_cast<std::size_t>(t)], 0) << "thread " << t;
  EXPECT_TRUE(modTagTableBuilt());
  EXPECT_EQ(modTagTableBuilds(), 1U);
}

// Registered before the names exist, so it runs after their release (handlers and static
// destructors run in the reverse order of their registration).
void checkReleasedAtExit() {
  if (modTagTableBuilt() || modTagTableBuilds() != 1) std::_Exit(EXIT_FAILURE);
}

TEST(ModTagTable, ReleasedAtExit) {
  START_IN_A_FRESH_PROCESS();
  ASSERT_EQ(std::atexit(checkReleasedAtExit), 0);
  EXPECT_EQ(explainNameHashMod(RcWideString(u"peer"), kHash, RcWideString(u"X-Mod")).label, labels::ModStringThief);
  EXPECT_TRUE(modTagTableBuilt());
}

}  // namespace
