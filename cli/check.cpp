// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "check.h"

#include <zlib.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>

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

// Copies at most what is left of the text. Once offset_ reaches the end, n is 0, which LineReader
// takes as the end of the input.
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
  // With `owned` false the destructor leaves the descriptor open, as openStandardInput needs for
  // descriptor 0.
  explicit FileSource(int fd, bool owned) : fd_(fd), owned_(owned) {}
  ~FileSource() override {
    if (owned_) close(fd_);
  }
  // A copy would hold the same descriptor, and both destructors would close it.
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  // Returns 0 both at the end and after a failure, so a caller has to look at error() afterwards
  // to tell the two apart. A read interrupted by a signal is tried again and never reaches the
  // caller.
  std::size_t read(char* buffer, std::size_t size) override {
    for (;;) {
#if defined(_WIN32)
      // The count is capped at 1 GiB because _read takes an unsigned size and gives its result as
      // an int. A shorter read is fine, as callers ask again.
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

// Output gathered in large writes. `beforeWrite` runs before each write (the progress line is
// cleared there when both share a terminal). After a failed write nothing more is written.
class Output {
 public:
  // `reserve` for a stream that is written all the time; the error stream grows only if needed.
  Output(std::ostream& out, bool reserve, std::function<void()> beforeWrite)
      : out_(out), beforeWrite_(std::move(beforeWrite)) {
    // The extra 4096 bytes leave room for the text that carries the buffer past kFlushAt, since
    // the size is checked only after text has been appended.
    if (reserve) buffer_.reserve(kFlushAt + 4096);
  }
  std::string& buffer() noexcept { return buffer_; }
  void maybeFlush() {
    if (buffer_.size() >= kFlushAt) flush();
  }
  // An empty buffer causes no write and no beforeWrite_ call, so calling this before every read
  // costs little. The buffer is cleared even after a failure, which keeps it from growing while
  // the run winds down.
  void flush() {
    if (buffer_.empty()) return;
    if (!failed_) {
      if (beforeWrite_) beforeWrite_();
      out_.write(buffer_.data(), static_cast<std::streamsize>(buffer_.size()));
      out_.flush();
      // The flush just before pushes the bytes to the stream's target, so a failure there shows up
      // here too. Once set, failed_ stays set.
      failed_ = !out_;
    }
    buffer_.clear();
  }
  bool failed() const noexcept { return failed_; }

 private:
  static constexpr std::size_t kFlushAt = std::size_t{1} << 18;
  std::ostream& out_;
  std::function<void()> beforeWrite_;
  std::string buffer_;
  bool failed_ = false;
};

// "records done, rate" on the error stream of a terminal, redrawn in place.
class Progress {
 public:
  Progress(std::ostream& err, const Options& options)
      : err_(err),
        enabled_(options.progress),
        after_(options.progressAfter),
        every_(options.progressEvery),
        start_(Clock::now()),
        last_(start_) {}

  // Looks at the clock only at multiples of 1024 records, which keeps the cost per record to a
  // mask and a comparison. The line is drawn when both after_ has passed since the start and
  // every_ since the last drawing; 2048 records after 2 seconds show as 1024 records/s.
  void tick(std::size_t records) {
    if (!enabled_ || (records & 1023) != 0) return;
    const auto now = Clock::now();
    // Short inputs stay quiet; long ones show a line after the first second.
    if (now - start_ < after_ || now - last_ < every_) return;
    last_ = now;
    // The lower bound keeps the division below from dividing by zero.
    const double seconds = std::max(std::chrono::duration<double>(now - start_).count(), 1e-9);
    char line[96];
    // %zu is unknown to the C runtime that MinGW programs use; unsigned long long is printed everywhere.
    std::snprintf(line, sizeof line, "\rquorvex-check: %llu records, %.0f records/s ",
                  static_cast<unsigned long long>(records), static_cast<double>(records) / seconds);
    err_ << line << std::flush;
    shown_ = true;
  }

  // Clears the line before other text goes to the terminal, and at the end.
  void clear() {
    if (!shown_) return;
    // Overwrites 72 columns with spaces. One million records at 500000 records/s take 49 columns,
    // so a usual line is covered with room to spare.
    err_ << '\r' << std::string(72, ' ') << '\r' << std::flush;
    shown_ = false;
  }

 private:
  using Clock = std::chrono::steady_clock;
  std::ostream& err_;
  bool enabled_;
  std::chrono::milliseconds after_;
  std::chrono::milliseconds every_;
  bool shown_ = false;
  // Must stay declared before last_, which is initialised from it; members are initialised in
  // declaration order.
  Clock::time_point start_;
  Clock::time_point last_;
};

// Hands the output and the error text on before every read that may wait, so that a pipe sees
// each verdict as soon as its line is read. After a failed write it reads no more.
class FlushingSource final : public ByteSource {
 public:
  FlushingSource(ByteSource& in, Output& out, Output& errors) : in_(in), out_(out), errors_(errors) {}
  // LineReader reads only when its buffer holds no complete line, so the flushes come once per
  // refill and not once per record.
  std::size_t read(char* buffer, std::size_t size) override {
    out_.flush();
    errors_.flush();
    // Zero looks like the end of the input to the reader. readAll checks output.failed() to see
    // that the input did not really end here.
    if (out_.failed()) return 0;
    return in_.read(buffer, size);
  }
  std::string error() const override { return in_.error(); }

 private:
  ByteSource& in_;
  Output& out_;
  Output& errors_;
};

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The state of one check() call, shared by all its inputs: the counts, the summary and the stop
// flag carry over from file to file, and only the line numbers start again.
struct Run {
  Run(const Options& o, Output& out, Output& e, Progress& p) : options(o), output(out), errors(e), progress(p) {}

  const Options& options;
  Output& output;
  Output& errors;
  Progress& progress;
  Summary summary;
  // Reused for each line. flagged() and classify() read it, so it must hold the current line's
  // fields until both are done.
  Record record;
  std::size_t records = 0;
  // Counted only while options.maxErrors is above 0.
  std::size_t badLines = 0;
  bool badRecords = false;
  bool fileErrors = false;
  bool stopped = false;  // by --max-errors or a failed write

  // Only appends to the error buffer. The text goes out before the next read, at the flush size or
  // at the end of check(), in the form "peers.jsonl:7: reason".
  void report(std::string_view source, std::size_t line, std::string_view message) {
    std::string& text = errors.buffer();
    text += source;
    text += ':';
    text += std::to_string(line);
    text += ": ";
    text += message;
    text += '\n';
    errors.maybeFlush();
  }

  // Sets fileErrors, which makes check() return kUsageError even when records were bad as well. It
  // does not stop the run, so later inputs are still read.
  void reportFile(std::string_view what, std::string_view source, std::string_view error) {
    std::string& text = errors.buffer();
    text += "quorvex-check: ";
    text += what;
    text += ' ';
    text += source;
    text += ": ";
    text += error;
    text += '\n';
    fileErrors = true;
  }

  // Called for lines that do not parse and for lines that are too long. With --max-errors 2 the
  // second such line sets `stopped`, which ends the loop in readAll and keeps check() from opening
  // further inputs; a summary is still printed.
  void countBad() {
    summary.countError();
    badRecords = true;
    if (options.maxErrors > 0 && ++badLines >= options.maxErrors && !stopped) {
      stopped = true;
      errors.buffer() += "quorvex-check: stopped after " + std::to_string(badLines) + " bad records (--max-errors)\n";
    }
  }

  // Returns false from the callback at the first label, to end the judging there. `any` is
  // assigned and not accumulated, so a later call without a label would overwrite it. A record
  // that passes is judged again in classify().
  bool flagged() {
    bool any = false;
    judgeEach(record, options.variants, [&](const Call& call) {
      any = call.label != nullptr;
      return !any;
    });
    return any;
  }

  void classify(std::string_view source, std::size_t lineNumber, std::string_view line) {
    if (isBlank(line)) return;
    ++records;
    summary.countRecord();
    progress.tick(records);
    if (const auto error = parseRecord(line, record)) {
      report(source, lineNumber, *error);
      countBad();
      return;
    }
    // The summary needs the explanations too, because countVerdict takes the reason along with the
    // call.
    const bool explaining = options.explain || options.summary;
    const bool writing = !options.summary;
    // The filter applies only when record lines are written; a summary counts the verdicts of
    // every parsed record.
    if (writing && options.onlyFlagged && !flagged()) return;
    // The source name is passed on only when there are several inputs to tell apart. With one file
    // or the standard input it stays empty.
    const std::string_view shownSource = options.inputs.size() > 1 ? source : std::string_view();
    std::optional<ResultWriter> result;
    if (writing) result.emplace(output.buffer(), Origin{shownSource, lineNumber}, record);
    bool disagreed = false;
    Explanation why;
    // One call at a time, written as it comes: a record of millions of tags holds no list of them.
    judgeEach(record, options.variants, [&](const Call& call) {
      if (explaining) {
        why = explain(record, call);
        // Checks the explanation against the library's own answer. A mismatch makes the exit
        // status kBadRecords but does not go through countBad(), so it does not count towards
        // --max-errors. The record is still written with the library's label.
        if (!sameLabel(why.verdict.label, call.label)) {
          summary.countDisagreement();
          disagreed = true;
          report(source, lineNumber,
                 std::string(exportName(call.which)) + ": the explanation gives " + quote(why.verdict.label) +
                     " but the library answered " + quote(call.label));
        }
        if (options.summary) summary.countVerdict(call, why);
      }
      if (result) {
        result->add(call, options.explain ? &why : nullptr);
        // May empty the buffer in the middle of a record, so one output line can be spread over
        // several writes.
        output.maybeFlush();
      }
      // Ends the judging of a record whose output can no longer be written.
      return !output.failed();
    });
    if (disagreed) badRecords = true;
    if (result) {
      result->finish();
      output.maybeFlush();
    }
  }

  // Bytes pass from the file through the decompressor and the flushing source to the line reader.
  // Each holds a reference to the one before it, so the order of declaration matters. Flushing
  // sits outside the decompressor and therefore also happens when compressed bytes are already
  // waiting.
  void readAll(std::string_view source, ByteSource& file) {
    const auto in = decompressing(file);
    FlushingSource flushing(*in, output, errors);
    LineReader reader(flushing);
    std::string_view line;
    for (std::size_t lineNumber = 1; !stopped; ++lineNumber) {
      const LineReader::Status status = reader.next(line);
      // Once the output is gone, the reads end early: what they left is no line of the input.
      if (status == LineReader::Status::End || output.failed()) break;
      if (status == LineReader::Status::TooLong) {
        // Counted here because the line never reaches classify(), which counts the others.
        ++records;
        summary.countRecord();
        report(source, lineNumber, "line longer than " + std::to_string(LineReader::kDefaultMaxLine >> 20) + " MiB");
        countBad();
        continue;
      }
      // Editors on some systems start a UTF-8 file with a byte-order mark; it is no part of
      // the first record.
      if (lineNumber == 1 && line.starts_with(kByteOrderMark)) line.remove_prefix(kByteOrderMark.size());
      classify(source, lineNumber, line);
    }
    if (output.failed()) stopped = true;
    // Asked after the loop, since a read error looks like the end of the input. The records before
    // the error have been judged by then. The decompressor is asked, as it reports both its own
    // errors and those of the file.
    if (const std::string error = in->error(); !error.empty()) reportFile("cannot read", source, error);
  }

  static std::string quote(const char16_t* label) {
    // A null label means no verdict and is shown as a bare null. It must be caught before the
    // string view below is built, which needs a valid pointer.
    if (label == nullptr) return "null";
    std::string text;
    appendJsonString(text, std::u16string_view(label));
    return text;
  }
};

// Passes bytes through, or inflates them when they start as gzip data does.
class Decompressing final : public ByteSource {
 public:
  explicit Decompressing(ByteSource& in) : in_(in) {}
  ~Decompressing() override {
    // Only a successful inflateInit2 leaves state to release; plain input and a failed start have
    // none.
    if (inflating_) inflateEnd(&stream_);
  }
  // A copy would share zlib's internal state, and both destructors would release it.
  Decompressing(const Decompressing&) = delete;
  Decompressing& operator=(const Decompressing&) = delete;

  std::size_t read(char* buffer, std::size_t size) override {
    if (gzip_) return inflateInto(buffer, size);
    if (decided_) return in_.read(buffer, size);
    // The first two bytes tell: 1F 8B opens every gzip member. Plain input is handed on as read.
    decided_ = true;
    std::size_t n = 0;
    // A pipe may deliver a single byte at first, so this goes on until two are there or the input
    // ends. Input shorter than two bytes counts as plain.
    while (n < 2 && n < size) {
      const std::size_t got = in_.read(buffer + n, size - n);
      if (got == 0) break;
      n += got;
    }
    if (n < 2 || static_cast<unsigned char>(buffer[0]) != 0x1F || static_cast<unsigned char>(buffer[1]) != 0x8B) {
      return n;
    }
    gzip_ = true;
    // The bytes read so far are moved out of the caller's buffer, because that buffer now receives
    // the inflated text.
    raw_.assign(buffer, buffer + n);  // the start of the compressed data
    // The first read may have brought more than kRawSize, so the size never drops below n. A first
    // read of 10 bytes gives 65536, one of 1 MiB keeps 1 MiB.
    raw_.resize(std::max(n, kRawSize));
    // Adding 16 to the window bits makes zlib expect a gzip header and trailer.
    if (inflateInit2(&stream_, 16 + MAX_WBITS) != Z_OK) {
      error_ = "cannot start the gzip reader";
      // With ended_ set, later reads return 0 at once and never touch the stream.
      ended_ = true;
      return 0;
    }
    inflating_ = true;
    stream_.next_in = raw_.data();
    stream_.avail_in = static_cast<uInt>(n);
    return inflateInto(buffer, size);
  }

  std::string error() const override {
    // The source's own error comes first: a failed read also looks like the end of the data, so
    // error_ may then say "ends early", which is only the consequence.
    const std::string error = in_.error();
    return error.empty() ? error_ : error;
  }

 private:
  static constexpr std::size_t kRawSize = std::size_t{1} << 16;

  // Loops until there is output or the data is over, since returning 0 would tell the caller that
  // the input has ended. A pass that consumes only header bytes therefore goes round again.
  std::size_t inflateInto(char* buffer, std::size_t size) {
    while (!ended_) {
      if (stream_.avail_in == 0 && !inputEnded_) {
        const std::size_t n = in_.read(reinterpret_cast<char*>(raw_.data()), raw_.size());
        if (n == 0) {
          inputEnded_ = true;
        } else {
          stream_.next_in = raw_.data();
          stream_.avail_in = static_cast<uInt>(n);
        }
      }
      if (stream_.avail_in == 0 && inputEnded_) {
        // Ending between members is the normal end. Input of only the two bytes 1F 8B gets here
        // with memberEnded_ false and is reported.
        if (!memberEnded_) error_ = "the gzip data ends early";
        ended_ = true;
        break;
      }
      if (memberEnded_) {
        // Another member follows, as concatenated gzip files have.
        inflateReset(&stream_);
        memberEnded_ = false;
      }
      stream_.next_out = reinterpret_cast<Bytef*>(buffer);
      stream_.avail_out = static_cast<uInt>(std::min<std::size_t>(size, std::size_t{1} << 30));
      const int status = inflate(&stream_, Z_NO_FLUSH);
      // Must use the same cap as avail_out above, or the count of bytes produced would be wrong.
      const std::size_t produced = std::min<std::size_t>(size, std::size_t{1} << 30) - stream_.avail_out;
      if (status == Z_STREAM_END) {
        memberEnded_ = true;
      } else if (status != Z_OK && status != Z_BUF_ERROR) {
        error_ = std::string("the gzip data is damaged (") + (stream_.msg != nullptr ? stream_.msg : "zlib") + ")";
        ended_ = true;
      }
      // Text inflated before damage was found is still handed on. The next call then returns 0 and
      // error() gives the reason.
      if (produced > 0) return produced;
    }
    return 0;
  }

  ByteSource& in_;
  std::vector<unsigned char> raw_;  // compressed bytes, for gzip input only
  bool decided_ = false;
  bool gzip_ = false;
  z_stream stream_{};
  bool inflating_ = false;
  bool inputEnded_ = false;
  // Set when a member is complete and cleared only when more bytes follow, so at the end of the
  // input it tells a whole file from a cut one.
  bool memberEnded_ = false;
  bool ended_ = false;
  std::string error_;
};

}  // namespace

// The result keeps a reference to `in`, which must outlive it.
std::unique_ptr<ByteSource> decompressing(ByteSource& in) { return std::make_unique<Decompressing>(in); }

// Starts with 1 MiB. The buffer doubles only when it is full of one unfinished line no longer than
// maxLine_, so it never exceeds the larger of 1 MiB and twice maxLine_.
LineReader::LineReader(ByteSource& in, std::size_t maxLine)
    : in_(in), maxLine_(maxLine), buffer_(std::size_t{1} << 20) {}

// Moves the unread bytes to the front and may reallocate, so a line handed out earlier by next()
// is no longer valid after this.
void LineReader::fill() {
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
  }
  // Guarantees room for the read below. Asking for 0 bytes would return 0 and be mistaken for the
  // end of the input.
  if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
  const std::size_t n = in_.read(buffer_.data() + end_, buffer_.size() - end_);
  if (n == 0) eof_ = true;
  end_ += n;
}

