// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

/* A C host: the plain exports and the catalog through the public headers alone, compiled as C11.
 * Exits 0 when every answer is the expected one, and names each that is not otherwise. */
#include <stddef.h>
#include <stdio.h>
#include <string.h>

#include "quorvex.h"
#include "quorvex_catalog.h"

static int sameText(const char16_t* a, const char16_t* b) {
  if (a == NULL || b == NULL) return a == b;
  while (*a != 0 && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

static int failures = 0;

static void expect(int ok, const char* what) {
  if (!ok) {
    fprintf(stderr, "c_host: %s\n", what);
    ++failures;
  }
}

int main(void) {
  expect(GetQVZVersion() == 41, "GetQVZVersion is not 41");
  expect(GetQVZVersion() == QUORVEX_RULE_SET_VERSION, "GetQVZVersion differs from the header's macro");
  expect(sameText(QVZCheckHelloTag(21), u"[DodgeBoards & DarkMule eVorteX]"), "hello tag 21");
  expect(QVZCheckHelloTag(-1) == NULL, "hello tag -1");
  expect(sameText(QVZCheckInfoTag(47), u"[OMEGA v.07 Vusko]"), "info tag 47");
  expect(sameText(QVZCheckUsername_Soft(u"a\x01"
                                        u"b\x02"),
                  u"Community-Username"),
         "mild nickname");
  expect(QVZCheckUsername_Hard(NULL) == NULL, "null nickname");
  expect(sameText(QVZCheckModstring_Hard(u"[x", u""), u"Bad MODSTRING"), "strict mod string");
  expect(QVZCheckModstring_Soft(u"", NULL) == NULL, "null client version");
  expect(sameText(QVZCheckMessageSpam(u" \t"), u"Spam-Message"), "blank message");
  /* Equal labels are equal pointers, also through C. */
  expect(QVZCheckMessageSpam(u"") == QVZCheckMessageSpam(u"   "), "labels by address");
  expect(QVZCheckUserhash() == NULL, "QVZCheckUserhash");

  /* The catalog: the label an export answers, an export's name, and one answer of several. */
  expect(qvz_label_find(QVZCheckHelloTag(21)) == QVZ_LABEL_DodgeBoardsDarkMule, "the catalog's hello tag 21");
  expect(sameText(qvz_label_text(QVZ_LABEL_SpamMessage), QVZCheckMessageSpam(u"")), "the catalog's chat label");
  expect(qvz_label_find(u"Spam-message") == QVZ_LABEL_COUNT, "letter case in the catalog");
  expect(qvz_export_number(QVZ_EXPORT_HelloTag) == 6 &&
             strcmp(qvz_export_name(QVZ_EXPORT_HelloTag), "QVZCheckHelloTag") == 0,
         "the catalog's hello tag export");
  qvz_pick pick = {0};
  qvz_pick_add(&pick, QVZCheckHelloTag(21), false);
  qvz_pick_add(&pick, QVZCheckHelloTag(18), true);
  qvz_pick_add(&pick, QVZCheckHelloTag(22), true);
  expect(pick.banned && sameText(pick.label, u"[DodgeBoards]"), "the first banned tag label");
  return failures == 0 ? 0 : 1;
}
