// SPDX-FileCopyrightText: 2026 The Quorvex developers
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
// aMule's side of the Quorvex library (see QuorvexHost.h).
//
// The library is loaded with dlopen and reached through the function types of its public header,
// so aMule neither links it nor needs it to start. Every call is made on aMule's main thread,
// which reads the peers' packets; the library keeps nothing per call, and this file keeps only
// the pass verdicts it has written and the addresses the ban file has banned.
#include "QuorvexHost.h"

#include <common/Format.h>  // Needed for CFormat
#include <dlfcn.h>
#include <link.h>
#include <protocol/ed2k/Client2Client/TCP.h>  // Needed for OP_HELLO, OP_EMULEINFO ...
#include <tags/ClientTags.h>                  // Needed for CT_NAME, ET_MOD_VERSION
#include <tags/TagTypes.h>                    // Needed for TAGTYPE_STRING
#include <wx/config.h>
#include <wx/datetime.h>

#include <ctime>
#include <map>
#include <string>
#include <vector>

#include "ClientList.h"        // Needed for CClientList
#include "Logger.h"            // Needed for AddLogLineN
#include "MemFile.h"           // Needed for CMemFile
#include "NetworkFunctions.h"  // Needed for Uint32toStringIP, StringIPtoUint32
#include "QuorvexBans.h"
#include "QuorvexJudge.h"
#include "QuorvexText.h"
#include "Tag.h"                      // Needed for CTag
#include "amule.h"                    // Needed for theApp
#include "protocol/ed2k/Constants.h"  // Needed for CLIENTBANTIME
#include "quorvex.h"
#include "quorvex_version.h"
#include "updownclient.h"  // Needed for CUpDownClient

