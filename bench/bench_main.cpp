// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// Every export on the corpora (bench/data/, bench/data/traffic/, and bench/data/mods/ for the
// mod-string exports, also shape by shape), each whole and its flagged records alone: the one-pass path that the export
// runs, the reference evaluator, the read-and-fold floor and Vectorscan, in one run; then near misses of the longest
// patterns at three sizes; then a table of the ratios. Allocations per call are counted by the replaced global
// allocation functions below.
//
//   quorvex_bench [benchmark flags]
//
// Defaults: 9 repetitions, randomly interleaved, medians reported, 0.05 s minimum per repetition.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "chat/message_spam.h"
#include "chat/message_spam_list.h"
#include "corpus.h"
#include "counting_allocator.h"
#include "crossfield/name_hash_mod.h"
#include "crossfield/name_hash_mod_lists.h"
#include "floor.h"
#include "names/modstring_hard.h"
#include "names/modstring_hard_lists.h"
#include "names/modstring_soft.h"
#include "names/modstring_soft_list.h"
#include "names/username.h"
#include "names/username_lists.h"
#include "quorvex.h"
#include "text/text.h"
#include "vectorscan.h"

namespace {

using namespace quorvex;
using Texts = std::vector<const char16_t*>;

// --- What is measured --------------------------------------------------------------------------

// A way of answering one call, given the call's arguments: for the text exports the record's
// texts in order (const char16_t* const*), for the cross-field export its three string objects
// (const RcWideString*). A plain function pointer, so that every way pays the same for being
// called.
using Answer = const char16_t* (*)(const void* args);

// One export: its texts (one or two per call) and the ways of answering them.
struct Export {
  std::string name;
  std::string corpus;                                // where its records come from
  std::vector<std::vector<std::u16string>> records;  // owned texts
  std::size_t fields = 1;
  bool stringObjects = false;         // the cross-field export takes string objects
  std::vector<const char16_t*> args;  // the records' texts one after the other
  std::vector<RcWideString> objects;  // or the same as string objects
  std::vector<const void*> calls;     // the arguments of each call
  Answer fast = nullptr, reference = nullptr, vectorscan = nullptr, floor = nullptr;
  std::vector<std::u16string> longest;  // the longest patterns of its lists, for the near misses
  std::vector<std::string> shapes;      // each record's shape, where its corpus names them

