// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// A plain HTTP endpoint that serves one text, for a monitoring system to scrape: `GET /metrics`
// (or HEAD) answers 200 with what `body()` gives at that moment; another path is 404, another
// method 405, a request that is no HTTP 400 (a line ended without its carriage return too, at
// once), a request head over 8 KiB 431 (each with a line of text that says what is served), and
// one that does not come within a few seconds is closed. 16 connections at once at most, 4 of
// them from one address. Every answer closes the
// connection. Runs on the io_context it is given and never waits on a socket in a way that holds up anything else
// there.
#ifndef QUORVEX_ED2K_METRICS_HTTP_ENDPOINT_H
#define QUORVEX_ED2K_METRICS_HTTP_ENDPOINT_H

#include <asio/awaitable.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "protocol/failure.h"

namespace quorvex::ed2k::metrics {

struct HttpAnswer {
  int status;
  std::string_view reason;
  bool withBody;  // the metrics text follows (not for HEAD, nor for errors)
};

// Answers the request head (request line and header lines, up to the blank line) `head`.
HttpAnswer answerFor(std::string_view head) noexcept;

class HttpEndpoint {
 public:
  static constexpr std::size_t kLongestHead = 8 * 1024;
  static constexpr std::size_t kMostOpen = 16;  // scrapers at once; more are closed at once
  // Of them from one address at most, so that one address cannot keep every other scraper out.
  static constexpr std::size_t kMostFromOneAddress = 4;

  HttpEndpoint(asio::io_context& io, asio::ip::tcp::endpoint where, std::function<std::string()> body,
               std::chrono::steady_clock::duration deadline = std::chrono::seconds(5));
  // "" when it listens, else why not.
  Failure start();
  void stop();
  asio::ip::tcp::endpoint localEndpoint() const;

 private:
  asio::awaitable<void> acceptLoop();
  asio::awaitable<void> serve(asio::ip::tcp::socket socket, asio::ip::address from);

  asio::io_context& io_;
  asio::ip::tcp::endpoint where_;
  std::function<std::string()> body_;
  std::chrono::steady_clock::duration deadline_;
  asio::ip::tcp::acceptor acceptor_;
  std::size_t open_ = 0;
  std::map<asio::ip::address, std::size_t> byAddress_;  // addresses with a scraper open only
};

}  // namespace quorvex::ed2k::metrics

#endif  // QUORVEX_ED2K_METRICS_HTTP_ENDPOINT_H