namespace QuorvexHost {

namespace {

static_assert(sizeof(wchar_t) == 4, "wxString's characters are taken as UTF-32 code points");

// aMule's ban, in seconds: its ban list forgets an address after this.
constexpr std::int64_t kBanSeconds = CLIENTBANTIME / 1000;

struct State {
  bool loaded = false;
  QuorvexJudge::Judge judge;
  QuorvexJudge::Peer peer;  // refilled for every packet, its buffers reused
  QuorvexJudge::Written written;
  wxString name;  // the peer's nickname as judged: the hello's own, else aMule's
  // The addresses banned through the ban file, with their end (Unix seconds), so that a lift or
  // an end there lifts aMule's ban too.
  std::map<uint32, std::int64_t> fileBans;
  time_t lastSweep = 0;
};

State state;

void AssignUtf16(std::u16string& out, const wxString& text) {
  out.clear();
  for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
    QuorvexText::AppendUtf16(out, static_cast<uint32_t>((*it).GetValue()));
  }
}

wxString FromPoints(const std::u32string& points) { return wxString(std::wstring(points.begin(), points.end())); }

wxString FromUtf16(const char16_t* text) { return FromPoints(QuorvexText::FromUtf16(text)); }

wxString FromUtf16(const std::u16string& text) { return FromUtf16(text.c_str()); }

// A peer's text as a log line shows it: no control characters, quotes escaped.
wxString Escaped(const wxString& text) {
  const std::wstring wide = text.ToStdWstring();
  return FromPoints(QuorvexText::EscapeForLog(std::u32string(wide.begin(), wide.end())));
}

// The buffer utf8_str() gives may point into the string, which must outlive it.
std::string Utf8(const wxString& text) {
  const wxScopedCharBuffer utf8 = text.utf8_str();
  return std::string(utf8.data(), utf8.length());
}

std::string Utf8(const char16_t* text) { return Utf8(FromUtf16(text)); }

// The SONAME of a loaded object, from its dynamic section; empty when it has none.
std::string Soname(void* library) {
  struct link_map* map = nullptr;
  if (dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || map == nullptr || map->l_ld == nullptr) return {};
  const char* strings = nullptr;
  ElfW(Xword) offset = 0;
  bool hasName = false;
  for (const ElfW(Dyn)* d = map->l_ld; d->d_tag != DT_NULL; ++d) {
    if (d->d_tag == DT_STRTAB) {
      // The loader relocates this entry in place on most systems; where it does not, it is
      // still relative to the object's base.
      ElfW(Addr) address = d->d_un.d_ptr;
      if (address < map->l_addr) address += map->l_addr;
      strings = reinterpret_cast<const char*>(address);
    } else if (d->d_tag == DT_SONAME) {
      offset = d->d_un.d_val;
      hasName = true;
    }
  }
  return strings != nullptr && hasName ? std::string(strings + offset) : std::string();
}

// The [Quorvex] settings, found with their section and names in any letter case.
struct Settings {
  wxString library, check, ban, banFile;
  bool checkGiven = false;
};

Settings ReadSettings() {
  Settings out;
  wxConfigBase* config = wxConfigBase::Get();
  if (config == nullptr) return out;
  const wxString oldPath = config->GetPath();
  config->SetPath(wxT("/"));
  wxString group, section;
  long index = 0;
  for (bool more = config->GetFirstGroup(group, index); more; more = config->GetNextGroup(group, index)) {
    if (group.Lower() == wxT("quorvex")) section = group;
  }
  if (!section.IsEmpty()) {
    config->SetPath(wxT("/") + section);
    wxString name;
    for (bool more = config->GetFirstEntry(name, index); more; more = config->GetNextEntry(name, index)) {
      wxString value;
      config->Read(name, &value, wxEmptyString);
      value = value.Strip(wxString::both);
      const wxString key = name.Strip(wxString::both).Lower();
      if (key == wxT("library")) {
        out.library = value;
      } else if (key == wxT("check")) {
        out.check = value.Lower();
        out.checkGiven = true;
      } else if (key == wxT("ban")) {
        out.ban = value;
      } else if (key == wxT("banfile")) {
        out.banFile = value;
      }
    }
  }
  config->SetPath(oldPath);
  return out;
}

wxString LabelList(const std::vector<std::u16string_view>& labels) {
  wxString out;
  for (const std::u16string_view label : labels) {
    if (!out.IsEmpty()) out += wxT(", ");
    out += wxT("\"") + FromUtf16(std::u16string(label)) + wxT("\"");
  }
  return out;
}

// Returns whether aMule did not ban the address already.
bool ApplyBan(uint32 ip, std::int64_t until) {
  const bool fresh = !theApp->clientlist->IsBannedClient(ip);
  if (fresh) theApp->clientlist->AddBannedClient(ip);
  std::int64_t& end = state.fileBans[ip];
  end = std::max(end, until);
  return fresh;
}

// Returns whether aMule banned the address.
bool LiftBan(uint32 ip) {
  state.fileBans.erase(ip);
  if (!theApp->clientlist->IsBannedClient(ip)) return false;
  theApp->clientlist->RemoveBannedClient(ip);
  return true;
}

// The ban file's news: bans and lifts made there (at start, the ones in force), the store's
// messages; and aMule's bans whose end in the file has passed. Returns how many bans it gave.
std::size_t TakeFileChanges(bool logEach) {
  std::vector<QuorvexBans::Change> changes;
  std::vector<std::string> messages;
  QuorvexBans::Take(changes, messages);
  for (const std::string& message : messages) {
    AddLogLineN(wxT("Quorvex: ") + Escaped(wxString::FromUTF8(message.data(), message.size())));
  }
  std::size_t given = 0;
  for (const QuorvexBans::Change& change : changes) {
    const wxString address = wxString::FromUTF8(change.address.data(), change.address.size());
    const uint32 ip = StringIPtoUint32(address);
    if (ip == 0) continue;  // not IPv4: aMule bans none such
    if (change.lifted) {
      if (LiftBan(ip) && logEach) AddLogLineN(CFormat(wxT("Quorvex: %s lifted in the ban file")) % address);
    } else if (ApplyBan(ip, change.until)) {
      // A ban of the host's own was given in aMule first, and is not told again.
      ++given;
      if (logEach) {
        AddLogLineN(CFormat(wxT("Quorvex: %s banned in the ban file until %s")) % address %
                    wxDateTime(static_cast<time_t>(change.until)).FormatISOCombined(' '));
      }
    }
  }
  const time_t now = std::time(nullptr);
  if (now == state.lastSweep) return given;
  state.lastSweep = now;
  for (auto it = state.fileBans.begin(); it != state.fileBans.end();) {
    const auto [ip, until] = *it++;
    if (until <= now) LiftBan(ip);
  }
  return given;
}

// One line for a verdict; a pass verdict only the first time for this peer and label.
void Write(const CUpDownClient& client, const QuorvexJudge::Verdict& v, const wxChar* packet) {
  if (!v.bans && !state.written.First(client.GetIP(), state.peer.hash, v.label)) {
    AddDebugLogLineN(logClient, CFormat(wxT("Quorvex: %s:%u %s \"%s\" again, let pass")) %
                                    Uint32toStringIP(client.GetIP()) % client.GetUserPort() %
                                    wxString::FromUTF8(v.exportName) % FromUtf16(v.label));
    return;
  }
  AddLogLineN(CFormat(wxT("Quorvex: %s:%u \"%s\" %s: %s \"%s\" on the %s: %s")) % Uint32toStringIP(client.GetIP()) %
              client.GetUserPort() % Escaped(state.name) % FromUtf16(state.peer.hash) %
              wxString::FromUTF8(v.exportName) % FromUtf16(v.label) % packet %
              (v.bans ? wxT("banned for two hours, connection closed") : wxT("not a banned label, let pass")));
}

// aMule's own ban of the address, kept in the ban file too when there is one.
void Ban(CUpDownClient& client, const char16_t* label) {
  client.Ban();
  if (QuorvexBans::IsOpen()) {
    QuorvexBans::Ban(Utf8(Uint32toStringIP(client.GetIP())), kBanSeconds, Utf8(label));
  }
}

// Acts on the verdicts of one packet; true when the peer is banned.
template <typename Run>
bool Act(CUpDownClient& client, const wxChar* packet, Run&& run) {
  const char16_t* banned = nullptr;
  run([&](const QuorvexJudge::Verdict& v) {
    Write(client, v, packet);
    if (v.bans) banned = v.label;
  });
  if (banned == nullptr) return false;
  Ban(client, banned);
  return true;
}

// A text of a packet as aMule decodes it (UTF-8 after a byte-order mark, UTF-8 where the packet
// carries it and Latin-1 where that fails, else Latin-1), but whole: aMule's own reading ends
// at a NUL, and a peer would hide the rest of its nickname behind one.
wxString Decode(const char* bytes, size_t length, bool utf8) {
  if (length >= 3 && static_cast<unsigned char>(bytes[0]) == 0xEF && static_cast<unsigned char>(bytes[1]) == 0xBB &&
      static_cast<unsigned char>(bytes[2]) == 0xBF) {
    return wxString::FromUTF8(bytes + 3, length - 3);
  }
  if (utf8) {
    const wxString text = wxString::FromUTF8(bytes, length);
    if (!text.IsEmpty() || length == 0) return text;
  }
  return wxString(bytes, wxConvISO8859_1, length);
}

// The bytes of the string tag that `data` holds from `start` to `end`, which CTag has read.
wxString TagText(const CMemFile& data, uint64 start, uint64 end, bool utf8) {
  data.Seek(start);
  uint8 type = data.ReadUInt8();
  if (type & 0x80) {  // the short form: the type with its top bit, then the number
    type &= 0x7F;
    data.ReadUInt8();
  } else {
    data.Seek(data.ReadUInt16(), wxFromCurrent);  // the name
  }
  const uint32 length = type == TAGTYPE_STRING ? data.ReadUInt16() : type - TAGTYPE_STR1 + 1;
  std::vector<char> bytes(length);
  if (length > 0) data.Read(bytes.data(), length);
  data.Seek(end);
  return Decode(bytes.data(), bytes.size(), utf8);
}

// Reads the tag list of a hello or extended info packet from `data`, positioned at its count.
void ReadTags(const CMemFile& data, bool utf8, QuorvexJudge::Peer& peer) {
  const uint32 count = data.ReadUInt32();
  for (uint32 i = 0; i < count; ++i) {
    const uint64 start = data.GetPosition();
    const CTag tag(data, utf8);
    if (!tag.GetName().IsEmpty()) continue;  // named by a text, not a number
    peer.tags.push_back(tag.GetNameID());
    if (tag.GetNameID() == CT_NAME && tag.IsStr()) {
      peer.hasName = true;
      state.name = TagText(data, start, data.GetPosition(), utf8);
      AssignUtf16(peer.name, state.name);
    } else if (tag.GetNameID() == ET_MOD_VERSION && tag.IsStr()) {
      peer.hasMod = true;
      AssignUtf16(peer.mod, TagText(data, start, data.GetPosition(), utf8));
    }
  }
}

// Reads a packet into `peer` with aMule's own reader, which read it without fault a moment ago;
// should it fail all the same, the packet goes unjudged rather than throw into aMule's handler.
template <typename Reading>
bool Read(QuorvexJudge::Peer& peer, Reading&& reading) {
  peer.Clear();
  state.name.clear();
  try {
    reading();
    return true;
  } catch (...) {
    return false;
  }
}

// The client's user hash, once for the packet, for the library and the log line alike.
void ReadIdentity(const CUpDownClient& client, QuorvexJudge::Peer& peer) {
  if (!peer.hasName) state.name = client.GetUserName();
  QuorvexText::AssignHex(peer.hash, client.GetUserHash().GetHash(), 16);
  AssignUtf16(peer.version, client.GetClientVerString());
}

}  // namespace