  std::size_t callCount() const { return calls.size(); }
  std::string key() const { return name + "/" + corpus; }  // benchmark names start with it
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

// The floor of an export reads and folds each of its texts.
const char16_t* asLabel(std::uint32_t v) { return reinterpret_cast<const char16_t*>(std::uintptr_t{v}); }
const char16_t* floorOfOne(const void* p) {
  const auto* a = static_cast<const char16_t* const*>(p);
  return asLabel(bench::readAndFold(a[0]));
}
const char16_t* floorOfTwo(const void* p) {
  const auto* a = static_cast<const char16_t* const*>(p);
  return asLabel(bench::readAndFold(a[0]) ^ bench::readAndFold(a[1]));
}
const char16_t* floorOfObjects(const void* p) {
  const auto* a = static_cast<const RcWideString*>(p);
  return asLabel(bench::readAndFold(a[0].c_str()) ^ bench::readAndFold(a[1].c_str()) ^
                 bench::readAndFold(a[2].c_str()));
}

void point(Export& e) {
  e.args.clear();
  e.objects.clear();
  e.calls.clear();
  e.fields = e.records.front().size();
  for (const auto& r : e.records) {
    for (const auto& f : r) {
      e.args.push_back(f.c_str());
      if (e.stringObjects) e.objects.emplace_back(f.data(), f.size());
    }
  }
  for (std::size_t i = 0; i < e.records.size(); ++i) {
    if (e.stringObjects) {
      e.calls.push_back(e.objects.data() + i * e.fields);
    } else {
      e.calls.push_back(e.args.data() + i * e.fields);
    }
  }
  e.floor = e.stringObjects ? floorOfObjects : e.fields == 1 ? floorOfOne : floorOfTwo;
}

const char16_t* const* texts(const void* p) { return static_cast<const char16_t* const*>(p); }
const RcWideString* objects(const void* p) { return static_cast<const RcWideString*>(p); }

Export makeExport(std::string name, std::vector<std::vector<std::u16string>> records) {
  Export e;
  e.name = std::move(name);
  e.records = std::move(records);
  return e;
}

// The exports on one corpus: `folder` is "" for the bundled corpus, or a folder under bench/data/;
// `corpus` names it in the benchmarks and the table. A corpus of mod strings alone
// (`modsOnly`) gives the two mod-string exports.
std::vector<Export> exports(const std::string& folder, const std::string& corpus, bool modsOnly = false) {
  std::vector<Export> out;
  // The corpus of mod strings alone names each record's shape in a third field.
  auto mods = bench::loadRecords(folder + "modstrings.txt", modsOnly ? 3 : 2);
  std::vector<std::string> shapes;
  for (auto& r : mods) {
    if (!modsOnly) break;
    shapes.emplace_back(r[2].begin(), r[2].end());
    r.resize(2);
  }
  // The nickname exports first, so that every corpus lists its exports in the same order.
  if (!modsOnly) {
    const auto names = bench::loadRecords(folder + "usernames.txt", 1);
    Export soft = makeExport("QVZCheckUsername_Soft", names);
    soft.fast = [](const void* a) { return QVZCheckUsername_Soft(texts(a)[0]); };
    soft.reference = [](const void* a) { return names::explainUsernameSoft(text::view(texts(a)[0])).label; };
    soft.vectorscan = [](const void* a) { return bench::vs::usernameSoft(texts(a)[0]); };
    soft.longest = longestPatterns({names::kUsernameSoftList}, 4);
    out.push_back(soft);

    Export hard = makeExport("QVZCheckUsername_Hard", names);
    hard.fast = [](const void* a) { return QVZCheckUsername_Hard(texts(a)[0]); };
    hard.reference = [](const void* a) { return names::explainUsernameHard(text::view(texts(a)[0])).label; };
    hard.vectorscan = [](const void* a) { return bench::vs::usernameHard(texts(a)[0]); };
    hard.longest = longestPatterns({names::kUsernameHardMainList, names::kUsernameHardClosingList}, 8);
    out.push_back(hard);
  }

  Export modHard = makeExport("QVZCheckModstring_Hard", mods);
  modHard.fast = [](const void* a) { return QVZCheckModstring_Hard(texts(a)[0], texts(a)[1]); };
  modHard.reference = [](const void* a) {
    return names::explainModstringHard(text::view(texts(a)[0]), text::view(texts(a)[1])).label;
  };
  modHard.vectorscan = [](const void* a) { return bench::vs::modstringHard(texts(a)[0], texts(a)[1]); };
  modHard.longest = longestPatterns({names::kModstringHardStage1, names::kModstringHardStage3}, 8);
  modHard.shapes = shapes;
  out.push_back(modHard);

  Export modSoft = makeExport("QVZCheckModstring_Soft", mods);
  modSoft.fast = [](const void* a) { return QVZCheckModstring_Soft(texts(a)[0], texts(a)[1]); };
  modSoft.reference = [](const void* a) {
    return names::explainModstringSoft(text::view(texts(a)[0]), text::view(texts(a)[1])).label;
  };
  modSoft.vectorscan = [](const void* a) { return bench::vs::modstringSoft(texts(a)[0], texts(a)[1]); };
  modSoft.longest = longestPatterns({names::kModstringSoftList}, 8);
  modSoft.shapes = shapes;
  out.push_back(modSoft);

  if (!modsOnly) {
    Export spam = makeExport("QVZCheckMessageSpam", bench::loadRecords(folder + "messages.txt", 1));
    spam.fast = [](const void* a) { return QVZCheckMessageSpam(texts(a)[0]); };
    spam.reference = [](const void* a) { return chat::explainMessageSpam(text::view(texts(a)[0])).label; };
    spam.vectorscan = [](const void* a) { return bench::vs::messageSpam(texts(a)[0]); };
    spam.longest = longestPatterns({chat::kMessageSpamList}, 6);
    out.push_back(spam);

    Export peers = makeExport("QVZCheckNameAndHashAndMod", bench::loadRecords(folder + "peers.txt", 3));
    peers.stringObjects = true;
    peers.fast = [](const void* a) { return QVZCheckNameAndHashAndMod(objects(a)[0], objects(a)[1], objects(a)[2]); };
    peers.reference = [](const void* a) {
      return crossfield::explainNameHashMod(objects(a)[0], objects(a)[1], objects(a)[2]).label;
    };
    peers.longest =
        longestPatterns({crossfield::lists::kCounterfeitBuild, crossfield::lists::kSecondCounterfeitBuild}, 4);
    out.push_back(peers);
  }

  for (Export& e : out) {
    e.corpus = corpus;
    point(e);
  }
  return out;
}

// The records of `e` that the reference answers: how fast each way is where rules hit.
Export flaggedOnly(const Export& e) {
  Export f = e;
  f.corpus = e.corpus + "-flagged";
  f.records.clear();
  f.shapes.clear();
  for (std::size_t i = 0; i < e.callCount(); ++i) {
    if (e.reference(e.calls[i]) != nullptr) f.records.push_back(e.records[i]);
  }
  point(f);
  return f;
}

// The records of `e` of each shape its corpus names, in the order the shapes first occur.
std::vector<Export> byShape(const Export& e) {
  std::vector<Export> out;
  std::map<std::string, std::size_t> at;
  for (std::size_t i = 0; i < e.shapes.size(); ++i) {
    auto [it, added] = at.try_emplace(e.shapes[i], out.size());
    if (added) {
      Export s = e;
      s.corpus = e.corpus + ":" + e.shapes[i];
      s.records.clear();
      s.shapes.clear();
      out.push_back(std::move(s));
    }
    out[it->second].records.push_back(e.records[i]);
  }
  for (Export& s : out) point(s);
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
  if (e.stringObjects) {
    n.records[0] = {text, u"0123456789ABCDEF0123456789ABCDEF", text};  // nickname and mod string
  } else if (e.records[0].size() > 1) {
    n.records[0].push_back(u"zKavo v0.48a");
  }
  point(n);
  return n;
}

// --- Results -----------------------------------------------------------------------------------

std::map<std::string, double> gMedian;  // benchmark name to ns per call (or per unit)
std::map<std::string, std::pair<double, double>> gAllocationsPerCall;
std::map<std::string, std::pair<std::size_t, std::size_t>> gMismatches;  // fast, vectorscan
std::map<std::string, double> gHitShare;                                 // calls with a verdict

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
  if (!(v > 0)) return "-";  // not measured (also NaN)
  char buf[32];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

// The processor, as the system names it (empty where it does not say).
std::string cpuModel() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("model name", 0) != 0) continue;
    const std::size_t colon = line.find(':');
    if (colon != std::string::npos) return line.substr(line.find_first_not_of(' ', colon + 1));
  }
  return {};
}

