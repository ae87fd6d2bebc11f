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
// so aMule neither links it nor needs it to start. Every call is made on the thread that reads the
// peer's packets; the library keeps nothing per call, and this file keeps nothing per peer.
#include "QuorvexHost.h"

#include <common/Format.h>  // Needed for CFormat
#include <dlfcn.h>
#include <protocol/ed2k/Client2Client/TCP.h>  // Needed for OP_HELLO, OP_EMULEINFO ...
#include <tags/ClientTags.h>                  // Needed for CT_NAME, ET_MOD_VERSION
#include <wx/config.h>

#include <string>
#include <vector>

#include "Logger.h"            // Needed for AddLogLineN
#include "MemFile.h"           // Needed for CMemFile
#include "NetworkFunctions.h"  // Needed for Uint32toStringIP
#include "QuorvexText.h"
#include "Tag.h"  // Needed for CTag
#include "quorvex.h"
#include "updownclient.h"  // Needed for CUpDownClient

namespace QuorvexHost {

namespace {

static_assert(sizeof(wchar_t) == 4, "wxString's characters are taken as UTF-32 code points");

// The exports this host calls, typed by the header's own declarations.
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

struct Settings {
  bool loaded = false;
  bool hard = false;
  std::vector<std::u16string> ban;  // empty: every label bans
  Exports exports;
};

Settings settings;

std::u16string ToUtf16(const wxString& text) {
  std::u16string out;
  out.reserve(text.length());
  for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
    QuorvexText::AppendUtf16(out, static_cast<uint32_t>((*it).GetValue()));
  }
  return out;
}

wxString FromUtf16(const char16_t* text) {
  const std::u32string points = QuorvexText::FromUtf16(text);
  return wxString(std::wstring(points.begin(), points.end()));
}

quorvex::RcWideString Object(const std::u16string& text) { return quorvex::RcWideString(text.data(), text.size()); }

// Looks one export up; names it in `missing` when it is not there.
template <typename Function>
bool Find(void* library, const char* name, Function& function, wxString& missing) {
  function = reinterpret_cast<Function>(dlsym(library, name));
  if (function == nullptr) missing = wxString::FromUTF8(name);
  return function != nullptr;
}

// What a packet said, as far as the checks need it.
struct Peer {
  std::vector<int32_t> tags;  // the numbered tags, in packet order
  bool hasName = false;
  wxString name;
  wxString mod;  // the mod-version tag when it is a text, else empty
};

// Reads the tag list of a hello or extended info packet from `data`, positioned at its count.
void ReadTags(const CMemFile& data, bool utf8, Peer& peer) {
  const uint32 count = data.ReadUInt32();
  for (uint32 i = 0; i < count; ++i) {
    const CTag tag(data, utf8);
    if (!tag.GetName().IsEmpty()) continue;  // named by a text, not a number
    peer.tags.push_back(tag.GetNameID());
    if (tag.GetNameID() == CT_NAME && tag.IsStr()) {
      peer.hasName = true;
      peer.name = tag.GetStr();
    } else if (tag.GetNameID() == ET_MOD_VERSION && tag.IsStr()) {
      peer.mod = tag.GetStr();
    }
  }
}

// Acts on one export's answer: nothing for null; else one log line and, when the label bans, aMule's
// ban and the end of the packet's handling.
void Judge(CUpDownClient& client, const char* exportName, const char16_t* label, const wxChar* packet) {
  if (label == nullptr) return;
  const bool bans = QuorvexText::Bans(settings.ban, label);
  AddLogLineN(CFormat(wxT("Quorvex: %s:%u \"%s\" %s: %s \"%s\" on the %s: %s")) % Uint32toStringIP(client.GetIP()) %
              client.GetUserPort() % client.GetUserName() % client.GetUserHash().Encode() %
              wxString::FromUTF8(exportName) % FromUtf16(label) % packet %
              (bans ? wxT("banned for two hours, connection closed") : wxT("not a banned label, let pass")));
  if (!bans) return;
  client.Ban();
  // aMule's packet handling closes the connection on a thrown text, as for a malformed packet.
  throw wxString(wxT("Quorvex verdict: ")) + FromUtf16(label);
}

}  // namespace

