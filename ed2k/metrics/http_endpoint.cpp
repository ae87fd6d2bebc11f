// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "metrics/http_endpoint.h"

#include <algorithm>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/write.hpp>
#include <memory>
#include <string>

namespace quorvex::ed2k::metrics {

namespace {

using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
constexpr auto kNoThrow = asio::experimental::as_tuple(asio::use_awaitable);

// How reading a request head ended.
enum class Head { Whole, BareLineFeed, TooLong, Gone };

// Reads a request head into `head`, up to and with its blank line; `size` gets its length. A line
// that ends in a line feed without its carriage return is no HTTP/1.x: it ends the read at once,
// to be answered 400, rather than waited on for a blank line that never comes.
asio::awaitable<Head> readHead(tcp::socket& socket, std::string& head, std::size_t& size) {
  char chunk[1024];
  std::size_t scanned = 0;
  for (;;) {
    const std::size_t room = std::min(sizeof chunk, HttpEndpoint::kLongestHead - head.size());
    const auto [error, got] = co_await socket.async_read_some(asio::buffer(chunk, room), kNoThrow);
    head.append(chunk, got);
    for (; scanned < head.size(); ++scanned) {
      if (head[scanned] != '\n') continue;
      if (scanned == 0 || head[scanned - 1] != '\r') co_return Head::BareLineFeed;
      if (scanned >= 3 && head.compare(scanned - 3, 4, "\r\n\r\n") == 0) {
        size = scanned + 1;
        co_return Head::Whole;
      }
    }
    if (head.size() >= HttpEndpoint::kLongestHead) co_return Head::TooLong;
    if (error) co_return Head::Gone;
  }
}

bool isToken(std::string_view text) noexcept {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < 'A' || c > 'Z') return false;
  }
  return true;
}

}  // namespace

HttpAnswer answerFor(std::string_view head) noexcept {
  const std::size_t lineEnd = head.find("\r\n");
  const std::string_view line = head.substr(0, lineEnd);
  // METHOD SP TARGET SP HTTP/1.x
  const std::size_t firstSpace = line.find(' ');
  const std::size_t lastSpace = line.rfind(' ');
  if (lineEnd == std::string_view::npos || firstSpace == std::string_view::npos || firstSpace == lastSpace) {
    return {400, "Bad Request", false};
  }
  const std::string_view method = line.substr(0, firstSpace);
  std::string_view target = line.substr(firstSpace + 1, lastSpace - firstSpace - 1);
  const std::string_view version = line.substr(lastSpace + 1);
  if (!isToken(method) || target.empty() || target.find(' ') != std::string_view::npos ||
      (version != "HTTP/1.0" && version != "HTTP/1.1")) {
    return {400, "Bad Request", false};
  }
  if (const std::size_t query = target.find('?'); query != std::string_view::npos) target = target.substr(0, query);
  if (target != "/metrics") return {404, "Not Found", false};
  if (method == "GET") return {200, "OK", true};
  if (method == "HEAD") return {200, "OK", false};
  return {405, "Method Not Allowed", false};
}

HttpEndpoint::HttpEndpoint(asio::io_context& io, tcp::endpoint where, std::function<std::string()> body,
                           std::chrono::steady_clock::duration deadline)
    : io_(io), where_(where), body_(std::move(body)), deadline_(deadline), acceptor_(io) {}

Failure HttpEndpoint::start() {
  std::error_code ec;
  acceptor_.open(where_.protocol(), ec);
  if (!ec) acceptor_.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor_.bind(where_, ec);
  if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
  if (ec)
    return "--metrics: cannot listen on " + where_.address().to_string() + ":" + std::to_string(where_.port()) + ": " +
           ec.message();
  asio::co_spawn(io_, acceptLoop(), asio::detached);
  return {};
}

void HttpEndpoint::stop() {
  std::error_code ignored;
  acceptor_.close(ignored);
}

tcp::endpoint HttpEndpoint::localEndpoint() const {
  std::error_code ec;
  return acceptor_.local_endpoint(ec);
}

asio::awaitable<void> HttpEndpoint::acceptLoop() {
  asio::steady_timer pause(io_);
  while (acceptor_.is_open()) {
    auto [ec, socket] = co_await acceptor_.async_accept(kNoThrow);
    if (ec == asio::error::operation_aborted || !acceptor_.is_open()) break;
    if (ec) {  // out of descriptors: the scrapers in the backlog wait their turn
      pause.expires_after(std::chrono::milliseconds(50));
      co_await pause.async_wait(kNoThrow);
      continue;
    }
    if (open_ >= kMostOpen) continue;  // the socket closes as it goes
    std::error_code gone;
    const asio::ip::address from = socket.remote_endpoint(gone).address();
    if (gone) continue;
    std::size_t& fromThere = byAddress_[from];
    if (fromThere >= kMostFromOneAddress) continue;  // one address does not take every place
    // Counted here, before the connection's coroutine first runs, so that a burst of them is too.
    ++fromThere;
    ++open_;
    asio::co_spawn(io_, serve(std::move(socket), from), asio::detached);
  }
}

asio::awaitable<void> HttpEndpoint::serve(tcp::socket socket, asio::ip::address from) {
  // Its place among the open ones, given back at its end.
  struct Count {
    HttpEndpoint& endpoint;
    asio::ip::address from;
    ~Count() {
      --endpoint.open_;
      if (const auto it = endpoint.byAddress_.find(from); it != endpoint.byAddress_.end() && --it->second == 0) {
        endpoint.byAddress_.erase(it);
      }
    }
  } count{*this, from};

  std::string head;
  std::size_t size = 0;
  asio::steady_timer deadline(io_);
  deadline.expires_after(deadline_);
  const auto read = co_await (readHead(socket, head, size) || deadline.async_wait(kNoThrow));
  if (read.index() == 1) co_return;  // no whole request in time
  const Head got = std::get<0>(read);
  if (got == Head::Gone) co_return;  // gone before a whole request
  HttpAnswer answer{431, "Request Header Fields Too Large", false};
  bool headOnly = false;  // HEAD: the answer's head alone, whatever it says
  if (got == Head::BareLineFeed) {
    answer = {400, "Bad Request", false};
  } else if (got == Head::Whole) {
    const std::string_view request(head.data(), size);
    answer = answerFor(request);
    headOnly = request.starts_with("HEAD ");
  }
  const std::string body = answer.status == 200 ? body_() : std::string();
  // An error says what is served here, to whoever reads it with curl.
  const std::string refusal =
      std::to_string(answer.status) + " " + std::string(answer.reason) + ": only GET /metrics is served here\n";
  std::string out = "HTTP/1.1 " + std::to_string(answer.status) + " " + std::string(answer.reason) + "\r\n";
  if (answer.status == 200) {
    out += "Content-Type: text/plain; version=0.0.4; charset=utf-8\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\n";
  } else {
    out += "Content-Type: text/plain; charset=utf-8\r\nContent-Length: " + std::to_string(refusal.size()) + "\r\n";
  }
  if (answer.status == 405) out += "Allow: GET, HEAD\r\n";
  out += "Connection: close\r\n\r\n";
  if (answer.withBody) out += body;
  if (answer.status != 200 && !headOnly) out += refusal;
  deadline.expires_after(deadline_);
  co_await (asio::async_write(socket, asio::buffer(out), kNoThrow) || deadline.async_wait(kNoThrow));
  std::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
}

}  // namespace quorvex::ed2k::metrics
