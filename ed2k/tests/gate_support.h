// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// Packets and loopback peers for the gate's tests.
#ifndef QUORVEX_ED2K_TESTS_GATE_SUPPORT_H
#define QUORVEX_ED2K_TESTS_GATE_SUPPORT_H

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "packet_builder.h"

namespace quorvex::ed2k::test {

// A hello as aMule 2.3.3 sends it, from a peer named `name` whose user hash starts with
// `hashSeed` (see hashBytes).
inline Bytes peerTags(std::string_view name) {
  return tagList({stringTag(0x01, name), uint32Tag(0x11, 0x3C), uint32Tag(0xFB, extendedVersion(3, 2, 3, 3))});
}
inline Bytes peerHello(std::string_view name, std::uint8_t hashSeed = 0) {
  return hello(peerTags(name), hashBytes(hashSeed));
}
inline Bytes peerHelloAnswer(std::string_view name, std::uint8_t hashSeed = 0) {
  return helloAnswer(peerTags(name), hashBytes(hashSeed));
}

// The user hash of peerHello(..., hashSeed) as the log writes it.
inline std::string helloHash(std::uint8_t hashSeed = 0) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const std::uint8_t b : hashBytes(hashSeed)) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

// A blocking TCP socket on loopback, for playing a peer or the client.
class Socket {
 public:
  Socket() = default;
  explicit Socket(int fd) : fd_(fd) {}
  Socket(Socket&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  Socket& operator=(Socket&& o) noexcept {
    std::swap(fd_, o.fd_);
    return *this;
  }
  ~Socket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int fd() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

  // Connects from `from` (any port) to 127.0.0.1:`port`, giving up after `wait` when given (a
  // firewall that drops the connection).
  static Socket connect(std::uint16_t port, const char* from = "127.0.0.1",
                        std::chrono::milliseconds wait = std::chrono::milliseconds(0)) {
    Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (wait.count() > 0) {
      const timeval limit{static_cast<time_t>(wait.count() / 1000),
                          static_cast<suseconds_t>(wait.count() % 1000 * 1000)};
      ::setsockopt(s.fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    ::bind(s.fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in remote{};
    remote.sin_family = AF_INET;
    remote.sin_port = htons(port);
    ::inet_pton(AF_INET, "127.0.0.1", &remote.sin_addr);
    if (::connect(s.fd_, reinterpret_cast<sockaddr*>(&remote), sizeof remote) != 0) return Socket();
    return s;
  }

  // A listening socket on 127.0.0.1 with a port of the kernel's choice.
  static Socket listen(std::uint16_t& port) {
    Socket s(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(s.fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    ::listen(s.fd_, 128);
    socklen_t size = sizeof local;
    ::getsockname(s.fd_, reinterpret_cast<sockaddr*>(&local), &size);
    port = ntohs(local.sin_port);
    return s;
  }

  // The next connection, or an invalid socket when none comes within `wait`.
  Socket accept(std::chrono::milliseconds wait = std::chrono::milliseconds(2000)) const {
    if (!readable(wait)) return Socket();
    return Socket(::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC));
  }

  bool send(const Bytes& bytes) const {
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }

  bool readable(std::chrono::milliseconds wait) const {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, static_cast<int>(wait.count())) == 1;
  }

  // Reads until `count` bytes came, the other side closed, or nothing came for `wait`.
  Bytes receive(std::size_t count, std::chrono::milliseconds wait = std::chrono::milliseconds(2000)) const {
    Bytes out;
    std::uint8_t buffer[65536];
    while (out.size() < count && readable(wait)) {
      const ssize_t n = ::recv(fd_, buffer, std::min(sizeof buffer, count - out.size()), 0);
      if (n <= 0) break;
      out.insert(out.end(), buffer, buffer + n);
    }
    return out;
  }

  // True when the other side closed (end of stream or reset) within `wait`.
  bool closedByPeer(std::chrono::milliseconds wait = std::chrono::milliseconds(2000)) const {
    std::uint8_t b;
    while (readable(wait)) {
      const ssize_t n = ::recv(fd_, &b, 1, 0);
      if (n <= 0) return true;
    }
    return false;
  }

 private:
  int fd_ = -1;
};

// What a shell command writes, standard error included.
inline std::string shell(const std::string& command) {
  FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return {};
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  ::pclose(pipe);
  return out;
}

// What an HTTP server on 127.0.0.1:`port` answers `request`, up to its closing the connection.
inline std::string httpExchange(std::uint16_t port, std::string_view request) {
  const Socket s = Socket::connect(port);
  if (!s.valid() || !s.send(bytesOf(request))) return {};
  const Bytes answer = s.receive(std::size_t{16} << 20);
  return std::string(answer.begin(), answer.end());
}

// The sample lines of a text-format scrape (no comments), the judging-time buckets and sum left
// out: they depend on the machine.
inline std::vector<std::string> metricSamples(std::string_view scrape) {
  std::vector<std::string> out;
  const std::size_t body = scrape.find("\r\n\r\n");
  if (body == std::string_view::npos) return out;
  scrape.remove_prefix(body + 4);
  while (!scrape.empty()) {
    const std::size_t end = std::min(scrape.find('\n'), scrape.size());
    const std::string_view line = scrape.substr(0, end);
    scrape.remove_prefix(std::min(end + 1, scrape.size()));
    if (line.empty() || line.front() == '#' || line.find("_bucket{") != std::string_view::npos ||
        line.find("_sum ") != std::string_view::npos) {
      continue;
    }
    out.emplace_back(line);
  }
  return out;
}

}  // namespace quorvex::ed2k::test

#endif  // QUORVEX_ED2K_TESTS_GATE_SUPPORT_H