// The view in `line` points into the buffer and holds only until the next call. For TooLong it may
// cover just the tail of the line, or be left unset.
LineReader::Status LineReader::next(std::string_view& line) {
  bool tooLong = false;
  // Counted from begin_ and not from the buffer's start, so it stays right when fill() moves the
  // bytes. Without it a long line would be searched from its beginning after every read.
  std::size_t searched = 0;  // bytes after begin_ known to hold no line break
  for (;;) {
    const char* from = buffer_.data() + begin_ + searched;
    const auto* found = static_cast<const char*>(std::memchr(from, '\n', end_ - begin_ - searched));
    // The second condition accepts a last line that has no line break.
    if (found != nullptr || (eof_ && begin_ < end_)) {
      const std::size_t stop = found != nullptr ? static_cast<std::size_t>(found - buffer_.data()) : end_;
      std::size_t length = stop - begin_;
      // For "abc\r\n" at the start of the buffer, stop is 4, the length goes from 4 to 3, and
      // begin_ moves to 5.
      if (length > 0 && buffer_[begin_ + length - 1] == '\r') --length;
      line = std::string_view(buffer_.data() + begin_, length);
      begin_ = found != nullptr ? stop + 1 : end_;
      return tooLong || length > maxLine_ ? Status::TooLong : Status::Line;
    }
    // A long line whose bytes were all dropped before the input ended is still reported once; the
    // call after that gives End.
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

// Runs all inputs in order through one Run, then writes the summary, and derives the exit status
// last. Progress is created first because the callbacks of both outputs refer to it.
int check(const Options& options, ByteSource& standardInput, std::ostream& out, std::ostream& err) {
  Progress progress(err, options);
  Output output(out, true, [&] {
    if (options.outputSharesTerminal) progress.clear();
  });
  Output errors(err, false, [&] { progress.clear(); });
  Run run{options, output, errors, progress};
  const std::vector<std::string> stdinOnly{"-"};
  for (const std::string& input : options.inputs.empty() ? stdinOnly : options.inputs) {
    if (run.stopped) break;
    if (input == "-") {
      run.readAll("<stdin>", standardInput);
      continue;
    }
    std::string error;
    const auto file = openFile(input, error);
    if (!file) {
      run.reportFile("cannot open", input, error);
      // A file that cannot be opened does not keep the later ones from being read.
      continue;
    }
    run.readAll(input, *file);
  }
  if (options.summary && !output.failed()) {
    output.flush();
    // The table is built in memory and sent through `output`, so that a failed write is noticed in
    // the same way as for record lines.
    std::ostringstream table;
    if (options.summaryJson) {
      run.summary.printJson(table);
    } else {
      run.summary.print(table);
    }
    output.buffer() += table.str();
  }
  // The last write can fail too, so the output is flushed before failed() decides on the message
  // and the status. The errors are flushed after it to include that message.
  output.flush();
  if (output.failed()) errors.buffer() += "quorvex-check: cannot write the output\n";
  errors.flush();
  progress.clear();
  if (output.failed()) return kUsageError;
  // Unreadable files outrank bad records: a run with both returns kUsageError.
  if (run.fileErrors) return kUsageError;
  return run.badRecords ? kBadRecords : kAllGood;
}

int checkMain(int argc, const char* const* argv, ByteSource& standardInput, std::ostream& out, std::ostream& err,
              bool errIsTerminal, bool outputSharesTerminal) {
  CLI::App app{
      "Reads peer records as JSON Lines (fields name, hash, mod, version, hello_tags, info_tags, messages; all\n"
      "optional; id, peer and time are copied to the output) and writes one line per record with the verdict of\n"
      "every export that its fields allow. Input in gzip form is read as the text it holds.",
      "quorvex-check"};
  app.footer(
      "Bad lines are reported on the error stream as file:line: reason, and the other lines are still judged.\n"
      "Exit status: 0 all good, 1 some records bad, 2 usage errors, files that could not be read, or output that "
      "could not be written.");
  Options options;
  bool soft = false;
  bool hard = false;
  std::string summary;
  app.add_option("files", options.inputs, "JSON Lines files; - or none for the standard input");
  auto* softFlag = app.add_flag("--soft", soft, "run only the mild variants of the nickname and mod-string checks");
  app.add_flag("--hard", hard, "run only the strict variants of the nickname and mod-string checks")
      ->excludes(softFlag);
  auto* explainFlag =
      app.add_flag("--explain", options.explain,
                   "give each verdict its reason: list, place and rule (or test), and where it matched");
  // A bare --summary stores "text", so an empty string further down means that the flag was not
  // given.
  app.add_flag("--summary{text}", summary,
               "print a summary instead of the record lines: records read, verdicts per label and per rule,\n"
               "records with errors; --summary=json prints it as one JSON object")
      ->check(CLI::IsMember({"text", "json"}))
      ->excludes(explainFlag);
  app.add_flag("--only-flagged", options.onlyFlagged, "print only the lines of records with at least one verdict");
  app.add_option("--max-errors", options.maxErrors, "stop reading after N bad records (0, the default: never)")
      ->type_name("N");
  app.set_version_flag("--version", std::string("quorvex-check ") + QUORVEX_VERSION_STRING + ", rule set " +
                                        std::to_string(GetQVZVersion()));
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help and version requests also arrive as exceptions. exit() prints their text and returns 0
    // for them; its other codes are all mapped to kUsageError.
    const int status = app.exit(e, out, err);
    return status == 0 ? kAllGood : kUsageError;
  }
  // Each flag switches the other variant off. The parser refuses both together, so these two lines
  // cannot disable everything.
  if (soft) options.variants.hard = false;
  if (hard) options.variants.soft = false;
  options.summary = !summary.empty();
  options.summaryJson = summary == "json";
  options.progress = errIsTerminal;
  options.outputSharesTerminal = outputSharesTerminal;
  return check(options, standardInput, out, err);
}

}  // namespace quorvex::cli
