// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "protocol/obfuscation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::ed2k::obfuscation {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes fromHex(std::string_view hex) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoul(std::string(hex.substr(i, 2)), nullptr, 16)));
  return out;
}

Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

// A real client's hash: its preferences.dat with the marks applied.
const UserHash kHash = *parseUserHash("FDFC71C63B0E743FC07824FFB99D6FC7");
const KeyPart kKeyPart = {0x9A, 0x0B, 0x3C, 0x7D};
const Bytes kMagicBytes = {0xC4, 0x6F, 0x5E, 0x83};
// A chat message "hi!" and "yo!", as the first packet of each direction.
const Bytes kPeerPacket = fromHex("e3060000004e0300686921");
const Bytes kClientPacket = fromHex("e3060000004e0300796f21");

// The peer's half with marker 0x5B, methods 0 and 0, padding aa bb cc, then kPeerPacket; and the
// client's answer with method 0 and padding 11 22, then kClientPacket. Encrypted by OpenSSL and
// Python, not by this code: tests/data/make_obfuscated_fixture.sh.
const Bytes kPeerFixture =
    cat({{0x5B}, Bytes(kKeyPart.begin(), kKeyPart.end()), fromHex("ea39a34f956f34f4a0c4eda8f127cc4bc862c5f262")});
const Bytes kClientFixture = fromHex("d2d89518be4aef90c2e104ec61cf3bd5e1ebe5");

// Builds a peer's half with this code's cipher, for the rows the fixture does not cover.
Bytes peerHalf(const UserHash& hash, std::uint8_t marker, Bytes afterPrefix) {
  StreamCipher cipher(hash, kPeerKeyByte, kKeyPart);
  cipher.apply(afterPrefix);
  return cat({{marker}, Bytes(kKeyPart.begin(), kKeyPart.end()), afterPrefix});
}

Bytes clientHalf(const UserHash& hash, std::uint8_t directionByte, Bytes clear) {
  StreamCipher cipher(hash, directionByte, kKeyPart);
  cipher.apply(clear);
  return clear;
}

