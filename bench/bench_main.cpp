// Every export on the bundled corpus: the one-pass path that the export runs, the reference
// evaluator, the read-and-fold floor and Vectorscan, in one run; then near misses of the longest
// patterns at three sizes; then a table of the ratios. Allocations per call are counted by the
// replaced global allocation functions below.
//
//   quorvex_bench [benchmark flags]     (defaults: 9 repetitions, medians, 0.05 s minimum)
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "corpus.h"
#include "counting_allocator.h"
#include "floor.h"
#include "names/modstring_hard.h"
#include "names/modstring_hard_lists.h"
#include "names/username.h"
#include "names/username_lists.h"
#include "quorvex.h"
#include "text/text.h"
#include "vectorscan.h"

namespace {

using namespace quorvex;
using Texts = std::vector<const char16_t*>;

// --- What is measured --------------------------------------------------------------------------

// A way of answering one call: the arguments are the record's texts in order. A plain function
// pointer, so that every way pays the same for being called.
using Answer = const char16_t* (*)(const char16_t* const* args);

// One export: its texts (one or two per call) and the ways of answering them.
struct Export {
  std::string name;
  std::vector<std::vector<std::u16string>> records;  // owned texts
  std::size_t fields = 1;
  std::vector<const char16_t*> args;  // the records' texts one after the other
  Answer fast = nullptr, reference = nullptr, vectorscan = nullptr;
  std::vector<std::u16string> longest;  // the longest patterns of its lists, for the near misses

  std::size_t calls() const { return args.size() / fields; }
};

std::vector<std::u16string> longestPatterns(std::initializer_list<std::span<const rules::Rule>> tables,
                                            std::size_t count) {
  std::vector<std::u16string> all;
  for (const auto table : tables) {
    for (const rules::Rule& r : table) {
      for (const rules::Test& t : r.first.span()) all.emplace_back(t.pattern);
    }
  }
  std::stable_sort(all.begin(), all.end(), [](const auto& a, const auto& b) { return a.size() > b.size(); });
  all.resize(std::min(all.size(), count));
  return all;
}

void point(Export& e) {
  e.args.clear();
  e.fields = e.records.front().size();
  for (const auto& r : e.records) {
    for (const auto& f : r) e.args.push_back(f.c_str());
  }
}

Export makeExport(std::string name, std::vector<std::vector<std::u16string>> records) {
  Export e;
  e.name = std::move(name);
  e.records = std::move(records);
  return e;
}

std::vector<Export> exports() {
  std::vector<Export> out;
  const auto names = bench::loadRecords("usernames.txt", 1);
  const auto mods = bench::loadRecords("modstrings.txt", 2);

  Export soft = makeExport("QVZCheckUsername_Soft", names);
  soft.fast = [](const char16_t* const* a) { return QVZCheckUsername_Soft(a[0]); };
  soft.reference = [](const char16_t* const* a) { return names::judgeUsernameSoft(text::view(a[0])).label; };
  soft.vectorscan = [](const char16_t* const* a) { return bench::vs::usernameSoft(a[0]); };
  soft.longest = longestPatterns({names::kUsernameSoftList}, 4);
  out.push_back(soft);

  Export hard = makeExport("QVZCheckUsername_Hard", names);
  hard.fast = [](const char16_t* const* a) { return QVZCheckUsername_Hard(a[0]); };
  hard.reference = [](const char16_t* const* a) { return names::judgeUsernameHard(text::view(a[0])).label; };
  hard.vectorscan = [](const char16_t* const* a) { return bench::vs::usernameHard(a[0]); };
  hard.longest = longestPatterns({names::kUsernameHardMainList, names::kUsernameHardClosingList}, 8);
  out.push_back(hard);

  Export modHard = makeExport("QVZCheckModstring_Hard", mods);
  modHard.fast = [](const char16_t* const* a) { return QVZCheckModstring_Hard(a[0], a[1]); };
  modHard.reference = [](const char16_t* const* a) {
    return names::judgeModstringHard(text::view(a[0]), text::view(a[1])).label;
  };
  modHard.vectorscan = [](const char16_t* const* a) { return bench::vs::modstringHard(a[0], a[1]); };
  modHard.longest = longestPatterns({names::kModstringHardStage1, names::kModstringHardStage3}, 8);
  out.push_back(modHard);

  for (Export& e : out) point(e);
  return out;
}

// Near misses of the longest patterns (each without its last unit), repeated to `bytes` of
// UTF-16 in the first text; any second text stays an ordinary client version.
Export nearMisses(const Export& e, std::size_t bytes) {
  std::u16string text;
  for (std::size_t k = 0; text.size() < bytes / 2; ++k) {
    const std::u16string& p = e.longest[k % e.longest.size()];
    text.append(p.data(), p.size() - 1);
    text.push_back(u' ');
  }
  text.resize(bytes / 2);
  Export n = e;
  n.records = {{text}};
  if (e.records[0].size() > 1) n.records[0].push_back(u"zKavo v0.48a");
  point(n);
  return n;
}

// --- Results -----------------------------------------------------------------------------------

std::map<std::string, double> gMedian;  // benchmark name to ns per call (or per unit)
std::map<std::string, std::pair<double, double>> gAllocationsPerCall;
std::map<std::string, std::pair<std::size_t, std::size_t>> gMismatches;  // fast, vectorscan

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      const bool single = r.run_type == Run::RT_Iteration && r.repetitions <= 1;
      if (!single && r.aggregate_name != "median") continue;
      const auto per = r.counters.find("per");
      if (per == r.counters.end() || per->second.value == 0) continue;
      gMedian[r.run_name.function_name] = r.GetAdjustedRealTime() / per->second.value;
    }
  }
};

