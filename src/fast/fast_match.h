// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// One-pass matching of a classifier's rule tables, derived from the tables at compile time.
//
// A classifier's pattern lists mostly need "did any rule of this list hit", and between lists
// only the order of the lists matters. So instead of one substring search per pattern, each
// searched text is read once: every code unit is folded to a one-byte code, the last four codes
// form a 32-bit window, and at every other unit the window's hash is looked up in a bitmap of
// the patterns' anchor grams (two consecutive grams of four folded units of each long pattern,
// one of which ends at a probed place wherever the pattern stands; copies over the unknown unit
// beside a pattern of three or four). Patterns of one or two units are compared with the window
// at both places of a probe, or looked up in directly indexed bitmaps where there are many.
// Only on a set bit are the bucket's few patterns verified where they would start: case-blind
// ones on folded units, case-sensitive ones on the units as they are. A field of few patterns
// goes by rare units instead: each pattern is filed under one of its units, eight units at a
// time are compared with all those units, and the patterns are verified only around a unit that
// matched (field_matcher.h). A hit does not end the scan unless its slot says so: the scan
// records which slots (lists, structural searches) hit, once or twice, and the classifier
// decides in its own order. Whole-text rules compare after the scan, by length first. A
// combined rule is gated by one of its groups (a group of versions or marks before a group of
// names, else the one of longer patterns), and only when the gate opens is its other group
// searched, by a matcher of its own (gates.h).
//
// Everything here is built by constexpr constructors from the same tables the reference
// evaluator runs, and lives in read-only data. Scanning allocates nothing, takes no lock and
// stops at the text's first NUL, also for a raw pointer without a known length (which the scan
// by rare units reads in blocks that never cross a page, kernel.h).
#ifndef QUORVEX_FAST_FAST_MATCH_H
#define QUORVEX_FAST_FAST_MATCH_H

#include "fast/codes.h"          // the one-byte codes of folded units
#include "fast/decide.h"         // the classifier's steps decided on what the scan found
#include "fast/field_matcher.h"  // the builder and the scan of one field
#include "fast/gates.h"          // combined rules
#include "fast/kernel.h"         // eight units at a time
#include "fast/slots.h"          // slots, sources and what a scan found

#endif  // QUORVEX_FAST_FAST_MATCH_H
