// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// What judging a hello costs behind the obfuscation layer, against the same hello in the clear,
// as the gate does it: the first packet framed, decoded and judged through the library's exports;
// behind the layer first the peer's half (MD5 of the key, RC4 set up, 1024 keystream bytes
// discarded, magic, methods, padding), the second copy of the stream the relay keeps for the
// client, and the hello decrypted.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <span>
#include <vector>

#include "gate/judging.h"
#include "packet_builder.h"
#include "protocol/obfuscation.h"
#include "protocol/peer_record.h"

namespace {

using namespace quorvex::ed2k;
using test::Bytes;

const obfuscation::UserHash kClientHash = *obfuscation::parseUserHash("FDFC71C63B0E743FC07824FFB99D6FC7");
const obfuscation::KeyPart kKeyPart = {0x0A, 0x0B, 0x0C, 0x0D};

// A hello with the tags aMule 2.3.3 sends, in its order.
Bytes amuleHello() {
  Bytes hash = test::hashBytes(3);
  hash[5] = 0x0E;
  hash[14] = 0x6F;
  return test::hello(
      test::tagList({test::stringTag(0x01, "kestrel"), test::uint32Tag(0x11, 0x3C), test::uint32Tag(0xF9, 0x3BD),
                     test::uint32Tag(0xFB, test::extendedVersion(3, 2, 3, 3)), test::uint32Tag(0xFA, 0x1F60),
                     test::uint32Tag(0xFE, 0x0A), test::uint32Tag(0xEF, 0x1)}),
      hash);
}

// The peer's half (16 bytes of padding, as a client may send) and its hello, as they come.
Bytes obfuscatedOpening(const Bytes& hello) {
  Bytes clear = {0xC4, 0x6F, 0x5E, 0x83, 0x00, 0x00, 16};
  clear.resize(clear.size() + 16, 0x5C);
  test::put(clear, hello);
  obfuscation::StreamCipher(kClientHash, obfuscation::kPeerKeyByte, kKeyPart).apply(clear);
  return test::concat({{0x5B, kKeyPart[0], kKeyPart[1], kKeyPart[2], kKeyPart[3]}, clear});
}

void judge(std::span<const std::uint8_t> packet, const gate::BanPolicy& policy, benchmark::State& state) {
  const Packet hello{packet[0], packet[kHeaderSize - 1], packet.subspan(kHeaderSize)};
  PeerRecord record;
  if (decodeHello(hello, record) != DecodeStatus::Ok) state.SkipWithError("the hello does not decode");
  gate::Judgement judgement = gate::judgeHello(record, gate::Check::Hard, policy);
  benchmark::DoNotOptimize(judgement.banned);
  benchmark::DoNotOptimize(judgement.answers.data());
}

void BM_JudgeHello_Clear(benchmark::State& state) {
  const Bytes wire = amuleHello();
  const gate::BanPolicy policy;
  for (auto _ : state) judge(wire, policy, state);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * wire.size()));
}

void BM_JudgeHello_Obfuscated(benchmark::State& state) {
  const Bytes hello = amuleHello();
  const Bytes wire = obfuscatedOpening(hello);
  const gate::BanPolicy policy;
  Bytes clear(hello.size());
  for (auto _ : state) {
    obfuscation::PeerHalf half(kClientHash);
    const obfuscation::Progress p = half.feed(wire);
    if (p.status != obfuscation::Status::Ok) state.SkipWithError("the half does not parse");
    obfuscation::StreamCipher toClient = half.peerStream();
    benchmark::DoNotOptimize(&toClient);
    half.peerStream().apply(std::span(wire).subspan(p.consumed), clear.data());
    judge(clear, policy, state);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * wire.size()));
}

// The parts of the difference: one key (MD5, RC4 set-up, 1024 bytes discarded), and the half.
void BM_KeyDerivation(benchmark::State& state) {
  for (auto _ : state) {
    obfuscation::StreamCipher stream(kClientHash, obfuscation::kPeerKeyByte, kKeyPart);
    benchmark::DoNotOptimize(&stream);
  }
}

void BM_PeerHalf(benchmark::State& state) {
  const Bytes wire = obfuscatedOpening(amuleHello());
  for (auto _ : state) {
    obfuscation::PeerHalf half(kClientHash);
    benchmark::DoNotOptimize(half.feed(wire).consumed);
  }
}

BENCHMARK(BM_JudgeHello_Clear);
BENCHMARK(BM_JudgeHello_Obfuscated);
BENCHMARK(BM_KeyDerivation);
BENCHMARK(BM_PeerHalf);

}  // namespace

BENCHMARK_MAIN();
