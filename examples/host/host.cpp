// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// How a file-sharing client uses Quorvex: when a peer has introduced itself, hand the library
// what the peer said and act on the first verdict.
#include <quorvex.h>
#include <quorvex_catalog.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// What the client knows about a remote peer; its texts are the client's own string objects.
struct Peer {
  quorvex::RcWideString name;
  quorvex::RcWideString hash;
  quorvex::RcWideString mod;
  quorvex::RcWideString version;
  std::vector<std::int32_t> helloTags;
};

// The labels this client bans, as its configuration names them.
const std::vector<std::u16string> kBanned = {u"Bad USERNAME", u"[DodgeBoards]", u"ModString Thief"};

bool bans(const char16_t* label) {
  for (const std::u16string& banned : kBanned) {
    if (label != nullptr && banned == label) return true;
  }
  return false;
}

// The first verdict for a peer, or null. Labels are static texts of the library: never free them.
const char16_t* judge(const Peer& peer) {
  // Of the labels of several tags, the catalog's rule picks the one to act on.
  qvz_pick tags{};
  for (const std::int32_t tag : peer.helloTags) {
    const char16_t* label = QVZCheckHelloTag(tag);
    qvz_pick_add(&tags, label, bans(label));
  }
  if (tags.label != nullptr) return tags.label;
  if (const char16_t* label = QVZCheckUsername_Soft(peer.name.c_str())) return label;
  if (const char16_t* label = QVZCheckModstring_Soft(peer.mod.c_str(), peer.version.c_str())) return label;
  // The nickname is passed by value: the library gets a copy of our string object and drops
  // that reference before it returns. Hash and mod string are only borrowed.
  return QVZCheckNameAndHashAndMod(peer.name, peer.hash, peer.mod);
}

std::string printable(const char16_t* text) {
  if (text == nullptr) return "no verdict";
  std::string out;
  for (; *text != u'\0'; ++text) out += *text < 0x80 ? static_cast<char>(*text) : '?';
  return out;
}

}  // namespace

int main() {
  std::printf("Quorvex rule set %d\n", static_cast<int>(GetQVZVersion()));
  // A label the configuration names that is in no catalog is a typing error, caught at start.
  for (const std::u16string& banned : kBanned) {
    if (qvz_label_find(banned.c_str()) == QVZ_LABEL_COUNT) {
      std::fprintf(stderr, "\"%s\" is no label of the library\n", printable(banned.c_str()).c_str());
      return 1;
    }
  }
  std::printf("banning %zu of the %d labels\n", kBanned.size(), static_cast<int>(QVZ_LABEL_COUNT));

  const std::vector<Peer> peers = {
      {quorvex::RcWideString(u"nova"),
       quorvex::RcWideString(u"3F9A61C07B2E4D58A1C96E0F2B7D4A13"),
       quorvex::RcWideString(u"Lumen 2.1"),
       quorvex::RcWideString(u"zKavo v0.50a"),
       {1, 17, 15, 249}},
      {quorvex::RcWideString(u"drift"),
       quorvex::RcWideString(u"8C21D4E7A9B03F6652E1C8D70A4B9E25"),
       quorvex::RcWideString(u"Kestrel 0.9"),
       quorvex::RcWideString(u"zKavo v0.50a"),
       {1, 17, 141}},
  };

  // Each label text is stored once, so the client can key its own tables by the pointer.
  std::map<const char16_t*, int> verdicts;
  for (const Peer& peer : peers) {
    const long referencesBefore = peer.name.use_count();
    const char16_t* label = judge(peer);
    if (peer.name.use_count() != referencesBefore) {
      std::fprintf(stderr, "the library kept a reference to the nickname\n");
      return 1;
    }
    std::printf("%s: %s\n", printable(peer.name.c_str()).c_str(), printable(label).c_str());
    if (label != nullptr) ++verdicts[label];
  }

  // The same label from two exports is one and the same pointer.
  const char16_t* fromHello = QVZCheckHelloTag(18);
  const char16_t* fromInfo = QVZCheckInfoTag(18);
  if (fromHello == nullptr || fromHello != fromInfo) {
    std::fprintf(stderr, "tag 18 gave different labels from the hello and the info table\n");
    return 1;
  }
  std::printf("tag 18 in hello and info packets: %s (one label)\n", printable(fromHello).c_str());
  std::printf("%zu distinct verdicts\n", verdicts.size());
  return 0;
}
