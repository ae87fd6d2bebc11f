// SPDX-FileCopyrightText: 2027 The Quorvex developers
// SPDX-License-Identifier: MIT
// The library's catalog: every verdict label it may answer, the names and numbers of its exports,
// and how a host that calls one export on several values of one field (each value of a tag the
// peer sent twice, each of its repeated nicknames) picks the one answer it acts on.
//
// All of it is text and inline code compiled into the host: the library exports nothing for it,
// and a host may use it without loading the library, to check the labels its configuration names
// for instance. It lists the labels of the rule set that quorvex_version.h names. A label the
// library answers is its own static text, so compare it with these by text, not by address: a
// library of another rule set may also answer a label that is not listed here.
//
// C hosts (C11) and C++ hosts (C++17 or later) alike; in C++ the functions are constexpr.
#ifndef QUORVEX_CATALOG_H
#define QUORVEX_CATALOG_H

#ifdef __cplusplus
#include <cstddef>
#define QVZ_CATALOG_FUNCTION constexpr
#else
#include <stdbool.h>
#include <stddef.h>
#include <uchar.h>
#define QVZ_CATALOG_FUNCTION static inline
#endif

// Every label as X(Name, text), in the catalog's order: the tags of hello packets, of info
// packets and of both, then nicknames, mod strings, the name, hash and mod string together, and
// chat messages. Labels differ in letter case in places, and the case is significant.
#define QVZ_LABELS(X)                                                                \
  X(DodgeBoardsDarkMule, u"[DodgeBoards & DarkMule eVorteX]")                        \
  X(DarkMuleV6, u"[DarkMule v6 eVorteX]")                                            \
  X(Md4, u"[md4]")                                                                   \
  X(Bionic, u"[Bionic]")                                                             \
  X(Fusspi, u"[Fusspi]")                                                             \
  X(Donkey2002, u"[donkey2002]")                                                     \
  X(Lsd7c, u"[LSD7c]")                                                               \
  X(Unknown0x8d, u"[0x8d] unknown Leecher - (client version:60)")                    \
  X(Rammstein, u"[RAMMSTEIN]")                                                       \
  X(ZKavoReactor, u"[zKavoReactor]")                                                 \
  X(Md5Community, u"[MD5 Community]")                                                \
  X(SpeedMule, u"[SpeedMule]")                                                       \
  X(NewDarkMule, u"[new DarkMule]")                                                  \
  X(Pimp, u"[pimp]")                                                                 \
  X(ChineseLeecher, u"[Chinese Leecher]")                                            \
  X(OmegaVusko, u"[OMEGA v.07 Vusko]")                                               \
  X(ZKavo026Leecher, u"[zKavo v0.26 Leecher]")                                       \
  X(Hunter, u"[Hunter]")                                                             \
  X(Bionic020Beta, u"[Bionic 0.20 Beta]")                                            \
  X(Rumata, u"[Rumata (rus)(Plus v1f)]")                                             \
  X(DodgeBoards, u"[DodgeBoards]")                                                   \
  X(BadUsername, u"Bad USERNAME")                                                    \
  X(CommunityUsername, u"Community-Username")                                        \
  X(NUvark, u"N-Uvark")                                                              \
  X(NewKetamine, u"new Ketamine")                                                    \
  X(BadModstring, u"Bad MODSTRING")                                                  \
  X(Flashget, u"Flashget")                                                           \
  X(FakeNuvark, u"Fake Nuvark")                                                      \
  X(BadModstringScheme, u"Bad Modstring Scheme")                                     \
  X(FakeVeryCD, u"Fake VeryCD")                                                      \
  X(CommunityUserhash, u"Community Userhash")                                        \
  X(CorruptUserhash, u"Corrupt Userhash")                                            \
  X(BadUserhash, u"Bad Userhash")                                                    \
  X(AEdit, u"AEdit")                                                                 \
  X(HexModstring, u"Hex-Modstring")                                                  \
  X(HexCodeAddon, u"Hex-Code-Addon")                                                 \
  X(TlhCommunity, u"TLH Community")                                                  \
  X(GhostMod, u"GhostMod")                                                           \
  X(FakeSilverSurfer, u"Fake Silver Surfer")                                         \
  X(MysteryModString, u"Mystery ModString")                                          \
  X(ModStringThief, u"ModString Thief")                                              \
  X(BadUsernamePaddings, u"Bad Username Paddings")                                   \
  X(CommunityUserHash, u"Community UserHash") /* upper-case H: a second hash list */ \
  X(SpamMessage, u"Spam-Message")

