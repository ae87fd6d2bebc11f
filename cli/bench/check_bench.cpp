// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// Records per second of quorvex-check on a generated file of a million records, and the cost
// of each step on its own: reading lines, parsing, the exports, the explanations, the output.
//
// The million records repeat the bundled peer records (ordinary peers and every kind of
// misbehaving one), so the classifiers see the same mix as on the bundled data.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "check.h"
#include "judge.h"
#include "output.h"
#include "record.h"

namespace {

using namespace quorvex::cli;

constexpr std::size_t kMillion = 1'000'000;

const std::vector<std::string>& bundledLines() {
  static const std::vector<std::string> lines = [] {
    std::vector<std::string> out;
    std::ifstream in(QUORVEX_BUNDLED_PEERS, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
      if (!isBlank(line)) out.push_back(line);
    }
    if (out.empty()) std::fprintf(stderr, "no records in %s\n", QUORVEX_BUNDLED_PEERS);
    return out;
  }();
  return lines;
}

// The generated file, removed when the benchmark ends.
class MillionRecords {
 public:
  MillionRecords() {
    path_ = std::filesystem::temp_directory_path() / "quorvex-check-bench-million.jsonl";
    std::ofstream out(path_, std::ios::binary);
    const auto& lines = bundledLines();
    for (std::size_t i = 0; i < kMillion; ++i) out << lines[i % lines.size()] << '\n';
    bytes_ = static_cast<std::size_t>(out.tellp());
  }
  ~MillionRecords() { std::filesystem::remove(path_); }
  MillionRecords(const MillionRecords&) = delete;
  MillionRecords& operator=(const MillionRecords&) = delete;

  std::string path() const { return path_.string(); }
  std::size_t bytes() const { return bytes_; }

 private:
  std::filesystem::path path_;
  std::size_t bytes_ = 0;
};

const MillionRecords& millionRecords() {
  static const MillionRecords file;
  return file;
}

// Counts what is written and keeps nothing, like output sent to /dev/null.
class NullBuffer final : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
  std::streamsize xsputn(const char*, std::streamsize n) override { return n; }
};

const std::vector<Record>& parsedRecords() {
  static const std::vector<Record> records = [] {
    std::vector<Record> out;
    for (const auto& line : bundledLines()) {
      Record r;
      if (!parseRecord(line, r)) out.push_back(std::move(r));
    }
    return out;
  }();
  return records;
}

// The whole command on the file: read, parse, run the exports, write the lines (or explain,
// or count for the summary).
void commandOnMillionRecords(benchmark::State& state) {
  const auto& file = millionRecords();
  Options options;
  options.inputs = {file.path()};
  options.explain = state.range(0) == 1;
  options.summary = state.range(0) == 2;
  NullBuffer sink;
  std::ostream out(&sink);
  std::ostream err(&sink);
  TextSource noInput("");
  for (auto _ : state) {
    const int status = check(options, noInput, out, err);
    if (status != kAllGood) state.SkipWithError("quorvex-check reported errors");
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kMillion));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * file.bytes()));
}
BENCHMARK(commandOnMillionRecords)
    ->ArgName("plain0_explain1_summary2")
    ->Arg(0)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// The steps on their own, per record of the bundled mix.
void readLines(benchmark::State& state) {
  const auto& file = millionRecords();
  for (auto _ : state) {
    std::FILE* f = std::fopen(file.path().c_str(), "rb");
    struct Source final : ByteSource {
      std::FILE* f;
      explicit Source(std::FILE* file) : f(file) {}
      std::size_t read(char* buffer, std::size_t size) override { return std::fread(buffer, 1, size, f); }
    } source(f);
    LineReader reader(source);
    std::string_view line;
    std::size_t n = 0;
    while (reader.next(line) != LineReader::Status::End) ++n;
    benchmark::DoNotOptimize(n);
    std::fclose(f);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kMillion));
}
BENCHMARK(readLines)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void parse(benchmark::State& state) {
  const auto& lines = bundledLines();
  Record record;
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(parseRecord(lines[i++ % lines.size()], record));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(parse);

void exports(benchmark::State& state) {
  const auto& records = parsedRecords();
  std::vector<Call> calls;
  std::size_t i = 0;
  for (auto _ : state) {
    judge(records[i++ % records.size()], {}, calls);
    benchmark::DoNotOptimize(calls.data());
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(exports);

void explanations(benchmark::State& state) {
  const auto& records = parsedRecords();
  std::vector<std::vector<Call>> calls(records.size());
  for (std::size_t r = 0; r < records.size(); ++r) judge(records[r], {}, calls[r]);
  std::size_t i = 0;
  for (auto _ : state) {
    const std::size_t r = i++ % records.size();
    for (const Call& call : calls[r]) benchmark::DoNotOptimize(explain(records[r], call));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(explanations);

void output(benchmark::State& state) {
  const bool explained = state.range(0) == 1;
  const auto& records = parsedRecords();
  std::vector<std::vector<Call>> calls(records.size());
  std::vector<std::vector<Explanation>> whys(records.size());
  for (std::size_t r = 0; r < records.size(); ++r) {
    judge(records[r], {}, calls[r]);
    for (const Call& call : calls[r]) whys[r].push_back(explain(records[r], call));
  }
  std::string out;
  std::size_t i = 0;
  for (auto _ : state) {
    const std::size_t r = i++ % records.size();
    appendResult(out, {{}, i}, records[r], calls[r],
                 explained ? std::span<const Explanation>(whys[r]) : std::span<const Explanation>());
    if (out.size() > (1U << 18)) out.clear();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations()));
}
BENCHMARK(output)->ArgName("explained")->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