void printTables(const std::vector<Export>& all, const std::vector<Export>& near,
                 const std::vector<std::size_t>& sizes) {
  const std::string cpu = cpuModel();
  std::printf("\nMedian ns per call on the corpora, and ratios (one run; processor: %s)\n\n",
              cpu.empty() ? "unknown" : cpu.c_str());
  std::printf(
      "Corpora: bundled (bench/data/), traffic (bench/data/traffic/), mods (bench/data/mods/, mod strings "
      "alone, tagged by shape, 85 %% of them non-empty; mods:SHAPE is one shape's records, "
      "bench/data/make_mods_corpus.py gives the mix), and the records of each that a rule answers (-flagged).\n\n");
  std::printf(
      "| export | corpus | calls (with a verdict) | floor | one-pass | reference | vectorscan | one-pass/floor | "
      "reference/one-pass "
      "| vectorscan/one-pass | allocations per call (one-pass, reference) | disagreements (one-pass, "
      "vectorscan) |\n|---|---|---|---|---|---|---|---|---|---|---|---|\n");
  for (const Export& e : all) {
    const std::string k = e.key();
    const double fl = median(k + "/floor"), fa = median(k + "/one-pass"), re = median(k + "/reference"),
                 vs = median(k + "/vectorscan");
    const auto [allocFast, allocRef] = gAllocationsPerCall[k];
    const auto [misFast, misVs] = gMismatches[k];
    std::printf("| %s | %s | %zu (%.1f %%) | %s | %s | %s | %s | %s | %s | %s | %.2f, %.2f | %zu, %s |\n",
                e.name.c_str(), e.corpus.c_str(), e.callCount(), 100 * gHitShare[k], number(fl).c_str(),
                number(fa).c_str(), number(re).c_str(), number(vs).c_str(), number(fa / fl, "%.2f").c_str(),
                number(re / fa, "%.0f").c_str(), number(vs > 0 ? vs / fa : 0, "%.2f").c_str(), allocFast, allocRef,
                misFast, bench::vs::available() && e.vectorscan != nullptr ? std::to_string(misVs).c_str() : "-");
  }
  for (const Export& e : all) {
    if (e.shapes.empty()) continue;
    double worst = 0;
    std::string worstShape;
    for (const Export& s : all) {
      if (s.name != e.name || s.corpus.rfind(e.corpus + ":", 0) != 0) continue;
      const double r = median(s.key() + "/one-pass") / median(s.key() + "/floor");
      if (r > worst) {
        worst = r;
        worstShape = s.corpus;
      }
    }
    std::printf("\n%s: the highest one-pass/floor of a shape is %s (%s)\n", e.name.c_str(),
                number(worst, "%.2f").c_str(), worstShape.c_str());
  }
  std::printf("\nNear misses of the longest patterns: median ns per code unit\n\n");
  std::printf(
      "| export | size | one-pass | reference | one-pass, per unit against the smallest size |\n"
      "|---|---|---|---|---|\n");
  for (const Export& e : near) {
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
    for (auto _ : state) {
      for (const void* call : e.calls) benchmark::DoNotOptimize(answer(call));
    }
    state.counters["per"] = static_cast<double>(e.callCount());
  })->Unit(benchmark::kNanosecond);
}

