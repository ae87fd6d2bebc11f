#include "check.h"

#include <CLI/CLI.hpp>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>

#include "output.h"
#include "quorvex.h"
#include "record.h"
#include "summary.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace quorvex::cli {

std::size_t TextSource::read(char* buffer, std::size_t size) {
  const std::size_t n = std::min(size, text_.size() - offset_);
  std::memcpy(buffer, text_.data() + offset_, n);
  offset_ += n;
  return n;
}

namespace {

// A file, or the standard input, read with the system's read so that a pipe delivers lines as
// they arrive.
class FileSource final : public ByteSource {
 public:
  explicit FileSource(int fd, bool owned) : fd_(fd), owned_(owned) {}
  ~FileSource() override {
    if (owned_) close(fd_);
  }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  std::size_t read(char* buffer, std::size_t size) override {
    for (;;) {
#if defined(_WIN32)
      const int n = ::_read(fd_, buffer, static_cast<unsigned>(std::min<std::size_t>(size, 1U << 30)));
#else
      const ssize_t n = ::read(fd_, buffer, size);
#endif
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      error_ = std::strerror(errno);
      return 0;
    }
  }
  std::string error() const override { return error_; }

 private:
  static void close(int fd) {
#if defined(_WIN32)
    ::_close(fd);
#else
    ::close(fd);
#endif
  }

  int fd_;
  bool owned_;
  std::string error_;
};

std::unique_ptr<ByteSource> openFile(const std::string& path, std::string& error) {
#if defined(_WIN32)
  const int fd = ::_open(path.c_str(), _O_RDONLY | _O_BINARY);
#else
  const int fd = ::open(path.c_str(), O_RDONLY);
#endif
  if (fd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  return std::make_unique<FileSource>(fd, true);
}

}  // namespace

std::unique_ptr<ByteSource> openStandardInput() {
#if defined(_WIN32)
  ::_setmode(0, _O_BINARY);
#endif
  return std::make_unique<FileSource>(0, false);
}

namespace {

// Output gathered in large writes.
class Output {
 public:
  explicit Output(std::ostream& out) : out_(out) { buffer_.reserve(kFlushAt + 4096); }
  std::string& buffer() noexcept { return buffer_; }
  void maybeFlush() {
    if (buffer_.size() >= kFlushAt) flush();
  }
  void flush() {
    if (buffer_.empty()) return;
    out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
    out_.flush();
    buffer_.clear();
  }

 private:
  static constexpr std::size_t kFlushAt = std::size_t{1} << 18;
  std::ostream& out_;
  std::string buffer_;
};

// Hands the output on before every read that may wait, so that a pipe sees each verdict as
// soon as its line is read.
class FlushingSource final : public ByteSource {
 public:
  FlushingSource(ByteSource& in, Output& out) : in_(in), out_(out) {}
  std::size_t read(char* buffer, std::size_t size) override {
    out_.flush();
    return in_.read(buffer, size);
  }
  std::string error() const override { return in_.error(); }

 private:
  ByteSource& in_;
  Output& out_;
};

// "records done, rate" on the error stream of a terminal, redrawn in place.
class Progress {
 public:
  Progress(std::ostream& err, bool enabled) : err_(err), enabled_(enabled), start_(Clock::now()), last_(start_) {}

  void tick(std::size_t records) {
    if (!enabled_ || (records & 1023) != 0) return;
    const auto now = Clock::now();
    // Short inputs stay quiet; long ones show a line after the first second.
    if (now - start_ < std::chrono::seconds(1) || now - last_ < std::chrono::milliseconds(200)) return;
    last_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    char line[96];
    std::snprintf(line, sizeof line, "\rquorvex-check: %zu records, %.0f records/s ", records,
                  static_cast<double>(records) / seconds);
    err_ << line << std::flush;
    shown_ = true;
  }

  // Clears the line before other text goes to the error stream, and at the end.
  void clear() {
    if (!shown_) return;
    err_ << '\r' << std::string(72, ' ') << '\r' << std::flush;
    shown_ = false;
  }

 private:
  using Clock = std::chrono::steady_clock;
  std::ostream& err_;
  bool enabled_;
  bool shown_ = false;
  Clock::time_point start_;
  Clock::time_point last_;
};

struct Run {
  Run(const Options& o, Output& out, std::ostream& e, Progress& p) : options(o), output(out), err(e), progress(p) {}

  const Options& options;
  Output& output;
  std::ostream& err;
  Progress& progress;
  Summary summary;
  Record record;
  std::vector<Call> calls;
  std::vector<Explanation> explanations;
  std::size_t records = 0;
  bool badRecords = false;
  bool fileErrors = false;

  void report(std::string_view source, std::size_t line, std::string_view message) {
    progress.clear();
    err << source << ':' << line << ": " << message << '\n';
  }

  void classify(std::string_view source, std::size_t lineNumber, std::string_view line) {
    if (isBlank(line)) return;
    ++records;
    summary.countRecord();
    progress.tick(records);
    if (const auto error = parseRecord(line, record)) {
      summary.countError();
      badRecords = true;
      report(source, lineNumber, *error);
      return;
    }
    judge(record, options.variants, calls);
    const bool explaining = options.explain || options.summary;
    explanations.clear();
    if (explaining) {
      for (const Call& call : calls) {
        explanations.push_back(explain(record, call));
        const Explanation& why = explanations.back();
        if (!sameLabel(why.verdict.label, call.label)) {
          summary.countDisagreement();
          badRecords = true;
          report(source, lineNumber,
                 std::string(exportName(call.which)) + ": the explanation gives " + quote(why.verdict.label) +
                     " but the library answered " + quote(call.label));
        }
        if (options.summary) summary.countVerdict(call, why);
      }
    }
    if (!options.summary) {
      const std::string_view shownSource = options.inputs.size() > 1 ? source : std::string_view();
      appendResult(output.buffer(), {shownSource, lineNumber}, record, calls,
                   options.explain ? std::span<const Explanation>(explanations) : std::span<const Explanation>());
      output.maybeFlush();
    }
  }

