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
// What the host asks the library about one packet of a peer, in standard C++ alone: the exports
// it calls, the order of the checks and the Ban= rule. The aMule side (QuorvexHost.cpp) reads the
// packet, fills a Peer and acts on the verdicts; tests and the benchmark drive this part without
// aMule.
#ifndef QUORVEXJUDGE_H
#define QUORVEXJUDGE_H

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <unordered_set>
#include <vector>

#include "QuorvexText.h"
#include "quorvex.h"
#include "quorvex_catalog.h"

namespace QuorvexJudge {

// The exports this host calls, typed by the header's own declarations; null for one the loaded
// library does not have, whose check is then left out.
struct Exports {
  decltype(&GetQVZVersion) version = nullptr;
  decltype(&QVZCheckHelloTag) helloTag = nullptr;
  decltype(&QVZCheckInfoTag) infoTag = nullptr;
  decltype(&QVZCheckUsername_Soft) usernameSoft = nullptr;
  decltype(&QVZCheckUsername_Hard) usernameHard = nullptr;
  decltype(&QVZCheckModstring_Soft) modstringSoft = nullptr;
  decltype(&QVZCheckModstring_Hard) modstringHard = nullptr;
  decltype(&QVZCheckNameAndHashAndMod) nameHashMod = nullptr;
  decltype(&QVZCheckMessageSpam) messageSpam = nullptr;
};

// Each export by the name the catalog gives it, for looking them up and for naming the missing
// ones.
template <typename Visit>
void ForEachExport(Exports& e, Visit&& visit) {
  visit(qvz_export_name(QVZ_EXPORT_Version), e.version);
  visit(qvz_export_name(QVZ_EXPORT_HelloTag), e.helloTag);
  visit(qvz_export_name(QVZ_EXPORT_InfoTag), e.infoTag);
  visit(qvz_export_name(QVZ_EXPORT_UsernameSoft), e.usernameSoft);
  visit(qvz_export_name(QVZ_EXPORT_UsernameHard), e.usernameHard);
  visit(qvz_export_name(QVZ_EXPORT_ModstringSoft), e.modstringSoft);
  visit(qvz_export_name(QVZ_EXPORT_ModstringHard), e.modstringHard);
  visit(qvz_export_name(QVZ_EXPORT_NameHashMod), e.nameHashMod);
  visit(qvz_export_name(QVZ_EXPORT_MessageSpam), e.messageSpam);
}

// One export's answer.
struct Verdict {
  const char* exportName = nullptr;
  const char16_t* label = nullptr;
  bool bans = false;
};

// What a packet said, as far as the checks need it. The host fills it anew for each packet; the
// buffers keep their room from one packet to the next.
struct Peer {
  std::vector<std::int32_t> tags;  // the tags named by a number, in packet order
  bool hasName = false;
  std::u16string name;  // the nickname, each NUL made U+FFFD
  bool hasMod = false;
  std::u16string mod;      // the mod-version tag when it is a text, else empty
  std::u16string version;  // aMule's client version string for the peer
  std::u16string hash;     // the user hash, 32 upper-case hex digits

  void Clear() {
    tags.clear();
    hasName = hasMod = false;
    name.clear();
    mod.clear();
  }
};

class Judge {
 public:
  Exports exports;
  bool hard = false;
  std::vector<std::u16string> ban;  // empty: every label bans

  // A hello or hello answer: the tags (the first label the Ban list bans, else the first label),
  // the nickname, the mod string with the client version, then nickname, hash and mod string
  // together. Each label is handed to `onVerdict` in that order; the checks stop at the first
  // that bans. Returns whether one did.
  template <typename OnVerdict>
  bool Hello(const Peer& peer, OnVerdict&& onVerdict) const {
    if (exports.helloTag != nullptr && Tell(TagVerdict(QVZ_EXPORT_HelloTag, exports.helloTag, peer), onVerdict)) {
      return true;
    }
    if (peer.hasName && Tell(Name(peer), onVerdict)) return true;
    if (Tell(Mod(peer), onVerdict)) return true;
    if (peer.hasName && exports.nameHashMod != nullptr) {
      // The nickname goes by value: the library drops the copy's reference before it returns.
      const quorvex::RcWideString name(peer.name.data(), peer.name.size());
      const quorvex::RcWideString hash(peer.hash.data(), peer.hash.size());
      const quorvex::RcWideString mod(peer.mod.data(), peer.mod.size());
      if (Tell(Of(QVZ_EXPORT_NameHashMod, exports.nameHashMod(name, hash, mod)), onVerdict)) return true;
    }
    return false;
  }

