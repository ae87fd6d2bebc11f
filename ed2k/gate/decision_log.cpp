#include "decision_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "protocol/json_line.h"

namespace quorvex::ed2k::gate {

namespace {

void appendTime(std::string& out, std::chrono::system_clock::time_point t) {
  const auto since = t.time_since_epoch();
  const std::time_t seconds = std::chrono::duration_cast<std::chrono::seconds>(since).count();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since).count() % 1000;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "\"%04d-%02d-%02dT%02d:%02d:%02d.%03dZ\"", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis));
  out += buffer;
}

}  // namespace

std::string_view actionName(Action action) noexcept {
  switch (action) {
    case Action::Forwarded:
      return "forwarded";
    case Action::Refused:
      return "refused";
    case Action::RefusedBanned:
      return "refused-banned";
    case Action::NotJudged:
      return "not-judged";
    case Action::MessageDropped:
      return "message-dropped";
  }
  return "refused";
}

std::string formatDecision(const Decision& d) {
  std::string out;
  out.reserve(256);
  out += "{\"time\": ";
  appendTime(out, d.time);
  out += ", \"peer\": ";
  appendJsonAscii(out, d.peer);
  out += ", \"hash\": ";
  if (d.hash) {
    appendJsonAscii(out, *d.hash);
  } else {
    out += "null";
  }
  out += ", \"name\": ";
  if (d.name) {
    appendJsonString(out, *d.name);
  } else {
    out += "null";
  }
  out += ", \"verdicts\": {";
  for (std::size_t i = 0; i < d.verdicts.size(); ++i) {
    if (i > 0) out += ", ";
    appendJsonAscii(out, d.verdicts[i].exportName);
    out += ": ";
    if (d.verdicts[i].label != nullptr) {
      appendJsonString(out, d.verdicts[i].label);
    } else {
      out += "null";
    }
  }
  out += "}, \"action\": ";
  appendJsonAscii(out, actionName(d.action));
  out += ", \"reason\": ";
  if (d.reason.empty()) {
    out += "null";
  } else {
    appendJsonAscii(out, d.reason);
  }
  out += "}\n";
  return out;
}

DecisionLog::DecisionLog(std::string path) : path_(std::move(path)) {}

DecisionLog::~DecisionLog() {
  if (fd_ > STDERR_FILENO) ::close(fd_);
}

std::string DecisionLog::open() {
  if (path_.empty()) {
    fd_ = STDOUT_FILENO;
    return {};
  }
  const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return "cannot open the log " + path_ + ": " + std::strerror(errno);
  if (fd_ > STDERR_FILENO) ::close(fd_);
  fd_ = fd;
  return {};
}

void DecisionLog::write(const Decision& decision) {
  ++lines_;
  if (fd_ < 0) return;
  const std::string line = formatDecision(decision);
  // O_APPEND and one write per line: a reader never sees half a line from us.
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd_, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace quorvex::ed2k::gate