void Load() {
  const Settings s = ReadSettings();
  if (s.library.IsEmpty()) {
    AddLogLineN(wxT("Quorvex: no library configured ([Quorvex] Library= in amule.conf), peers are not judged"));
    return;
  }
  const wxString check = s.check.IsEmpty() ? wxString(wxT("soft")) : s.check;
  if (check != wxT("soft") && check != wxT("hard")) {
    AddLogLineN(CFormat(wxT("Quorvex: Check=%s is neither soft nor hard, the library is not loaded")) % Escaped(check));
    return;
  }
  std::u16string banText;
  AssignUtf16(banText, s.ban);
  std::vector<std::u16string> ban = QuorvexText::SplitLabels(banText);
  if (const std::u16string* unknown = QuorvexText::UnknownLabel(ban)) {
    const std::vector<std::u16string_view> close = QuorvexText::CloseLabels(*unknown);
    AddLogLineN(
        CFormat(
            wxT("Quorvex: Ban= names \"%s\", which is no label of the library (%s %s), the library is not loaded")) %
        Escaped(FromUtf16(*unknown)) % (close.size() == QVZ_LABEL_COUNT ? wxT("the labels are") : wxT("close ones:")) %
        LabelList(close));
    return;
  }
  void* library = dlopen(s.library.utf8_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    AddLogLineN(CFormat(wxT("Quorvex: cannot load %s (%s), peers are not judged")) % s.library %
                wxString::FromUTF8(dlerror()));
    return;
  }
  // The header's string object and calls hold within one major version, which the SONAME names.
  const std::string soname = Soname(library);
  if (QuorvexText::SonameMajor(soname) != QUORVEX_VERSION_MAJOR) {
    AddLogLineN(CFormat(wxT("Quorvex: %s is %s, not of major version %d, peers are not judged")) % s.library %
                (soname.empty() ? wxString(wxT("without a SONAME")) : wxString::FromUTF8(soname.c_str())) %
                QUORVEX_VERSION_MAJOR);
    dlclose(library);
    return;
  }
  QuorvexJudge::Exports e;
  wxString missing;
  QuorvexJudge::ForEachExport(e, [&](const char* name, auto& function) {
    function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(dlsym(library, name));
    if (function == nullptr) missing += (missing.IsEmpty() ? wxT("") : wxT(", ")) + wxString::FromUTF8(name);
  });
  if (!missing.IsEmpty()) {
    AddLogLineN(CFormat(wxT("Quorvex: %s has no %s; the checks of the others are made")) % s.library % missing);
  }
  if (!s.banFile.IsEmpty()) {
    std::string note;
    const std::string why = QuorvexBans::Open(Utf8(s.banFile), note);
    if (!why.empty()) {
      AddLogLineN(CFormat(wxT("Quorvex: ban file %s: %s; bans are kept in memory alone")) % s.banFile %
                  Escaped(wxString::FromUTF8(why.c_str())));
    } else if (!note.empty()) {
      AddLogLineN(CFormat(wxT("Quorvex: ban file %s: %s")) % s.banFile % Escaped(wxString::FromUTF8(note.c_str())));
    }
  }
  // The library stays loaded until the process ends: its labels are static texts of its own.
  state.judge.exports = e;
  state.judge.hard = check == wxT("hard");
  state.judge.ban = std::move(ban);
  state.loaded = true;
  const wxString rules = e.version != nullptr ? wxString::Format(wxT("%d"), e.version()) : wxString(wxT("unknown"));
  AddLogLineN(CFormat(wxT("Quorvex: loaded %s (rule set %s), %s checks, banning %s%s")) % s.library % rules % check %
              (state.judge.ban.empty() ? wxString(wxT("every label")) : Escaped(s.ban)) %
              (QuorvexBans::IsOpen() ? wxT(", bans kept in ") + s.banFile : wxString()));
  // The bans read from the file hold before the first peer is read.
  if (QuorvexBans::IsOpen()) {
    AddLogLineN(CFormat(wxT("Quorvex: %u address bans in force from %s")) % TakeFileChanges(false) % s.banFile);
  }
}