double median(const std::string& name) {
  const auto it = gMedian.find(name);
  return it == gMedian.end() ? 0 : it->second;
}

std::string number(double v, const char* format = "%.1f") {
  if (v <= 0) return "-";
  char buf[32];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

void printTables(const std::vector<Export>& all, const std::vector<std::size_t>& sizes) {
  std::printf("\nMedian ns per call on the corpus, and ratios (one run)\n\n");
  std::printf(
      "| export | calls | floor | one-pass | reference | vectorscan | one-pass/floor | reference/one-pass "
      "| vectorscan/one-pass | allocations per call (one-pass, reference) | disagreements (one-pass, "
      "vectorscan) |\n|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (const Export& e : all) {
    const double fl = median(e.name + "/floor"), fa = median(e.name + "/one-pass"), re = median(e.name + "/reference"),
                 vs = median(e.name + "/vectorscan");
    const auto [allocFast, allocRef] = gAllocationsPerCall[e.name];
    const auto [misFast, misVs] = gMismatches[e.name];
    std::printf("| %s | %zu | %s | %s | %s | %s | %s | %s | %s | %.2f, %.2f | %zu, %s |\n", e.name.c_str(),
                e.calls(), number(fl).c_str(), number(fa).c_str(), number(re).c_str(), number(vs).c_str(),
                number(fa / fl, "%.2f").c_str(), number(re / fa, "%.0f").c_str(),
                number(vs > 0 ? vs / fa : 0, "%.2f").c_str(), allocFast, allocRef, misFast,
                bench::vs::available() ? std::to_string(misVs).c_str() : "-");
  }
  std::printf("\nNear misses of the longest patterns: median ns per code unit\n\n");
  std::printf(
      "| export | size | one-pass | reference | one-pass, per unit against the smallest size |\n"
      "|---|---|---|---|---|\n");
  for (const Export& e : all) {
    const double base = median(e.name + "/near-misses/one-pass/" + std::to_string(sizes[0]));
    for (const std::size_t s : sizes) {
      std::string suffix = std::to_string(s);
      suffix.insert(suffix.begin(), '/');
      const double fa = median(e.name + "/near-misses/one-pass" + suffix);
      const double re = median(e.name + "/near-misses/reference" + suffix);
      std::printf("| %s | %zu KiB | %s | %s | %s |\n", e.name.c_str(), s / 1024, number(fa, "%.3f").c_str(),
                  number(re, "%.2f").c_str(), number(base > 0 ? fa / base : 0, "%.2f").c_str());
    }
  }
}

// --- Benchmarks ---------------------------------------------------------------------------------

void registerCorpus(const std::string& name, const Export& e, Answer answer) {
  benchmark::RegisterBenchmark(name.c_str(), [&e, answer](benchmark::State& state) {
    const char16_t* const* args = e.args.data();
    const std::size_t n = e.args.size(), step = e.fields;
    for (auto _ : state) {
      for (std::size_t i = 0; i < n; i += step) benchmark::DoNotOptimize(answer(args + i));
    }
    state.counters["per"] = static_cast<double>(e.calls());
  })->Unit(benchmark::kNanosecond);
}

// The floor of an export reads and folds each of its texts, called the way the export is.
const char16_t* floorOfOne(const char16_t* const* a) {
  return reinterpret_cast<const char16_t*>(std::uintptr_t{bench::readAndFold(a[0])});
}
const char16_t* floorOfTwo(const char16_t* const* a) {
  return reinterpret_cast<const char16_t*>(std::uintptr_t{bench::readAndFold(a[0]) ^ bench::readAndFold(a[1])});
}

void registerNearMisses(const std::string& name, const Export& e, Answer answer) {
  benchmark::RegisterBenchmark(name.c_str(), [&e, answer](benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(answer(e.args.data()));
    state.counters["per"] = static_cast<double>(e.records[0][0].size());
  })->Unit(benchmark::kNanosecond);
}

bool sameLabel(const char16_t* a, const char16_t* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return std::u16string_view(a) == std::u16string_view(b);
}

void countAllocationsAndCheck(Export& e) {
  std::size_t fastAllocations = 0, referenceAllocations = 0, misFast = 0, misVs = 0;
  for (std::size_t i = 0; i < e.args.size(); i += e.fields) {
    const char16_t* const* a = e.args.data() + i;
    std::size_t before = bench::allocations();
    const char16_t* fast = e.fast(a);
    fastAllocations += bench::allocations() - before;
    before = bench::allocations();
    const char16_t* reference = e.reference(a);
    referenceAllocations += bench::allocations() - before;
    // The shared library holds its own copy of the labels, so compare texts.
    misFast += !sameLabel(fast, reference);
    if (bench::vs::available()) misVs += !sameLabel(e.vectorscan(a), reference);
  }
  const auto n = static_cast<double>(e.calls());
  gAllocationsPerCall[e.name] = {fastAllocations / n, referenceAllocations / n};
  gMismatches[e.name] = {misFast, misVs};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  bool repetitions = false, minTime = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    repetitions |= a.rfind("--benchmark_repetitions", 0) == 0;
    minTime |= a.rfind("--benchmark_min_time", 0) == 0;
  }
  std::string rep = "--benchmark_repetitions=9", agg = "--benchmark_report_aggregates_only=true",
              min = "--benchmark_min_time=0.05";
  if (!repetitions) {
    args.push_back(rep.data());
    args.push_back(agg.data());
  }
  if (!minTime) args.push_back(min.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());

  static std::vector<Export> all = exports();
  const std::vector<std::size_t> sizes = {1024, 64 * 1024, 1024 * 1024};
  static std::vector<Export> adversarial;
  adversarial.reserve(all.size() * sizes.size());
  for (Export& e : all) {
    countAllocationsAndCheck(e);
    registerCorpus(e.name + "/floor", e, e.fields == 1 ? floorOfOne : floorOfTwo);
    registerCorpus(e.name + "/one-pass", e, e.fast);
    registerCorpus(e.name + "/reference", e, e.reference);
    if (bench::vs::available()) registerCorpus(e.name + "/vectorscan", e, e.vectorscan);
  }
  for (Export& e : all) {
    for (const std::size_t s : sizes) {
      adversarial.push_back(nearMisses(e, s));
      const Export& n = adversarial.back();
      registerNearMisses(e.name + "/near-misses/one-pass/" + std::to_string(s), n, n.fast);
      registerNearMisses(e.name + "/near-misses/reference/" + std::to_string(s), n, n.reference);
    }
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printTables(all, sizes);
  benchmark::Shutdown();
  return 0;
}