void registerNearMisses(const std::string& name, const Export& e, Answer answer) {
  benchmark::RegisterBenchmark(name.c_str(), [&e, answer](benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(answer(e.calls[0]));
    state.counters["per"] = static_cast<double>(e.records[0][0].size());
  })->Unit(benchmark::kNanosecond);
}

bool sameLabel(const char16_t* a, const char16_t* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return std::u16string_view(a) == std::u16string_view(b);
}

// After one warm-up pass (which makes the cross-field mod names, once per process), the
// allocations of each call.
void countAllocationsAndCheck(Export& e) {
  for (const void* a : e.calls) {
    benchmark::DoNotOptimize(e.fast(a));
    benchmark::DoNotOptimize(e.reference(a));
  }
  std::size_t fastAllocations = 0, referenceAllocations = 0, misFast = 0, misVs = 0, hits = 0;
  for (const void* a : e.calls) {
    std::size_t before = bench::allocations();
    const char16_t* fast = e.fast(a);
    fastAllocations += bench::allocations() - before;
    before = bench::allocations();
    const char16_t* reference = e.reference(a);
    referenceAllocations += bench::allocations() - before;
    // One copy of the labels in this program: the two forms agree pointer for pointer.
    misFast += fast != reference;
    hits += reference != nullptr;
    if (bench::vs::available() && e.vectorscan != nullptr) misVs += !sameLabel(e.vectorscan(a), reference);
  }
  const auto n = static_cast<double>(e.callCount());
  gAllocationsPerCall[e.key()] = {fastAllocations / n, referenceAllocations / n};
  gMismatches[e.key()] = {misFast, misVs};
  gHitShare[e.key()] = hits / n;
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
  // Repetitions interleaved at random, so that a change in the machine's load over the run
  // touches every way of answering alike and the ratios stay fair.
  std::string rep = "--benchmark_repetitions=9", agg = "--benchmark_report_aggregates_only=true",
              min = "--benchmark_min_time=0.05", interleave = "--benchmark_enable_random_interleaving=true";
  if (!repetitions) {
    args.push_back(rep.data());
    args.push_back(agg.data());
    args.push_back(interleave.data());
  }
  if (!minTime) args.push_back(min.data());
  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());

  // Each export on each corpus and on the corpus's flagged records, side by side in the table.
  const std::vector<Export> bundled = exports("", "bundled");
  const std::vector<Export> traffic = exports("traffic/", "traffic");
  const std::vector<Export> mods = exports("mods/", "mods", true);
  static std::vector<Export> all;
  for (const Export& b : bundled) {
    for (const std::vector<Export>* corpus : {&bundled, &traffic, &mods}) {
      for (const Export& e : *corpus) {
        if (e.name != b.name) continue;
        all.push_back(e);
        all.push_back(flaggedOnly(e));
        for (Export& s : byShape(e)) all.push_back(std::move(s));
      }
    }
  }
  for (Export& e : all) point(e);  // the copies' texts moved
  const std::vector<std::size_t> sizes = {1024, 64 * 1024, 1024 * 1024};
  static std::vector<Export> adversarial;
  adversarial.reserve(bundled.size() * sizes.size());
  for (Export& e : all) {
    countAllocationsAndCheck(e);
    const std::string k = e.key();
    registerCorpus(k + "/floor", e, e.floor);
    registerCorpus(k + "/one-pass", e, e.fast);
    // A shape's records alone: the one-pass path against its floor and Vectorscan.
    if (e.corpus.find(':') == std::string::npos) registerCorpus(k + "/reference", e, e.reference);
    if (bench::vs::available() && e.vectorscan != nullptr) registerCorpus(k + "/vectorscan", e, e.vectorscan);
  }
  for (const Export& e : bundled) {
    for (const std::size_t s : sizes) {
      adversarial.push_back(nearMisses(e, s));
      const Export& n = adversarial.back();
      registerNearMisses(e.name + "/near-misses/one-pass/" + std::to_string(s), n, n.fast);
      registerNearMisses(e.name + "/near-misses/reference/" + std::to_string(s), n, n.reference);
    }
  }
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printTables(all, bundled, sizes);
  benchmark::Shutdown();
  return 0;
}
