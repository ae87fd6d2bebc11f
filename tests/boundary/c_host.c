// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

/* A C host: the plain exports through the public header alone, compiled as C11. Exits 0 when
 * every answer is the expected one, and names the first that is not otherwise. */
#include <stddef.h>
#include <stdio.h>

#include "quorvex.h"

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
  return failures == 0 ? 0 : 1;
}