void Tick() {
  if (state.loaded && QuorvexBans::IsOpen()) TakeFileChanges(true);
}

bool JudgeHello(CUpDownClient& client, const uint8_t* packet, uint32_t size, uint8_t opcode) {
  if (!state.loaded) return false;
  QuorvexJudge::Peer& peer = state.peer;
  if (!Read(peer, [&] {
        const CMemFile data(packet, size);
        if (opcode == OP_HELLO) data.ReadUInt8();  // the hash size, which aMule has checked
        data.ReadHash();
        data.ReadUInt32();  // client ID
        data.ReadUInt16();  // port
        ReadTags(data, true, peer);
      })) {
    return false;
  }
  ReadIdentity(client, peer);
  const wxChar* what = opcode == OP_HELLO ? wxT("hello (0x01)") : wxT("hello answer (0x4C)");
  if (QuorvexBans::IsOpen()) {
    if (QuorvexBans::HashBanned(Utf8(FromUtf16(peer.hash)))) {
      AddLogLineN(CFormat(wxT("Quorvex: %s:%u \"%s\" %s: banned by hash in the ban file, connection closed")) %
                  Uint32toStringIP(client.GetIP()) % client.GetUserPort() % Escaped(state.name) % FromUtf16(peer.hash));
      client.Ban();
      return true;
    }
  }
  return Act(client, what, [&](auto&& onVerdict) { state.judge.Hello(peer, onVerdict); });
}