void Load() {
  wxConfigBase* config = wxConfigBase::Get();
  wxString path, check, ban;
  if (config != nullptr) {
    config->Read(wxT("/Quorvex/Library"), &path, wxEmptyString);
    config->Read(wxT("/Quorvex/Check"), &check, wxT("soft"));
    config->Read(wxT("/Quorvex/Ban"), &ban, wxEmptyString);
  }
  if (path.IsEmpty()) {
    AddLogLineN(wxT("Quorvex: no library configured ([Quorvex] Library= in amule.conf), peers are not judged"));
    return;
  }
  check = check.Lower();
  if (check != wxT("soft") && check != wxT("hard")) {
    AddLogLineN(CFormat(wxT("Quorvex: Check=%s is neither soft nor hard, the library is not loaded")) % check);
    return;
  }
  void* library = dlopen(path.utf8_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    AddLogLineN(CFormat(wxT("Quorvex: cannot load %s (%s), peers are not judged")) % path %
                wxString::FromUTF8(dlerror()));
    return;
  }
  Exports e;
  wxString missing;
  if (!(Find(library, "GetQVZVersion", e.version, missing) && Find(library, "QVZCheckHelloTag", e.helloTag, missing) &&
        Find(library, "QVZCheckInfoTag", e.infoTag, missing) &&
        Find(library, "QVZCheckUsername_Soft", e.usernameSoft, missing) &&
        Find(library, "QVZCheckUsername_Hard", e.usernameHard, missing) &&
        Find(library, "QVZCheckModstring_Soft", e.modstringSoft, missing) &&
        Find(library, "QVZCheckModstring_Hard", e.modstringHard, missing) &&
        Find(library, "QVZCheckNameAndHashAndMod", e.nameHashMod, missing) &&
        Find(library, "QVZCheckMessageSpam", e.messageSpam, missing))) {
    AddLogLineN(CFormat(wxT("Quorvex: %s has no export %s, peers are not judged")) % path % missing);
    dlclose(library);
    return;
  }
  // The library stays loaded until the process ends: its labels are static texts of its own.
  settings.exports = e;
  settings.hard = check == wxT("hard");
  settings.ban = QuorvexText::SplitLabels(ToUtf16(ban));
  settings.loaded = true;
  AddLogLineN(CFormat(wxT("Quorvex: loaded %s (rule set %d), %s checks, banning %s")) % path % e.version() % check %
              (settings.ban.empty() ? wxString(wxT("every label")) : ban));
}

void JudgeHello(CUpDownClient& client, const uint8_t* packet, uint32_t size, uint8_t opcode) {
  if (!settings.loaded) return;
  const CMemFile data(packet, size);
  if (opcode == OP_HELLO) data.ReadUInt8();  // the hash size, which aMule has checked
  data.ReadHash();
  data.ReadUInt32();  // client ID
  data.ReadUInt16();  // port
  Peer peer;
  ReadTags(data, true, peer);

  const Exports& e = settings.exports;
  const wxChar* what = opcode == OP_HELLO ? wxT("hello (0x01)") : wxT("hello answer (0x4C)");
  // The tags: the first banned label among them, else the first label.
  const char16_t* tagLabel = nullptr;
  for (const int32_t tag : peer.tags) {
    const char16_t* label = e.helloTag(tag);
    if (label == nullptr) continue;
    if (tagLabel == nullptr) tagLabel = label;
    if (QuorvexText::Bans(settings.ban, label)) {
      tagLabel = label;
      break;
    }
  }
  Judge(client, "QVZCheckHelloTag", tagLabel, what);

  const std::u16string name = ToUtf16(peer.name);
  const std::u16string mod = ToUtf16(peer.mod);
  const std::u16string version = ToUtf16(client.GetClientVerString());
  if (peer.hasName) {
    Judge(client, settings.hard ? "QVZCheckUsername_Hard" : "QVZCheckUsername_Soft",
          settings.hard ? e.usernameHard(name.c_str()) : e.usernameSoft(name.c_str()), what);
  }
  Judge(client, settings.hard ? "QVZCheckModstring_Hard" : "QVZCheckModstring_Soft",
        settings.hard ? e.modstringHard(mod.c_str(), version.c_str()) : e.modstringSoft(mod.c_str(), version.c_str()),
        what);
  if (peer.hasName) {
    const quorvex::RcWideString nameObject = Object(name);
    const quorvex::RcWideString hashObject = Object(ToUtf16(client.GetUserHash().Encode()));
    const quorvex::RcWideString modObject = Object(mod);
    // The nickname goes by value: the library drops the copy's reference before it returns.
    Judge(client, "QVZCheckNameAndHashAndMod", e.nameHashMod(nameObject, hashObject, modObject), what);
  }
}

void JudgeInfo(CUpDownClient& client, const uint8_t* packet, uint32_t size, uint8_t opcode) {
  if (!settings.loaded) return;
  const CMemFile data(packet, size);
  data.ReadUInt8();  // client version
  const uint8 protocol = data.ReadUInt8();
  Peer peer;
  // The operating-system form (protocol 0xFF) carries UTF-8 texts, the old form does not.
  ReadTags(data, protocol == 0xFF, peer);
  const wxChar* what =
      opcode == OP_EMULEINFO ? wxT("extended info (0xC5 0x01)") : wxT("extended info answer (0xC5 0x02)");
  for (const int32_t tag : peer.tags) {
    Judge(client, "QVZCheckInfoTag", settings.exports.infoTag(tag), what);
  }
}

void JudgeMessage(CUpDownClient& client, const wxString& message) {
  if (!settings.loaded) return;
  const std::u16string text = ToUtf16(message);
  Judge(client, "QVZCheckMessageSpam", settings.exports.messageSpam(text.c_str()), wxT("chat message (0x4E)"));
}

}  // namespace QuorvexHost