// Every export as X(Name, number, function): the function that quorvex.h declares and its fixed
// number where a platform numbers exports (3, 4 and 5 hold nothing).
#define QVZ_EXPORTS(X)                          \
  X(TestFunc, 1, TestFunc)                      \
  X(Version, 2, GetQVZVersion)                  \
  X(HelloTag, 6, QVZCheckHelloTag)              \
  X(InfoTag, 7, QVZCheckInfoTag)                \
  X(ModstringHard, 8, QVZCheckModstring_Hard)   \
  X(ModstringSoft, 9, QVZCheckModstring_Soft)   \
  X(UsernameHard, 10, QVZCheckUsername_Hard)    \
  X(UsernameSoft, 11, QVZCheckUsername_Soft)    \
  X(NameHashMod, 12, QVZCheckNameAndHashAndMod) \
  X(MessageSpam, 13, QVZCheckMessageSpam)       \
  X(Userhash, 14, QVZCheckUserhash)

// The place of each label in the catalog's order (QVZ_LABEL_BadUsername, ...), and their number.
#define QVZ_LABEL_ENUMERATOR_(name, text) QVZ_LABEL_##name,
enum qvz_label { QVZ_LABELS(QVZ_LABEL_ENUMERATOR_) QVZ_LABEL_COUNT };
#undef QVZ_LABEL_ENUMERATOR_

// The place of each export in the order above (QVZ_EXPORT_HelloTag, ...), and their number.
#define QVZ_EXPORT_ENUMERATOR_(name, number, function) QVZ_EXPORT_##name,
enum qvz_export { QVZ_EXPORTS(QVZ_EXPORT_ENUMERATOR_) QVZ_EXPORT_COUNT };
#undef QVZ_EXPORT_ENUMERATOR_

// The text of the label at `index` (an enum qvz_label), or null past the last.
QVZ_CATALOG_FUNCTION const char16_t* qvz_label_text(size_t index) {
  switch (index) {
#define QVZ_LABEL_CASE_(name, text) \
  case QVZ_LABEL_##name:            \
    return text;
    QVZ_LABELS(QVZ_LABEL_CASE_)
#undef QVZ_LABEL_CASE_
    default:
      return NULL;
  }
}

// The place of the label whose text is `text` (up to its NUL, letter case significant), or
// QVZ_LABEL_COUNT when no label has that text or `text` is null.
QVZ_CATALOG_FUNCTION size_t qvz_label_find(const char16_t* text) {
  if (text == NULL) return QVZ_LABEL_COUNT;
  for (size_t index = 0; index < QVZ_LABEL_COUNT; ++index) {
    const char16_t* label = qvz_label_text(index);
    size_t at = 0;
    while (label[at] != 0 && label[at] == text[at]) ++at;
    if (label[at] == text[at]) return index;
  }
  return QVZ_LABEL_COUNT;
}

// The name of the export at `index` (an enum qvz_export), as a host looks it up in the loaded
// library ("QVZCheckHelloTag"), or null past the last.
QVZ_CATALOG_FUNCTION const char* qvz_export_name(size_t index) {
  switch (index) {
#define QVZ_EXPORT_CASE_(name, number, function) \
  case QVZ_EXPORT_##name:                        \
    return #function;
    QVZ_EXPORTS(QVZ_EXPORT_CASE_)
#undef QVZ_EXPORT_CASE_
    default:
      return NULL;
  }
}

// The number of the export at `index` where a platform numbers exports, or 0 past the last.
QVZ_CATALOG_FUNCTION int qvz_export_number(size_t index) {
  switch (index) {
#define QVZ_EXPORT_CASE_(name, number, function) \
  case QVZ_EXPORT_##name:                        \
    return number;
    QVZ_EXPORTS(QVZ_EXPORT_CASE_)
#undef QVZ_EXPORT_CASE_
    default:
      return 0;
  }
}

// One answer for an export that the host called on several values of one field: the first label
// that the host bans, else the first label, else null. Begin with a pick of all zeros ({0} in C,
// {} in C++), add each answer in the order of the values with whether the host bans that label,
// and act on `label`.
typedef struct qvz_pick {
  const char16_t* label;  // the answer so far; null while every answer was null
  bool banned;            // whether the host bans `label`: later answers change nothing
} qvz_pick;

QVZ_CATALOG_FUNCTION void qvz_pick_add(qvz_pick* pick, const char16_t* label, bool bans) {
  if (label == NULL || pick->banned) return;
  if (pick->label == NULL || bans) {
    pick->label = label;
    pick->banned = bans;
  }
}

#undef QVZ_CATALOG_FUNCTION

#endif  // QUORVEX_CATALOG_H
