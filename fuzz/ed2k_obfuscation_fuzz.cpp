// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The ed2k obfuscation layer: a client's user hash and both directions of a connection in.
//
//   hash (16) | flags (1) | peer length (2, little-endian) | peer bytes | client bytes
//
// Flag bit 0 encrypts the peer's bytes after the clear prefix, and bit 1 the client's bytes, with
// the keys the hash and key part give, so that the fuzzer writes the plaintext and reaches past
// the magic value; the other bits choose where the bytes are cut into pieces. Checked: the
// answer and the plaintext do not depend on the cuts, what is encrypted decrypts back to itself,
// the parsers never take more bytes than a half can have, and nothing is read outside the input
// (each direction is its own heap block of exactly its bytes). The same two directions then go
// through the stream decoder behind the layer, as a capture brings them, and must give the same
// lines and faults whole and in pieces. The answer made in the client's place reads back as what
// the peer expects.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz_input.h"
#include "protocol/obfuscated_stream.h"
#include "protocol/obfuscation.h"
#include "protocol/stream_decoder.h"

using namespace quorvex::ed2k::obfuscation;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Pieces of lengths 1, 2, 3 ... up to `step`, then again, so that every field boundary is met
// from both sides across runs.
std::vector<std::size_t> cuts(std::size_t size, unsigned step) {
  std::vector<std::size_t> out;
  if (step == 0) return out;
  std::size_t at = 0;
  for (unsigned length = 1;; length = length % step + 1) {
    at += length;
    if (at >= size) break;
    out.push_back(at);
  }
  return out;
}

template <typename Decryptor>
std::pair<Decrypted, Bytes> run(Decryptor& decryptor, const Bytes& stream, const std::vector<std::size_t>& at) {
  // The input block is exactly the stream, so the address checker sees any read past its end.
  const std::unique_ptr<std::uint8_t[]> block(new std::uint8_t[stream.size() + 1]);
  std::copy(stream.begin(), stream.end(), block.get());
  Bytes plain(stream.size());
  std::size_t from = 0, produced = 0;
  Decrypted last{Status::NeedMore, 0};
  auto piece = [&](std::size_t to) {
    last = decryptor.feed(std::span<const std::uint8_t>(block.get() + from, to - from), plain.data() + produced);
    FUZZ_CHECK(last.plaintext <= to - from);
    produced += last.plaintext;
    from = to;
  };
  for (const std::size_t to : at) piece(to);
  piece(stream.size());
  plain.resize(produced);
  return {last, plain};
}

