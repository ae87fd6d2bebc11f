// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The benchmark corpora: records of peer data read from bench/data/, as NUL-terminated UTF-16.
#ifndef QUORVEX_BENCH_CORPUS_H
#define QUORVEX_BENCH_CORPUS_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace quorvex::bench {

// One record: its fields in file order.
using Record = std::vector<std::u16string>;

// Reads `file` (a name under the data folder): one record per line, fields separated by tabs,
// \uXXXX escapes decoded, lines starting with '#' skipped. Every record gets `fields` fields
// (missing ones empty). Exits with a message when the file cannot be read.
std::vector<Record> loadRecords(std::string_view file, std::size_t fields);

}  // namespace quorvex::bench

#endif  // QUORVEX_BENCH_CORPUS_H