bool JudgeInfo(CUpDownClient& client, const uint8_t* packet, uint32_t size, uint8_t opcode) {
  if (!state.loaded) return false;
  QuorvexJudge::Peer& peer = state.peer;
  if (!Read(peer, [&] {
        const CMemFile data(packet, size);
        data.ReadUInt8();  // client version
        const uint8 protocol = data.ReadUInt8();
        // The operating-system form (protocol 0xFF) carries UTF-8 texts, the old form does not.
        ReadTags(data, protocol == 0xFF, peer);
      })) {
    return false;
  }
  ReadIdentity(client, peer);
  const wxChar* what =
      opcode == OP_EMULEINFO ? wxT("extended info (0xC5 0x01)") : wxT("extended info answer (0xC5 0x02)");
  return Act(client, what, [&](auto&& onVerdict) { state.judge.Info(peer, onVerdict); });
}

bool JudgeMessage(CUpDownClient& client, const uint8_t* text, uint32_t length, bool utf8) {
  if (!state.loaded) return false;
  std::u16string message;
  AssignUtf16(message, Decode(reinterpret_cast<const char*>(text), length, utf8));
  state.peer.Clear();
  ReadIdentity(client, state.peer);
  return Act(client, wxT("chat message (0x4E)"), [&](auto&& onVerdict) { state.judge.Message(message, onVerdict); });
}

}  // namespace QuorvexHost