  // An extended info packet or its answer: each tag, then the mod string when it has one as a
  // text (the old form carries it there rather than in the hello).
  template <typename OnVerdict>
  bool Info(const Peer& peer, OnVerdict&& onVerdict) const {
    if (exports.infoTag != nullptr) {
      for (const std::int32_t tag : peer.tags) {
        if (Tell(Of(QVZ_EXPORT_InfoTag, exports.infoTag(tag)), onVerdict)) return true;
      }
    }
    return peer.hasMod && Tell(Mod(peer), onVerdict);
  }

  template <typename OnVerdict>
  bool Message(const std::u16string& text, OnVerdict&& onVerdict) const {
    return exports.messageSpam != nullptr &&
           Tell(Of(QVZ_EXPORT_MessageSpam, exports.messageSpam(text.c_str())), onVerdict);
  }

 private:
  Verdict Of(qvz_export which, const char16_t* label) const {
    return Verdict{qvz_export_name(which), label, QuorvexText::Bans(ban, label)};
  }

  // One answer for the tags of a packet, by the catalog's rule: the first label the Ban list
  // bans, else the first label.
  template <typename Check>
  Verdict TagVerdict(qvz_export which, Check check, const Peer& peer) const {
    qvz_pick pick{};
    for (const std::int32_t tag : peer.tags) {
      const char16_t* label = check(tag);
      qvz_pick_add(&pick, label, QuorvexText::Bans(ban, label));
    }
    return Verdict{qvz_export_name(which), pick.label, pick.banned};
  }

  Verdict Name(const Peer& peer) const {
    const auto check = hard ? exports.usernameHard : exports.usernameSoft;
    if (check == nullptr) return {};
    return Of(hard ? QVZ_EXPORT_UsernameHard : QVZ_EXPORT_UsernameSoft, check(peer.name.c_str()));
  }

  Verdict Mod(const Peer& peer) const {
    const auto check = hard ? exports.modstringHard : exports.modstringSoft;
    if (check == nullptr) return {};
    return Of(hard ? QVZ_EXPORT_ModstringHard : QVZ_EXPORT_ModstringSoft,
              check(peer.mod.c_str(), peer.version.c_str()));
  }

  template <typename OnVerdict>
  static bool Tell(const Verdict& v, OnVerdict& onVerdict) {
    if (v.label == nullptr) return false;
    onVerdict(v);
    return v.bans;
  }
};

// The verdicts that let a peer pass and have been written already: each is written once per
// peer (its address and user hash) and label. Holds the last `kKept` of them, so that a host
// that meets many peers keeps bounded memory; one forgotten is written again when it recurs.
class Written {
 public:
  static constexpr std::size_t kKept = 4096;

  // Whether this is the first time; remembers it.
  bool First(std::uint32_t address, const std::u16string& hash, const char16_t* label) {
    std::u16string key(hash);
    key += static_cast<char16_t>(address >> 16);
    key += static_cast<char16_t>(address & 0xFFFF);
    key += label;
    if (!seen_.insert(key).second) return false;
    order_.push_back(std::move(key));
    if (order_.size() > kKept) {
      seen_.erase(order_.front());
      order_.pop_front();
    }
    return true;
  }

 private:
  std::unordered_set<std::u16string> seen_;
  std::deque<std::u16string> order_;
};

}  // namespace QuorvexJudge

#endif  // QUORVEXJUDGE_H
