// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The command quorvex-check: reads peer records as JSON Lines and writes the library's verdicts.
#ifndef QUORVEX_CLI_CHECK_H
#define QUORVEX_CLI_CHECK_H

#include <chrono>
#include <cstddef>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "judge.h"
#include "protocol/exit_status.h"

namespace quorvex::cli {

// Exit statuses, those of every command of the project.
using ed2k::kAllGood;
using ed2k::kUsageError;
inline constexpr int kBadRecords = ed2k::kSomeBad;  // some records were bad (or explanations disagreed)

struct Options {
  Variants variants;
  bool explain = false;
  bool summary = false;               // the summary instead of the record lines
  bool summaryJson = false;           // the summary as one JSON object instead of the table
  bool onlyFlagged = false;           // only the lines of records with at least one verdict
  std::size_t maxErrors = 0;          // stop after this many bad records; 0 for no limit
  bool progress = false;              // a progress line on the error stream
  bool outputSharesTerminal = false;  // the output goes to the terminal of the progress line
  // The progress line shows after `progressAfter` and is redrawn at most every `progressEvery`.
  std::chrono::milliseconds progressAfter{1000};
  std::chrono::milliseconds progressEvery{200};
  std::vector<std::string> inputs;  // files; "-" or none for the standard input
};

// Where input bytes come from: a file descriptor, or a text in memory for tests.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads what is available, at most `size` bytes, waiting only while nothing is. Answers 0 at
  // the end and after a read error, which error() then describes.
  virtual std::size_t read(char* buffer, std::size_t size) = 0;
  virtual std::string error() const { return {}; }
};

class TextSource final : public ByteSource {
 public:
  explicit TextSource(std::string text) : text_(std::move(text)) {}
  std::size_t read(char* buffer, std::size_t size) override;

 private:
  std::string text_;
  std::size_t offset_ = 0;
};

// The standard input of the process.
std::unique_ptr<ByteSource> openStandardInput();

// Hands out the bytes of `in`, inflated when they are gzip data (one member or several).
std::unique_ptr<ByteSource> decompressing(ByteSource& in);

// Classifies every record of the inputs. Results (or the summary) go to `out`; bad lines, file
// errors and the progress line go to `err`, both in large writes. Answers the exit status.
// Reading stops at the first write that fails.
int check(const Options& options, ByteSource& standardInput, std::ostream& out, std::ostream& err);

// The whole command line: parses the options and runs check(). The progress line is shown when
// `errIsTerminal`; when `outputSharesTerminal` too, it is cleared before each write of output.
int checkMain(int argc, const char* const* argv, ByteSource& standardInput, std::ostream& out, std::ostream& err,
              bool errIsTerminal, bool outputSharesTerminal = false);

// Splits the input into lines without copying them, reading in large blocks. Lines longer
// than `maxLine` bytes are skipped and reported as such.
class LineReader {
 public:
  enum class Status { Line, TooLong, End };

  explicit LineReader(ByteSource& in, std::size_t maxLine = kDefaultMaxLine);
  // The next line, without its line break (LF or CR LF); valid until the next call.
  Status next(std::string_view& line);

  static constexpr std::size_t kDefaultMaxLine = std::size_t{64} << 20;

 private:
  void fill();

  ByteSource& in_;
  std::size_t maxLine_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  bool eof_ = false;
};

}  // namespace quorvex::cli

#endif  // QUORVEX_CLI_CHECK_H