Bytes padding(std::size_t length) {
  Bytes out(length);
  for (std::size_t i = 0; i < length; ++i) out[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return out;
}

// Feeds one direction in pieces cut at `cuts` and gathers the plaintext.
template <typename Decryptor>
std::pair<Status, Bytes> decryptInPieces(Decryptor& decryptor, const Bytes& stream, std::vector<std::size_t> cuts) {
  cuts.push_back(stream.size());
  Bytes plain(stream.size());
  std::size_t from = 0, produced = 0;
  Status status = Status::NeedMore;
  for (const std::size_t to : cuts) {
    const Decrypted d = decryptor.feed(std::span(stream).subspan(from, to - from), plain.data() + produced);
    status = d.status;
    produced += d.plaintext;
    from = to;
  }
  plain.resize(produced);
  return {status, plain};
}

TEST(ObfuscationFixture, BothDirectionsDecryptToWhatOpenSslEncrypted) {
  PeerDecryptor peer(kHash);
  const auto [peerStatus, peerPlain] = decryptInPieces(peer, kPeerFixture, {});
  ASSERT_EQ(peerStatus, Status::Ok);
  EXPECT_EQ(peerPlain, kPeerPacket);
  EXPECT_EQ(peer.half().marker(), 0x5B);
  EXPECT_EQ(peer.half().keyPart(), kKeyPart);
  EXPECT_EQ(peer.half().supportedMethod(), 0);
  EXPECT_EQ(peer.half().preferredMethod(), 0);
  EXPECT_EQ(peer.half().paddingLength(), 3);
  EXPECT_EQ(peer.half().length(), kPeerFixture.size() - kPeerPacket.size());

  ClientDecryptor client(peer.half());
  const auto [clientStatus, clientPlain] = decryptInPieces(client, kClientFixture, {});
  ASSERT_EQ(clientStatus, Status::Ok);
  EXPECT_EQ(clientPlain, kClientPacket);
  EXPECT_EQ(client.half().method(), kMethodObfuscation);
  EXPECT_EQ(client.half().paddingLength(), 2);
}

// Every way of cutting the fixture in two or three pieces (and one byte at a time) gives the same
// plaintext: the parsers keep their place across calls, padding and magic included.
TEST(ObfuscationFixture, AnyCutsGiveTheSamePlaintext) {
  for (const Bytes* stream : {&kPeerFixture, &kClientFixture}) {
    const bool isPeer = stream == &kPeerFixture;
    const Bytes& expected = isPeer ? kPeerPacket : kClientPacket;
    auto run = [&](const std::vector<std::size_t>& cuts) {
      PeerDecryptor peer(kHash);
      if (isPeer) return decryptInPieces(peer, *stream, cuts);
      decryptInPieces(peer, kPeerFixture, {});
      ClientDecryptor client(peer.half());
      return decryptInPieces(client, *stream, cuts);
    };
    for (std::size_t a = 0; a <= stream->size(); ++a) {
      for (std::size_t b = a; b <= stream->size(); ++b) {
        const auto [status, plain] = run({a, b});
        ASSERT_EQ(status, Status::Ok) << "cuts " << a << ", " << b;
        ASSERT_EQ(plain, expected) << "cuts " << a << ", " << b;
      }
    }
    std::vector<std::size_t> everyByte;
    for (std::size_t i = 1; i < stream->size(); ++i) everyByte.push_back(i);
    EXPECT_EQ(run(everyByte).second, expected);
  }
}

TEST(ObfuscationFixture, EveryShorterPrefixNeedsMore) {
  for (std::size_t length = 0; length < kPeerFixture.size() - kPeerPacket.size(); ++length) {
    PeerHalf half(kHash);
    const Progress progress = half.feed(std::span(kPeerFixture).first(length));
    EXPECT_EQ(progress.status, Status::NeedMore) << length;
    EXPECT_EQ(progress.consumed, length);
  }
  PeerDecryptor peer(kHash);
  decryptInPieces(peer, kPeerFixture, {});
  const Bytes clientHalfOnly(kClientFixture.begin(), kClientFixture.end() - static_cast<long>(kClientPacket.size()));
  for (std::size_t length = 0; length < clientHalfOnly.size(); ++length) {
    ClientHalf half(peer.half().clientStream());
    EXPECT_EQ(half.feed(std::span(clientHalfOnly).first(length)).status, Status::NeedMore) << length;
  }
}

// A reader that takes exactly what missing() asks for ends on the last byte of each half, and
// so leaves the packets behind it in the socket.
TEST(ObfuscationFixture, ReadingWhatIsMissingEndsOnTheHalf) {
  PeerHalf peer(kHash);
  std::size_t at = 0;
  while (peer.missing() > 0) {
    ASSERT_LE(at + peer.missing(), kPeerFixture.size());
    const Progress p = peer.feed(std::span(kPeerFixture).subspan(at, peer.missing()));
    at += p.consumed;
  }
  EXPECT_EQ(peer.status(), Status::Ok);
  EXPECT_EQ(at, kPeerFixture.size() - kPeerPacket.size());

  ClientHalf client(peer.clientStream());
  at = 0;
  while (client.missing() > 0) at += client.feed(std::span(kClientFixture).subspan(at, client.missing())).consumed;
  EXPECT_EQ(client.status(), Status::Ok);
  EXPECT_EQ(at, kClientFixture.size() - kClientPacket.size());

  PeerHalf wrong(*parseUserHash("00000000000000000000000000000000"));
  at = 0;
  while (wrong.missing() > 0) at += wrong.feed(std::span(kPeerFixture).subspan(at, wrong.missing())).consumed;
  EXPECT_EQ(wrong.status(), Status::NotThisLayer);
  EXPECT_EQ(at, kClearPrefix + 4) << "the magic value decides, and nothing after it is read";
}

// The peer's half in rows: what it starts with, what follows the clear prefix, and the answer.
TEST(PeerHalfTest, Table) {
  const UserHash otherHash = *parseUserHash("FDFC71C63B0E743FC07824FFB99D6FC6");
  Bytes wrongMagic = kMagicBytes;
  wrongMagic[3] ^= 0x01;
  struct Row {
    const char* why;
    Bytes stream;
    Status status;
    std::size_t consumed;
  };
  const Bytes body = cat({kMagicBytes, {0x00, 0x00, 0x00}});
  const std::vector<Row> rows = {
      {"a plain hello starts with the ed2k protocol byte", {0xE3, 0x10, 0, 0, 0, 0x01}, Status::NotThisLayer, 1},
      {"the extended protocol byte", {0xC5, 0x10, 0, 0, 0, 0x01}, Status::NotThisLayer, 1},
      {"the packed protocol byte", {0xD4, 0x10, 0, 0, 0, 0x01}, Status::NotThisLayer, 1},
      {"the marker may be 0", peerHalf(kHash, 0x00, body), Status::Ok, 12},
      {"the marker may be 0xFF", peerHalf(kHash, 0xFF, body), Status::Ok, 12},
      {"made for another client's hash", peerHalf(otherHash, 0x5B, body), Status::NotThisLayer, 9},
      {"one bit of the magic value off", peerHalf(kHash, 0x5B, cat({wrongMagic, {0, 0, 0}})), Status::NotThisLayer, 9},
      {"keyed with the client's direction byte",
       cat({{0x5B}, Bytes(kKeyPart.begin(), kKeyPart.end()), clientHalf(kHash, kClientKeyByte, body)}),
       Status::NotThisLayer, 9},
      {"other methods are taken as they come", peerHalf(kHash, 0x5B, cat({kMagicBytes, {0x07, 0x09, 0x00}})),
       Status::Ok, 12},
      {"the longest padding", peerHalf(kHash, 0x5B, cat({kMagicBytes, {0x00, 0x00, 0xFF}, padding(255)})), Status::Ok,
       kLongestPeerHalf},
      {"one byte of padding missing", peerHalf(kHash, 0x5B, cat({kMagicBytes, {0x00, 0x00, 0x10}, padding(15)})),
       Status::NeedMore, 27},
      {"bytes after the half are not taken", cat({peerHalf(kHash, 0x5B, body), {0xE3, 0x01}}), Status::Ok, 12},
  };
  for (const Row& row : rows) {
    PeerHalf half(kHash);
    const Progress progress = half.feed(row.stream);
    EXPECT_EQ(progress.status, row.status) << row.why;
    EXPECT_EQ(progress.consumed, row.consumed) << row.why;
    EXPECT_EQ(half.status(), row.status) << row.why;
    // The answer stays, and takes no more bytes.
    if (row.status != Status::NeedMore) {
      const Progress again = half.feed(row.stream);
      EXPECT_EQ(again.status, row.status) << row.why;
      EXPECT_EQ(again.consumed, 0u) << row.why;
    }
  }
}

TEST(PeerHalfTest, MethodsAndPaddingAreRead) {
  PeerHalf half(kHash);
  const Bytes stream = peerHalf(kHash, 0x21, cat({kMagicBytes, {0x01, 0x02, 0x05}, padding(5)}));
  ASSERT_EQ(half.feed(stream).status, Status::Ok);
  EXPECT_EQ(half.marker(), 0x21);
  EXPECT_EQ(half.supportedMethod(), 0x01);
  EXPECT_EQ(half.preferredMethod(), 0x02);
  EXPECT_EQ(half.paddingLength(), 5);
  EXPECT_EQ(half.length(), stream.size());
}

TEST(ClientHalfTest, Table) {
  struct Row {
    const char* why;
    std::uint8_t directionByte;
    Bytes clear;
    Status status;
    std::size_t consumed;
  };
  const std::vector<Row> rows = {
      {"no padding", kClientKeyByte, cat({kMagicBytes, {0x00, 0x00}}), Status::Ok, 6},
      {"the longest padding", kClientKeyByte, cat({kMagicBytes, {0x00, 0xFF}, padding(255)}), Status::Ok,
       kLongestClientHalf},
      {"a method that is not plain obfuscation", kClientKeyByte, cat({kMagicBytes, {0x01, 0x00}}), Status::Malformed,
       5},
      {"keyed with the peer's direction byte", kPeerKeyByte, cat({kMagicBytes, {0x00, 0x00}}), Status::NotThisLayer, 4},
      {"packets follow the padding", kClientKeyByte, cat({kMagicBytes, {0x00, 0x02}, padding(2), kClientPacket}),
       Status::Ok, 8},
  };
  for (const Row& row : rows) {
    ClientHalf half(StreamCipher(kHash, kClientKeyByte, kKeyPart));
    const Progress progress = half.feed(clientHalf(kHash, row.directionByte, row.clear));
    EXPECT_EQ(progress.status, row.status) << row.why;
    EXPECT_EQ(progress.consumed, row.consumed) << row.why;
  }
}

// The answer made in the client's place is the client's own: with the fixture's padding it is the
// bytes OpenSSL encrypted, and its stream goes on into the client's first packet.
TEST(ClientAnswerTest, IsTheFixtureAnswerWithItsPadding) {
  PeerHalf peer(kHash);
  ASSERT_EQ(peer.feed(kPeerFixture).status, Status::Ok);
  ClientAnswer answer(peer, Bytes{0x11, 0x22});
  const std::size_t answerSize = kClientFixture.size() - kClientPacket.size();
  EXPECT_EQ(Bytes(answer.bytes().begin(), answer.bytes().end()),
            Bytes(kClientFixture.begin(), kClientFixture.begin() + static_cast<long>(answerSize)));
  Bytes packet = kClientPacket;
  answer.stream().apply(packet);
  EXPECT_EQ(packet, Bytes(kClientFixture.begin() + static_cast<long>(answerSize), kClientFixture.end()));
}

// Every padding length reads back as what the peer expects: the method, the length (at most 255)
// and the packets after it; a peer that stops a byte short is still waiting.
TEST(ClientAnswerTest, ReadsBackWithEveryPaddingLength) {
  PeerHalf peer(kHash);
  ASSERT_EQ(peer.feed(kPeerFixture).status, Status::Ok);
  for (const std::size_t length : {0, 1, 15, 255, 300}) {
    ClientAnswer answer(peer, padding(length));
    const std::size_t sent = std::min<std::size_t>(length, 255);
    ASSERT_EQ(answer.bytes().size(), 6 + sent) << length;
    Bytes packet = kClientPacket;
    answer.stream().apply(packet);
    const Bytes stream = cat({Bytes(answer.bytes().begin(), answer.bytes().end()), packet});

    ClientDecryptor short_(peer);
    EXPECT_EQ(decryptInPieces(short_, Bytes(stream.begin(), stream.begin() + static_cast<long>(5 + sent)), {}).first,
              Status::NeedMore)
        << length;
    ClientDecryptor reader(peer);
    const auto [status, plain] = decryptInPieces(reader, stream, {1, 5});
    EXPECT_EQ(status, Status::Ok) << length;
    EXPECT_EQ(reader.half().method(), kMethodObfuscation) << length;
    EXPECT_EQ(reader.half().paddingLength(), sent) << length;
    EXPECT_EQ(plain, kClientPacket) << length;
  }
}

// What a gate between the two does with the client's side: the client answered with padding of
// its own length, the peer read the gate's answer; decrypted with the client's stream and
// encrypted with the answer's, the client's packets reach the peer whole.
TEST(ClientAnswerTest, TheClientsPacketsReachThePeerThroughTheAnswersStream) {
  PeerHalf peer(kHash);
  ASSERT_EQ(peer.feed(kPeerFixture).status, Status::Ok);
  ClientAnswer gate(peer, padding(7));
  ClientHalf fromClient(peer.clientStream());
  ASSERT_EQ(fromClient.feed(Bytes(kClientFixture.begin(), kClientFixture.begin() + 8)).status, Status::Ok);
  Bytes packets = cat({Bytes(kClientFixture.begin() + 8, kClientFixture.end())});
  fromClient.stream().apply(packets);
  ASSERT_EQ(packets, kClientPacket);
  Bytes more = fromHex("e3060000004e03006f6b21");
  Bytes clientMore = more;
  StreamCipher clientSide = peer.clientStream();  // where the client's own stream stands after its packet
  clientSide.skip(8 + kClientPacket.size());
  clientSide.apply(clientMore);
  fromClient.stream().apply(clientMore);
  ASSERT_EQ(clientMore, more);

  Bytes toPeer = cat({kClientPacket, more});
  gate.stream().apply(toPeer);
  ClientDecryptor reader(peer);
  const auto [status, plain] =
      decryptInPieces(reader, cat({Bytes(gate.bytes().begin(), gate.bytes().end()), toPeer}), {3, 14});
  EXPECT_EQ(status, Status::Ok);
  EXPECT_EQ(plain, cat({kClientPacket, more}));
}

// What the decryptors give around the handshake: nothing until the half is complete, nothing
// after a stream that is not this layer, and the packets after it in one piece with the half.
TEST(DecryptorTest, PlaintextOnlyAfterTheHalf) {
  PeerDecryptor wrongKey(*parseUserHash("00000000000000000000000000000000"));
  const auto [status, plain] = decryptInPieces(wrongKey, kPeerFixture, {3, 9, 10});
  EXPECT_EQ(status, Status::NotThisLayer);
  EXPECT_TRUE(plain.empty());

  PeerDecryptor plainStream(kHash);
  const auto [plainStatus, plainOut] = decryptInPieces(plainStream, kPeerPacket, {});
  EXPECT_EQ(plainStatus, Status::NotThisLayer);
  EXPECT_TRUE(plainOut.empty());

  // Two packets, the second long enough that the stream is not a few bytes of keystream reused.
  Bytes longPacket = cat({fromHex("e3"), {0x05, 0x04, 0x00, 0x00}, {0x4E, 0x02, 0x04}, padding(1026)});
  StreamCipher encrypt(kHash, kPeerKeyByte, kKeyPart);
  Bytes clear = cat({kMagicBytes, {0x00, 0x00, 0x01, 0xAB}, kPeerPacket, longPacket});
  encrypt.apply(clear);
  const Bytes stream = cat({{0x5B}, Bytes(kKeyPart.begin(), kKeyPart.end()), clear});
  PeerDecryptor decryptor(kHash);
  const auto [okStatus, okPlain] = decryptInPieces(decryptor, stream, {13, 14, 500});
  EXPECT_EQ(okStatus, Status::Ok);
  EXPECT_EQ(okPlain, cat({kPeerPacket, longPacket}));
}

// Re-encrypting with a second stream of the same key that is behind by the bytes taken out keeps
// the receiver's keystream aligned: what it decrypts is the stream without those bytes.
TEST(StreamCipherTest, ASecondStreamBehindByTheDroppedBytesKeepsTheReceiverAligned) {
  const Bytes first = fromHex("e3060000004e0300686921");
  const Bytes dropped = fromHex("e3070000004e040073706d21");
  const Bytes last = fromHex("e3060000004e0300796f21");
  StreamCipher peer(kHash, kPeerKeyByte, kKeyPart);
  Bytes sent = cat({first, dropped, last});
  peer.apply(sent);

  StreamCipher decrypt(kHash, kPeerKeyByte, kKeyPart);
  StreamCipher reencrypt(kHash, kPeerKeyByte, kKeyPart);
  Bytes clear = sent;
  decrypt.apply(clear);
  Bytes forwarded(sent.begin(), sent.begin() + static_cast<long>(first.size()));
  reencrypt.skip(first.size());
  Bytes rest(clear.begin() + static_cast<long>(first.size() + dropped.size()), clear.end());
  reencrypt.apply(rest);
  forwarded.insert(forwarded.end(), rest.begin(), rest.end());

  StreamCipher client(kHash, kPeerKeyByte, kKeyPart);
  client.apply(forwarded);
  EXPECT_EQ(forwarded, cat({first, last}));
}

TEST(UserHashTest, ParseTable) {
  struct Row {
    const char* text;
    bool ok;
  };
  const std::vector<Row> rows = {
      {"FDFC71C63B0E743FC07824FFB99D6FC7", true},   {"fdfc71c63b0e743fc07824ffb99d6fc7", true},
      {"FdFc71C63b0E743fC07824fFB99D6Fc7", true},   {"FDFC71C63B0E743FC07824FFB99D6FC", false},  // 31 digits
      {"FDFC71C63B0E743FC07824FFB99D6FC70", false},                                              // 33 digits
      {"FDFC71C63B0E743FC07824FFB99D6FCG", false},  {"FDFC71C63B0E743FC07824FFB99D6FC ", false},
      {"0xFDFC71C63B0E743FC07824FFB99D6F", false},  {"", false},
  };
  for (const Row& row : rows) EXPECT_EQ(parseUserHash(row.text).has_value(), row.ok) << row.text;
  EXPECT_EQ(*parseUserHash("00ff10EF000000000000000000000000"),
            (UserHash{0x00, 0xFF, 0x10, 0xEF, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

// The file a real client wrote on its first run: version 0x14, then its hash without the marks
// that its hellos carry.
TEST(UserHashTest, FromPreferencesAppliesTheMarks) {
  const Bytes written = fromHex("14fdfc71c63bc7743fc07824ffb99dffc7");
  const std::optional<UserHash> hash = userHashFromPreferences(written);
  ASSERT_TRUE(hash.has_value());
  EXPECT_EQ(*hash, kHash);
  EXPECT_TRUE(hasClientMarks(*hash));
  EXPECT_FALSE(userHashFromPreferences(std::span(written).first(16)).has_value());
  EXPECT_FALSE(userHashFromPreferences({}).has_value());
}

}  // namespace
}  // namespace quorvex::ed2k::obfuscation