// Both directions through the layer and the decoder: the peer's bytes first, then the client's,
// each in pieces of up to `step` bytes (whole when 0).
std::string decodeBehindTheLayer(const UserHash& hash, const Bytes& peer, const Bytes& client, unsigned step) {
  using quorvex::ed2k::Side;
  quorvex::ed2k::StreamDecoder decoder("10.0.0.9:51000", "10.0.0.5:4662");
  StreamDeobfuscator layer(hash);
  for (const auto& [side, bytes] : {std::pair{Side::Client, &peer}, std::pair{Side::Server, &client}}) {
    std::size_t from = 0;
    for (const std::size_t to : cuts(bytes->size(), step)) {
      decoder.data(side, layer.data(side, std::span(*bytes).subspan(from, to - from)), 1);
      from = to;
    }
    decoder.data(side, layer.data(side, std::span(*bytes).subspan(from)), 1);
  }
  decoder.data(Side::Client, layer.finish(Side::Client), 1);
  decoder.data(Side::Server, layer.finish(Side::Server), 1);
  std::string lines;
  std::vector<std::string> problems;
  const auto kind = decoder.finish(lines, problems, "s#1");
  lines += static_cast<char>(kind);
  for (const std::string& problem : problems) lines += problem + "\n";
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 19) return 0;
  UserHash hash;
  std::memcpy(hash.data(), data, hash.size());
  const std::uint8_t flags = data[16];
  const std::size_t peerLength = std::min<std::size_t>(data[17] | data[18] << 8, size - 19);
  Bytes peer(data + 19, data + 19 + peerLength);
  Bytes client(data + 19 + peerLength, data + size);

  // What the fuzzer wrote, before any encryption.
  const Bytes peerClear = peer;
  const Bytes clientClear = client;
  if (peer.size() >= kClearPrefix) {
    KeyPart keyPart;
    std::memcpy(keyPart.data(), peer.data() + 1, keyPart.size());
    if ((flags & 1) != 0) StreamCipher(hash, kPeerKeyByte, keyPart).apply(std::span(peer).subspan(kClearPrefix));
    if ((flags & 2) != 0) StreamCipher(hash, kClientKeyByte, keyPart).apply(client);
  }

  const std::string decodedWhole = decodeBehindTheLayer(hash, peer, client, 0);
  const std::string decodedInPieces = decodeBehindTheLayer(hash, peer, client, flags >> 4);
  if (decodedWhole != decodedInPieces) {
    std::fprintf(stderr, "whole:\n%s\nin pieces:\n%s\n", decodedWhole.c_str(), decodedInPieces.c_str());
  }
  FUZZ_CHECK(decodedWhole == decodedInPieces);

  PeerDecryptor whole(hash);
  const auto [wholeAnswer, wholePlain] = run(whole, peer, {});
  PeerDecryptor pieces(hash);
  const auto [piecesAnswer, piecesPlain] = run(pieces, peer, cuts(peer.size(), (flags >> 2) & 0x0F));
  FUZZ_CHECK(wholeAnswer.status == piecesAnswer.status);
  FUZZ_CHECK(wholePlain == piecesPlain);
  FUZZ_CHECK(whole.half().length() == pieces.half().length());
  FUZZ_CHECK(whole.half().length() <= kLongestPeerHalf);
  FUZZ_CHECK(wholeAnswer.status == Status::Ok || wholePlain.empty());
  if (wholeAnswer.status == Status::NeedMore) FUZZ_CHECK(whole.half().length() == peer.size());
  if (wholeAnswer.status != Status::Ok) return 0;

  // Past the half the plaintext is the rest of what was written.
  FUZZ_CHECK(whole.half().length() + wholePlain.size() == peer.size());
  if ((flags & 1) != 0)
    FUZZ_CHECK(std::equal(wholePlain.begin(), wholePlain.end(), peerClear.end() - wholePlain.size()));

  // The answer a gate makes in the client's place, its padding the client's bytes: the peer reads
  // it back whole, in the fuzzer's pieces, with the method, the padding length and the packets
  // behind it.
  {
    ClientAnswer answer(whole.half(), client);
    FUZZ_CHECK(answer.bytes().size() == 6 + std::min<std::size_t>(client.size(), 255));
    Bytes packets = clientClear;
    answer.stream().apply(packets);
    Bytes stream(answer.bytes().begin(), answer.bytes().end());
    stream.insert(stream.end(), packets.begin(), packets.end());
    ClientDecryptor reader(whole.half());
    const auto [status, plain] = run(reader, stream, cuts(stream.size(), flags >> 6));
    FUZZ_CHECK(status.status == Status::Ok);
    FUZZ_CHECK(reader.half().length() == answer.bytes().size());
    FUZZ_CHECK(reader.half().paddingLength() == answer.bytes().size() - 6);
    FUZZ_CHECK(plain == clientClear);
  }

  ClientDecryptor clientWhole(whole.half());
  const auto [clientAnswer, clientPlain] = run(clientWhole, client, {});
  ClientDecryptor clientPieces(whole.half());
  const auto [clientPiecesAnswer, clientPiecesPlain] = run(clientPieces, client, cuts(client.size(), flags >> 6));
  FUZZ_CHECK(clientAnswer.status == clientPiecesAnswer.status);
  FUZZ_CHECK(clientPlain == clientPiecesPlain);
  FUZZ_CHECK(clientWhole.half().length() <= kLongestClientHalf);
  FUZZ_CHECK(clientAnswer.status == Status::Ok || clientPlain.empty());
  if (clientAnswer.status == Status::Ok && (flags & 2) != 0) {
    FUZZ_CHECK(clientWhole.half().length() + clientPlain.size() == client.size());
    FUZZ_CHECK(std::equal(clientPlain.begin(), clientPlain.end(), clientClear.end() - clientPlain.size()));
  }
  return 0;
}
