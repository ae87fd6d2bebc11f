// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// quorvex-ed2k report LOG...: a summary of the gate's decision logs.
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <CLI/CLI.hpp>
#include <cerrno>
#include <cstring>
#include <iostream>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "command/commands.h"
#include "report/log_summary.h"

namespace quorvex::ed2k {

namespace {

struct ReportOptions {
  std::vector<std::string> files;
  bool json = false;
  std::size_t top = 10;
};

// A decision line is a few hundred bytes; a name can make it a few hundred KiB. Longer lines are
// no decisions and are passed over without being kept.
constexpr std::size_t kLongestLine = 16 << 20;

struct GzCloser {
  void operator()(gzFile file) const noexcept { gzclose(file); }
};

// Reads one log, plain or gzip (zlib reads plain bytes through as they are, and gzip members
// joined end to end one after the other). False when it cannot be read at all.
bool readLog(const std::string& file, report::LogSummary& summary, bool& bad, std::ostream& err) {
  const bool standardInput = file == "-";
  const std::string name = standardInput ? "(standard input)" : file;
  int fd = standardInput ? ::dup(STDIN_FILENO) : ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    err << "quorvex-ed2k report: cannot open " << name << ": " << std::strerror(errno) << '\n';
    return false;
  }
  std::unique_ptr<gzFile_s, GzCloser> in(gzdopen(fd, "rb"));
  if (!in) {
    ::close(fd);
    err << "quorvex-ed2k report: cannot read " << name << '\n';
    return false;
  }
  std::vector<char> chunk(1 << 16);
  std::string line;
  std::uint64_t number = 0;
  bool skipping = false;  // inside a line that is too long
  const auto finish = [&] {
    ++number;
    if (skipping) {
      err << name << ':' << number << ": longer than " << (kLongestLine >> 20) << " MiB\n";
      bad = true;
    } else if (!line.empty() && line != "\r") {
      if (line.back() == '\r') line.pop_back();
      if (Failure why = summary.add(line); !why.empty()) {
        err << name << ':' << number << ": " << why << '\n';
        bad = true;
      }
    }
    line.clear();
    skipping = false;
  };
  // A damaged input (a gzip member cut short, bad compressed data, a read that failed): what came
  // before the damage is counted, and the log is a fault.
  bool isDamaged = false;
  const auto damaged = [&](int code, const char* message) {
    std::string_view why = code == Z_ERRNO ? std::strerror(errno) : message;
    // zlib names the input by its descriptor: "<fd:3>: unexpected end of file".
    if (why.starts_with("<fd:") && why.find(">: ") != std::string_view::npos) why.remove_prefix(why.find(">: ") + 3);
    err << "quorvex-ed2k report: " << name << ": " << why << "; the decisions before it are counted\n";
    bad = true;
    isDamaged = true;
  };
  for (;;) {
    const int got = gzread(in.get(), chunk.data(), static_cast<unsigned>(chunk.size()));
    if (got < 0) {
      int code = 0;
      const char* message = gzerror(in.get(), &code);
      damaged(code, message);
      if (!line.empty() || skipping) finish();
      return true;
    }
    if (got == 0) {
      // The end of the input: zlib says only here that a member ended before its trailer.
      int code = Z_OK;
      const char* message = gzerror(in.get(), &code);
      if (code != Z_OK) damaged(code, message);
      break;
    }
    const std::string_view bytes(chunk.data(), static_cast<std::size_t>(got));
    std::size_t from = 0;
    while (from < bytes.size()) {
      const std::size_t end = bytes.find('\n', from);
      const std::string_view piece =
          bytes.substr(from, end == std::string_view::npos ? bytes.size() - from : end - from);
      if (!skipping && line.size() + piece.size() > kLongestLine) {
        skipping = true;
        line.clear();
        line.shrink_to_fit();
      }
      if (!skipping) line += piece;
      if (end == std::string_view::npos) break;
      finish();
      from = end + 1;
    }
  }
  if (!line.empty() || skipping) finish();
  if (const int closed = gzclose(in.release()); closed != Z_OK && !isDamaged) {
    damaged(closed, "cannot read it to its end");
  }
  return true;
}

int runReport(const ReportOptions& options) {
  std::vector<std::string> files = options.files;
  if (files.empty()) files.emplace_back("-");
  report::LogSummary summary;
  bool bad = false;
  bool unreadable = false;
  for (const std::string& file : files) unreadable = !readLog(file, summary, bad, std::cerr) || unreadable;
  const std::string out =
      options.json ? report::formatJson(summary, options.top) : report::formatTable(summary, options.top);
  std::cout.write(out.data(), static_cast<std::streamsize>(out.size()));
  std::cout.flush();
  if (!std::cout) {
    std::cerr << "quorvex-ed2k report: cannot write the report\n";
    return kUsageError;
  }
  return unreadable ? kUsageError : bad ? kSomeBad : kAllGood;
}

}  // namespace

void addReportCommand(CLI::App& app, RunCommand& run) {
  auto options = std::make_shared<ReportOptions>();
  CLI::App* report = app.add_subcommand(
      "report",
      "Summarises the gate's decision logs (plain or gzip): decisions by action, by reason, by label and by "
      "hour, and the names and addresses refused most often");
  report->add_option("files", options->files, "decision logs; - or none for the standard input");
  report->add_flag("--json", options->json, "one JSON object instead of tables");
  report->add_option("--top", options->top, "how many names and addresses to list")
      ->check(CLI::Range(std::size_t{0}, std::size_t{1000000}))
      ->capture_default_str();
  report->callback([options, &run] { run = [options] { return runReport(*options); }; });
}

}  // namespace quorvex::ed2k
