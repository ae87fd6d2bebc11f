// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "corpus.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>

namespace quorvex::bench {

namespace {

// The environment variable wins over the path compiled in, and it is read again for each file
// loaded.
std::string dataFolder() {
  if (const char* env = std::getenv("QUORVEX_BENCH_DATA")) return env;
  return QUORVEX_BENCH_DATA;
}

std::u16string decode(std::string_view field) {
  std::u16string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] == '\\' && i + 5 < field.size() && field[i + 1] == 'u') {
      out += static_cast<char16_t>(std::stoul(std::string(field.substr(i + 2, 4)), nullptr, 16));
      i += 5;
    } else {
      // Widened through unsigned char, so that byte 0xE9 becomes 0x00E9 and not 0xFFE9.
      out += static_cast<char16_t>(static_cast<unsigned char>(field[i]));
    }
  }
  return out;
}

}  // namespace

std::vector<Record> loadRecords(std::string_view file, std::size_t fields) {
  const std::string path = dataFolder() + "/" + std::string(file);
  std::ifstream in(path);
  if (!in) {
    std::cerr << "cannot read " << path << " (set QUORVEX_BENCH_DATA to the data folder)\n";
    std::exit(2);
  }
  std::vector<Record> records;
  std::string line;
  while (std::getline(in, line)) {
    // An empty line is not skipped: it gives a record of empty fields.
    if (!line.empty() && line[0] == '#') continue;
    Record r;
    std::size_t start = 0;
    for (;;) {
      const std::size_t tab = line.find('\t', start);
      r.push_back(
          decode(std::string_view(line).substr(start, tab == std::string::npos ? std::string::npos : tab - start)));
      if (tab == std::string::npos) break;
      start = tab + 1;
    }
    r.resize(fields);
    records.push_back(std::move(r));
  }
  return records;
}

}  // namespace quorvex::bench
