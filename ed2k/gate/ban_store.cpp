#include "ban_store.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <vector>

namespace quorvex::ed2k::gate {

namespace {

// The first line of every ban file; a file without it is not one of ours.
constexpr std::string_view kFileHeader = "quorvex-ed2k-gate bans 1";
constexpr std::string_view kAddressKey = "address";
constexpr std::string_view kHashKey = "hash";
constexpr std::size_t kHashDigits = 32;

std::int64_t unixSeconds(WallClock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

bool isAddress(const std::string& text) {
  unsigned char buffer[sizeof(in6_addr)];
  return inet_pton(AF_INET, text.c_str(), buffer) == 1 || inet_pton(AF_INET6, text.c_str(), buffer) == 1;
}

bool isHash(std::string_view text) {
  return text.size() == kHashDigits &&
         std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
}

std::string systemError(std::string_view what, const std::filesystem::path& file) {
  return std::string(what) + " " + file.string() + ": " + std::strerror(errno);
}

// Writes all of `data` to `fd`, retrying short writes.
bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

std::string normalizedHash(std::string_view hash) {
  std::string key(hash);
  for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return key;
}

void BanStore::extend(Expiries& map, std::string key, std::int64_t until) {
  auto [it, inserted] = map.try_emplace(std::move(key), until);
  if (!inserted) it->second = std::max(it->second, until);
}

bool BanStore::active(const Expiries& map, const std::string& key, std::int64_t now) {
  const auto it = map.find(key);
  return it != map.end() && it->second > now;
}

void BanStore::ban(std::string_view address, std::string_view hash, WallClock::time_point until) {
  const std::int64_t end = unixSeconds(until);
  extend(addresses_, std::string(address), end);
  if (!hash.empty()) extend(hashes_, normalizedHash(hash), end);
}

bool BanStore::addressBanned(std::string_view address, WallClock::time_point now) const {
  return active(addresses_, std::string(address), unixSeconds(now));
}

bool BanStore::hashBanned(std::string_view hash, WallClock::time_point now) const {
  return !hash.empty() && active(hashes_, normalizedHash(hash), unixSeconds(now));
}

void BanStore::expire(WallClock::time_point now) {
  const std::int64_t t = unixSeconds(now);
  std::erase_if(addresses_, [t](const auto& entry) { return entry.second <= t; });
  std::erase_if(hashes_, [t](const auto& entry) { return entry.second <= t; });
}

std::string BanStore::load(const std::filesystem::path& file, WallClock::time_point now) {
  std::error_code missing;
  if (!std::filesystem::exists(file, missing) && !missing) return {};
  std::ifstream in(file, std::ios::binary);
  if (!in) return systemError("cannot read", file);
  Expiries addresses;
  Expiries hashes;
  std::string line;
  std::size_t number = 0;
  const auto damaged = [&](std::string_view why) {
    return file.string() + ":" + std::to_string(number) + ": damaged ban file (" + std::string(why) + "), ignored";
  };
  while (std::getline(in, line)) {
    ++number;
    if (number == 1) {
      if (line != kFileHeader) return damaged("not a ban file");
      continue;
    }
    std::istringstream fields(line);
    std::string kind, key, until, rest;
    if (!(fields >> kind >> key >> until) || (fields >> rest)) return damaged("expected: kind key end");
    std::int64_t end = 0;
    const auto [stop, ec] = std::from_chars(until.data(), until.data() + until.size(), end);
    if (ec != std::errc() || stop != until.data() + until.size()) return damaged("bad end time");
    if (kind == kAddressKey) {
      if (!isAddress(key)) return damaged("bad address");
      extend(addresses, key, end);
    } else if (kind == kHashKey) {
      if (!isHash(key)) return damaged("bad user hash");
      extend(hashes, normalizedHash(key), end);
    } else {
      return damaged("unknown kind");
    }
  }
  if (in.bad()) return systemError("cannot read", file);
  if (number == 0) return damaged("empty");
  for (auto& [key, end] : addresses) extend(addresses_, key, end);
  for (auto& [key, end] : hashes) extend(hashes_, key, end);
  expire(now);
  return {};
}

std::string BanStore::save(const std::filesystem::path& file, WallClock::time_point now) const {
  const std::int64_t t = unixSeconds(now);
  std::string text(kFileHeader);
  text += '\n';
  const auto add = [&](std::string_view kind, const Expiries& map) {
    // Sorted, so that the same bans always give the same file.
    std::vector<std::pair<std::string, std::int64_t>> rows(map.begin(), map.end());
    std::sort(rows.begin(), rows.end());
    for (const auto& [key, end] : rows) {
      if (end <= t) continue;
      text.append(kind).append(" ").append(key).append(" ").append(std::to_string(end)).append("\n");
    }
  };
  add(kAddressKey, addresses_);
  add(kHashKey, hashes_);

  std::filesystem::path temporary = file;
  temporary += ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return systemError("cannot write", temporary);
  if (!writeAll(fd, text) || ::fsync(fd) != 0) {
    std::string why = systemError("cannot write", temporary);
    ::close(fd);
    ::unlink(temporary.c_str());
    return why;
  }
  if (::close(fd) != 0) return systemError("cannot write", temporary);
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    std::string why = systemError("cannot rename onto", file);
    ::unlink(temporary.c_str());
    return why;
  }
  // The rename itself lasts only once the folder is on disk too.
  std::filesystem::path folder = file.parent_path();
  if (folder.empty()) folder = ".";
  const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return {};
}

}  // namespace quorvex::ed2k::gate
