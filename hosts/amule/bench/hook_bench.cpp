// SPDX-FileCopyrightText: 2027 The Quorvex developers
// SPDX-License-Identifier: GPL-2.0-or-later
//
// This file is part of the Quorvex host for aMule.
//
// This program is free software; you can redistribute it and/or modify it under the terms of the
// GNU General Public License as published by the Free Software Foundation; either version 2 of
// the License, or (at your option) any later version.
//
// This program is distributed in the hope that it will be useful, but WITHOUT ANY WARRANTY;
// without even the implied warranty of MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE. See
// the GNU General Public License for more details.
//
// You should have received a copy of the GNU General Public License along with this program; if
// not, write to the Free Software Foundation, Inc., 51 Franklin Street, Fifth Floor, Boston, MA
// 02110-1301, USA.
// What the host's hook costs per hello once aMule's reader has handed it the packet's texts: the
// texts converted into the reused buffers, the user hash as hex once, every check of the hello
// through the library that dlopen loaded, as aMule calls it, and what the hook does with each
// verdict short of aMule's logger and ban list: a banning one's nickname escaped for its log
// line, a passing one looked up among the lines written (Written). Beside it, in the same run,
// the same hellos with every text and the hash made afresh for each call, as the hook did before.
// Left out, because they need aMule's core around them: the second read of the packet with
// aMule's CMemFile and CTag, aMule's wxString texts, the log line's formatting and writing, and
// the ban itself.
//
//   quorvex_amule_hook_bench LIBRARY PEERS [benchmark options]
//
// LIBRARY is libquorvex.so, PEERS bench/data/peers.txt (nickname, user hash, mod string).
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "QuorvexJudge.h"
#include "QuorvexText.h"

namespace {

// A hello as aMule holds it after reading: texts of 32-bit code points, the hash as bytes.
struct Hello {
  std::vector<std::int32_t> tags;
  std::wstring name, mod, version;
  std::uint8_t hash[16] = {};
};

std::vector<Hello> hellos;
QuorvexJudge::Judge judge;

bool loadLibrary(const char* path) {
  void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "%s\n", dlerror());
    return false;
  }
  bool every = true;
  QuorvexJudge::ForEachExport(judge.exports, [&](const char* name, auto& function) {
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
    every = every && function != nullptr;
  });
  judge.hard = true;
  return every;
}

std::wstring wide(const std::string& utf8) {
  std::wstring out;
  for (std::size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    const int more = c < 0x80 ? 0 : c < 0xE0 ? 1 : c < 0xF0 ? 2 : 3;
    std::uint32_t point = more == 0 ? c : c & (0x3F >> more);
    for (int k = 1; k <= more && i + k < utf8.size(); ++k) point = point << 6 | (utf8[i + k] & 0x3F);
    out += static_cast<wchar_t>(point);
    i += 1 + more;
  }
  return out;
}

bool loadPeers(const char* path) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name, hash, mod;
    std::getline(fields, name, '\t');
    std::getline(fields, hash, '\t');
    std::getline(fields, mod, '\t');
    Hello h;
    h.name = wide(name);
    h.mod = wide(mod);
    h.version = hellos.size() % 2 == 0 ? L"aMule v2.3.3" : L"eMule v0.50a";
    for (std::size_t i = 0; i < 16 && 2 * i + 1 < hash.size(); ++i) {
      h.hash[i] = static_cast<std::uint8_t>(std::stoi(hash.substr(2 * i, 2), nullptr, 16));
    }
    // The tags of an eMule-compatible hello: name, version, port, UDP ports, the two option
    // sets, the eMule version, and the mod version where there is one.
    h.tags = {0x01, 0x11, 0x0F, 0xF9, 0xFA, 0xFB, 0xFE};
    if (!mod.empty()) h.tags.push_back(0x55);
    hellos.push_back(std::move(h));
  }
  return !hellos.empty();
}

void assignUtf16(std::u16string& out, const std::wstring& text) {
  out.clear();
  for (const wchar_t c : text) QuorvexText::AppendUtf16(out, static_cast<std::uint32_t>(c));
}

// As the hook does now: one Peer, its buffers reused, the hash as hex once.
void BM_HookPerHello(benchmark::State& state) {
  QuorvexJudge::Peer peer;
  QuorvexJudge::Written written;
  std::u32string line;
  std::uint32_t address = 0x0A000000;
  std::size_t verdicts = 0;
  for (auto _ : state) {
    for (const Hello& h : hellos) {
      peer.Clear();
      peer.tags = h.tags;
      peer.hasName = true;
      assignUtf16(peer.name, h.name);
      peer.hasMod = !h.mod.empty();
      assignUtf16(peer.mod, h.mod);
      assignUtf16(peer.version, h.version);
      QuorvexText::AssignHex(peer.hash, h.hash, 16);
      judge.Hello(peer, [&](const QuorvexJudge::Verdict& v) {
        if (v.bans) {
          line = QuorvexText::EscapeForLog(std::u32string(h.name.begin(), h.name.end()));
        } else {
          written.First(address, peer.hash, v.label);
        }
        ++verdicts;
      });
      ++address;
    }
  }
  benchmark::DoNotOptimize(verdicts);
  benchmark::DoNotOptimize(line);
  state.counters["per_hello"] = benchmark::Counter(
      static_cast<double>(hellos.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_HookPerHello);

std::u16string freshUtf16(const std::wstring& text) {
  std::u16string out;
  assignUtf16(out, text);
  return out;
}

// As the hook did before: every text a new string for its call, the hash encoded as a wide
// text of its own (aMule's Encode()) and converted again.
void BM_FreshTextsPerHello(benchmark::State& state) {
  std::size_t verdicts = 0;
  for (auto _ : state) {
    for (const Hello& h : hellos) {
      QuorvexJudge::Peer peer;
      peer.tags = h.tags;
      peer.hasName = true;
      peer.name = freshUtf16(h.name);
      peer.hasMod = !h.mod.empty();
      peer.mod = freshUtf16(h.mod);
      peer.version = freshUtf16(h.version);
      std::wstring encoded;
      for (const std::uint8_t b : h.hash) {
        static constexpr wchar_t kDigits[] = L"0123456789ABCDEF";
        encoded += kDigits[b >> 4];
        encoded += kDigits[b & 15];
      }
      peer.hash = freshUtf16(encoded);
      judge.Hello(peer, [&](const QuorvexJudge::Verdict&) { ++verdicts; });
    }
  }
  benchmark::DoNotOptimize(verdicts);
  state.counters["per_hello"] = benchmark::Counter(
      static_cast<double>(hellos.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_FreshTextsPerHello);

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || !loadLibrary(argv[1]) || !loadPeers(argv[2])) {
    std::fprintf(stderr, "usage: %s LIBRARY PEERS [benchmark options] (a library with every export)\n", argv[0]);
    return 2;
  }
  argv[2] = argv[0];
  argc -= 2;
  argv += 2;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
