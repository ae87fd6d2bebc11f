// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// Every export called from many threads at once. The host hands copies of one string object to
// calls on different threads, so reference counts change concurrently; the mod-name table is
// built by whichever first call gets there. Run under ThreadSanitizer these must show no race;
// in any build every thread must get the answers of a single-threaded run.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "catalog/catalog.h"
#include "hardening/peer_inputs.h"
#include "quorvex.h"

namespace {

using quorvex::RcWideString;
namespace hardening = quorvex::hardening;
namespace catalog = quorvex::catalog;

constexpr int kThreads = 12;

std::u16string textOf(const RcWideString& s) { return {s.c_str(), s.length()}; }

RcWideString make(std::u16string_view text) { return RcWideString(text.data(), text.size()); }

// The host's strings, one object per field of every peer; all threads share them.
struct HostPeer {
  RcWideString name, hash, mod;
};

std::vector<HostPeer> hostPeers() {
  std::vector<HostPeer> peers;
  for (const auto& p : hardening::kPeers) peers.push_back({make(p.userName), make(p.userHash), make(p.modString)});
  for (const auto& p : hardening::kTheftPeers) peers.push_back({make(p.userName), make(p.userHash), make(p.modString)});
  return peers;
}

// Every classifying export over every input, in a fixed order: one answer per call.
std::vector<const char16_t*> oneRound(const std::vector<HostPeer>& peers, const std::vector<std::u16string>& names,
                                      const std::vector<std::u16string>& mods,
                                      const std::vector<std::u16string>& versions,
                                      const std::vector<std::u16string>& messages) {
  std::vector<const char16_t*> answers;
  for (const std::int32_t tag : hardening::kTagNumbers) {
    answers.push_back(QVZCheckHelloTag(tag));
    answers.push_back(QVZCheckInfoTag(tag));
  }
  for (const std::u16string& name : names) {
    answers.push_back(QVZCheckUsername_Soft(name.c_str()));
    answers.push_back(QVZCheckUsername_Hard(name.c_str()));
  }
  for (std::size_t i = 0; i < mods.size(); ++i) {
    answers.push_back(QVZCheckModstring_Soft(mods[i].c_str(), versions[i].c_str()));
    answers.push_back(QVZCheckModstring_Hard(mods[i].c_str(), versions[i].c_str()));
  }
  for (const std::u16string& message : messages) answers.push_back(QVZCheckMessageSpam(message.c_str()));
  for (const HostPeer& peer : peers) {
    const RcWideString copy = peer.name;  // the host's own copy, made and dropped on this thread
    answers.push_back(QVZCheckNameAndHashAndMod(copy, peer.hash, peer.mod));
    answers.push_back(QVZCheckNameAndHashAndMod(peer.name, peer.hash, peer.mod));
  }
  answers.push_back(QVZCheckUserhash());
  answers.push_back(GetQVZVersion() == 41 ? nullptr : u"wrong version");
  return answers;
}

TEST(Concurrency, EveryExportFromManyThreads) {
  const std::vector<HostPeer> peers = hostPeers();
  const std::vector<std::u16string> names(hardening::kUserNames.begin(), hardening::kUserNames.end());
  std::vector<std::u16string> mods, versions;
  for (const auto& [mod, version] : hardening::kModStrings) {
    mods.emplace_back(mod);
    versions.emplace_back(version);
  }
  const std::vector<std::u16string> messages(hardening::kMessages.begin(), hardening::kMessages.end());

  const std::vector<const char16_t*> expected = oneRound(peers, names, mods, versions, messages);

  constexpr int kRounds = 20;
  std::vector<int> mismatches(kThreads, 0);
  std::latch start(kThreads);
  testing::internal::CaptureStderr();
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
#if !defined(_WIN32)  // on Windows TestFunc opens a real box; its own test runs under Xvfb
        if (TestFunc() != 1) ++mismatches[t];
#endif
        for (int round = 0; round < kRounds; ++round) {
          if (oneRound(peers, names, mods, versions, messages) != expected) ++mismatches[t];
        }
      });
    }
  }
  const std::string shown = testing::internal::GetCapturedStderr();

  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
  std::string lines;
#if !defined(_WIN32)
  for (int t = 0; t < kThreads; ++t) lines += "Wux: Inside the DLL!\n";
#endif
  EXPECT_EQ(shown, lines);
  for (const HostPeer& peer : peers) {
    EXPECT_LE(peer.name.use_count(), 1) << "a reference to the shared name was not dropped";
    EXPECT_LE(peer.hash.use_count(), 1);
    EXPECT_LE(peer.mod.use_count(), 1);
  }
  for (std::size_t i = 0; i < hardening::kPeers.size(); ++i) {
    EXPECT_EQ(textOf(peers[i].name), hardening::kPeers[i].userName);
    EXPECT_EQ(textOf(peers[i].mod), hardening::kPeers[i].modString);
  }
}

// Threads that all make the first call at the same moment: one builds the mod-name table, the
// others wait for it and then read it. ctest runs this test in a process of its own, so these
// calls are the first that reach the table. Each thread judges every peer whose answer needs
// the whole table, starting at a different one, so the first calls differ too.
TEST(Concurrency, RacingFirstCallsShareOneTable) {
  std::vector<HostPeer> peers;
  for (const auto& p : hardening::kTheftPeers) peers.push_back({make(p.userName), make(p.userHash), make(p.modString)});

  std::vector<std::vector<const char16_t*>> answers(kThreads, std::vector<const char16_t*>(peers.size()));
  std::latch start(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        for (std::size_t k = 0; k < peers.size(); ++k) {
          const std::size_t i = (k + static_cast<std::size_t>(t)) % peers.size();
          answers[t][i] = QVZCheckNameAndHashAndMod(peers[i].name, peers[i].hash, peers[i].mod);
        }
      });
    }
  }
  for (std::size_t i = 0; i < peers.size(); ++i) {
    const char16_t* const settled = QVZCheckNameAndHashAndMod(peers[i].name, peers[i].hash, peers[i].mod);
    EXPECT_TRUE(catalog::nullOrOneOf(settled, catalog::labelsOf(catalog::Export::NameHashMod)));
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(answers[t][i], settled) << "thread " << t << ", peer " << i;
    EXPECT_EQ(peers[i].name.use_count(), 1);
  }
}

// Copies of one host string made and released on many threads while calls hold them: the
// count must come back to exactly one.
TEST(Concurrency, SharedNameReferencesBalance) {
  const RcWideString name(u"peer \u00abScarAngel\u00bb");
  const RcWideString hash(hardening::kPlainHash.data(), hardening::kPlainHash.size());
  const RcWideString mod(u"ScarAngel 3.0");
  const char16_t* const expected = QVZCheckNameAndHashAndMod(name, hash, mod);
  std::atomic<int> wrong{0};
  std::latch start(kThreads);
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&] {
        start.arrive_and_wait();
        for (int i = 0; i < 500; ++i) {
          RcWideString mine = name;
          if (QVZCheckNameAndHashAndMod(std::move(mine), hash, mod) != expected) ++wrong;
          if (QVZCheckNameAndHashAndMod(name, hash, mod) != expected) ++wrong;
        }
      });
    }
  }
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(name.use_count(), 1);
  EXPECT_EQ(hash.use_count(), 1);
  EXPECT_EQ(mod.use_count(), 1);
}

}  // namespace