  void readAll(std::string_view source, ByteSource& in) {
    FlushingSource flushing(in, output);
    LineReader reader(flushing);
    std::string_view line;
    for (std::size_t lineNumber = 1;; ++lineNumber) {
      const LineReader::Status status = reader.next(line);
      if (status == LineReader::Status::End) break;
      if (status == LineReader::Status::TooLong) {
        ++records;
        summary.countRecord();
        summary.countError();
        badRecords = true;
        report(source, lineNumber, "line longer than " + std::to_string(LineReader::kDefaultMaxLine >> 20) + " MiB");
        continue;
      }
      classify(source, lineNumber, line);
    }
    if (const std::string error = in.error(); !error.empty()) {
      progress.clear();
      err << "quorvex-check: cannot read " << source << ": " << error << '\n';
      fileErrors = true;
    }
  }

  static std::string quote(const char16_t* label) {
    if (label == nullptr) return "null";
    std::string text;
    appendJsonString(text, std::u16string_view(label));
    return text;
  }
};

}  // namespace

LineReader::LineReader(ByteSource& in, std::size_t maxLine)
    : in_(in), maxLine_(maxLine), buffer_(std::size_t{1} << 20) {}

void LineReader::fill() {
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
  const std::size_t n = in_.read(buffer_.data() + end_, buffer_.size() - end_);
  if (n == 0) eof_ = true;
  end_ += n;
}

LineReader::Status LineReader::next(std::string_view& line) {
  bool tooLong = false;
  std::size_t searched = 0;  // bytes after begin_ known to hold no line break
  for (;;) {
    const char* from = buffer_.data() + begin_ + searched;
    const auto* found = static_cast<const char*>(std::memchr(from, '\n', end_ - begin_ - searched));
    if (found != nullptr || (eof_ && begin_ < end_)) {
      const std::size_t stop = found != nullptr ? static_cast<std::size_t>(found - buffer_.data()) : end_;
      std::size_t length = stop - begin_;
      if (length > 0 && buffer_[begin_ + length - 1] == '\r') --length;
      line = std::string_view(buffer_.data() + begin_, length);
      begin_ = found != nullptr ? stop + 1 : end_;
      return tooLong || length > maxLine_ ? Status::TooLong : Status::Line;
    }
    if (eof_) return tooLong ? Status::TooLong : Status::End;
    searched = end_ - begin_;
    if (searched > maxLine_) {
      // Drop what was read of the long line and look for its end in what follows.
      tooLong = true;
      begin_ = end_;
      searched = 0;
    }
    fill();
  }
}

int check(const Options& options, ByteSource& standardInput, std::ostream& out, std::ostream& err) {
  Output output(out);
  Progress progress(err, options.progress);
  Run run{options, output, err, progress};
  const std::vector<std::string> stdinOnly{"-"};
  for (const std::string& input : options.inputs.empty() ? stdinOnly : options.inputs) {
    if (input == "-") {
      run.readAll("<stdin>", standardInput);
      continue;
    }
    std::string error;
    const auto file = openFile(input, error);
    if (!file) {
      progress.clear();
      err << "quorvex-check: cannot open " << input << ": " << error << '\n';
      run.fileErrors = true;
      continue;
    }
    run.readAll(input, *file);
  }
  progress.clear();
  if (options.summary) {
    output.flush();
    run.summary.print(out);
  }
  output.flush();
  out.flush();
  if (!out) {
    err << "quorvex-check: cannot write the output\n";
    return kUsageError;
  }
  if (run.fileErrors) return kUsageError;
  return run.badRecords ? kBadRecords : kAllGood;
}

int checkMain(int argc, const char* const* argv, ByteSource& standardInput, std::ostream& out, std::ostream& err,
              bool errIsTerminal) {
  CLI::App app{
      "Reads peer records as JSON Lines (fields name, hash, mod, version, hello_tags, info_tags, messages; all\n"
      "optional) and writes one line per record with the verdict of every export that its fields allow.",
      "quorvex-check"};
  Options options;
  bool soft = false;
  bool hard = false;
  app.add_option("files", options.inputs, "JSON Lines files; - or none for the standard input");
  auto* softFlag = app.add_flag("--soft", soft, "run only the mild variants of the nickname and mod-string checks");
  app.add_flag("--hard", hard, "run only the strict variants of the nickname and mod-string checks")
      ->excludes(softFlag);
  app.add_flag("--explain", options.explain,
               "give each verdict its reason: list, place and rule (or test), and where it matched");
  app.add_flag("--summary", options.summary,
               "print a table instead: records read, verdicts per label and per rule, records with errors");
  app.set_version_flag("--version", "quorvex-check, rule set " + std::to_string(GetQVZVersion()));
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int status = app.exit(e, out, err);
    return status == 0 ? kAllGood : kUsageError;
  }
  if (soft) options.variants.hard = false;
  if (hard) options.variants.soft = false;
  options.progress = errIsTerminal;
  return check(options, standardInput, out, err);
}

}  // namespace quorvex::cli
