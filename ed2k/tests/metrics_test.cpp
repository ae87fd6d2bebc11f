// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The gate's counters in the Prometheus text format, and the HTTP endpoint that serves them.
#include <gtest/gtest.h>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/read.hpp>
#include <asio/write.hpp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "metrics/gate_metrics.h"
#include "metrics/http_endpoint.h"

namespace quorvex::ed2k::metrics {
namespace {

using asio::ip::tcp;
using namespace std::chrono_literals;

constexpr char16_t kBadName[] = u"Bad USERNAME";
constexpr char16_t kSpam[] = u"Spam-Message";
constexpr char16_t kAwkward[] = u"with \"quotes\" and \\ and\nbreak";

GateMetrics make() { return GateMetrics({"forwarded", "refused", "message-dropped"}, {"", "too large"}); }

void fill(GateMetrics& m) {
  const std::vector<const char16_t*> flagged = {nullptr, kBadName, kBadName};  // one decision, one count
  m.decision("refused", "", flagged);
  m.decision("refused", "", flagged);
  m.decision("forwarded", "", {});
  m.decision("refused", "too large", {});
  m.decision("refused", "no such reason", flagged);
  m.decision("message-dropped", "", std::vector<const char16_t*>{kSpam}, 3);
  m.decision("forwarded", "", std::vector<const char16_t*>{kAwkward});
  m.judged(400ns);
  m.judged(3us);
  m.judged(2s);
  m.open(1);
  m.relayed(Direction::ToClient, 1000);
  m.relayed(Direction::ToPeer, 5);
  m.bans(7);
}

std::string sampleText() {
  GateMetrics m = make();
  fill(m);
  return m.text();
}

TEST(GateMetrics, CountsAsTheTextFormatWritesThem) {
  const std::string text = sampleText();
  for (const char* line : {
           "quorvex_gate_decisions_total{action=\"refused\",reason=\"\"} 2\n",
           "quorvex_gate_decisions_total{action=\"refused\",reason=\"too large\"} 1\n",
           "quorvex_gate_decisions_total{action=\"message-dropped\",reason=\"\"} 3\n",
           "quorvex_gate_verdicts_total{label=\"Spam-Message\"} 3\n",
           "quorvex_gate_verdicts_total{label=\"Bad USERNAME\"} 2\n",
           "quorvex_gate_verdicts_total{label=\"with \\\"quotes\\\" and \\\\ and\\nbreak\"} 1\n",
           "quorvex_gate_open_connections 1\n",
           "quorvex_gate_bans 7\n",
           "quorvex_gate_relayed_bytes_total{direction=\"to_client\"} 1000\n",
           "quorvex_gate_judging_seconds_bucket{le=\"1e-06\"} 1\n",
           "quorvex_gate_judging_seconds_bucket{le=\"5e-06\"} 2\n",
           "quorvex_gate_judging_seconds_bucket{le=\"0.1\"} 2\n",
           "quorvex_gate_judging_seconds_bucket{le=\"+Inf\"} 3\n",
           "quorvex_gate_judging_seconds_count 3\n",
           "quorvex_gate_judging_seconds_sum 2.0000034\n",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "in\n" << text;
  }
  EXPECT_EQ(text.find("no such reason"), std::string::npos) << "a decision outside the vocabulary is not counted";
  EXPECT_EQ(text.find("not-judged"), std::string::npos) << "a kind never seen has no line";
}

// The format checked by the monitoring system's own tool, where it is installed.
TEST(GateMetrics, PassesPromtool) {
  if (std::system("command -v promtool >/dev/null 2>&1") != 0) GTEST_SKIP() << "promtool (Debian prometheus) missing";
  const auto path = std::filesystem::temp_directory_path() / ("quorvex-metrics-" + std::to_string(::getpid()));
  std::ofstream(path) << sampleText();
  const std::string command = "promtool check metrics < " + path.string() + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buffer[512];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int status = ::pclose(pipe);
  std::filesystem::remove(path);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out, "") << "promtool has remarks";
}

TEST(HttpAnswer, OnlyAGetOrHeadOfTheMetricsPath) {
  const struct {
    std::string_view head;
    int status;
    bool body;
  } rows[] = {
      {"GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n", 200, true},
      {"GET /metrics?name[]=x HTTP/1.0\r\n\r\n", 200, true},
      {"HEAD /metrics HTTP/1.1\r\n\r\n", 200, false},
      {"POST /metrics HTTP/1.1\r\n\r\n", 405, false},
      {"GET / HTTP/1.1\r\n\r\n", 404, false},
      {"GET /metrics/../x HTTP/1.1\r\n\r\n", 404, false},
      {"GET /metrics HTTP/2.0\r\n\r\n", 400, false},
      {"get /metrics HTTP/1.1\r\n\r\n", 400, false},
      {"GET /metrics\r\n\r\n", 400, false},
      {"GET  /metrics HTTP/1.1\r\n\r\n", 400, false},
      {"\x16\x03\x01\x02\x00\r\n\r\n", 400, false},  // TLS on the plain port
      {"", 400, false},
  };
  for (const auto& row : rows) {
    const HttpAnswer answer = answerFor(row.head);
    EXPECT_EQ(answer.status, row.status) << row.head;
    EXPECT_EQ(answer.withBody, row.body) << row.head;
  }
}

class HttpEndpointTest : public testing::Test {
 protected:
  void SetUp() override {
    endpoint_ = std::make_unique<HttpEndpoint>(
        io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0), [] { return std::string("quorvex_gate_bans 3\n"); },
        300ms);
    ASSERT_EQ(endpoint_->start(), "");
    thread_ = std::thread([this] { io_.run(); });
  }
  void TearDown() override {
    asio::post(io_, [this] { endpoint_->stop(); });
    thread_.join();
  }
  // Sends `request` and reads until the endpoint closes.
  std::string exchange(const std::string& request) {
    asio::io_context client;
    tcp::socket socket(client);
    socket.connect(endpoint_->localEndpoint());
    asio::write(socket, asio::buffer(request));
    std::string out;
    std::error_code ec;
    asio::read(socket, asio::dynamic_buffer(out), ec);
    return out;
  }

  asio::io_context io_;
  std::unique_ptr<HttpEndpoint> endpoint_;
  std::thread thread_;
};

TEST_F(HttpEndpointTest, ServesTheTextAndClosesEveryOtherRequest) {
  const std::string ok = exchange("GET /metrics HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_EQ(ok.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << ok;
  EXPECT_NE(ok.find("Content-Type: text/plain; version=0.0.4; charset=utf-8\r\n"), std::string::npos) << ok;
  EXPECT_NE(ok.find("Content-Length: 20\r\n"), std::string::npos) << ok;
  EXPECT_EQ(ok.substr(ok.size() - 20), "quorvex_gate_bans 3\n");

  const std::string refused = exchange("DELETE /metrics HTTP/1.1\r\n\r\n");
  EXPECT_EQ(refused.rfind("HTTP/1.1 405 Method Not Allowed\r\n", 0), 0u) << refused;
  EXPECT_EQ(refused.substr(refused.find("\r\n\r\n") + 4), "405 Method Not Allowed: only GET /metrics is served here\n");
  EXPECT_EQ(exchange("GET /other HTTP/1.1\r\n\r\n").rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u);
  const std::string headOnly = exchange("HEAD /other HTTP/1.1\r\n\r\n");
  EXPECT_EQ(headOnly.substr(headOnly.size() - 4), "\r\n\r\n") << "no body after the head of an answer to HEAD";
  EXPECT_EQ(exchange(std::string(HttpEndpoint::kLongestHead + 1, 'A')).rfind("HTTP/1.1 431 ", 0), 0u);
  EXPECT_EQ(exchange("GET /metrics HTTP/1.1\r\n"), "") << "no whole request within the deadline: closed";
  // Lines ended by a line feed alone are no HTTP/1.x: 400 at once, not the deadline.
  for (const char* bare : {"GET /metrics HTTP/1.1\n\n", "GET /metrics HTTP/1.1\r\nHost: x\n\r\n", "\n"})
    EXPECT_EQ(exchange(bare).rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << bare;
}

// Scrapers that connect and send nothing, as many as are served at once, from one address: the
// others still get their answer, from another address; that address itself gets its few places.
TEST_F(HttpEndpointTest, OneAddressCannotTakeEveryPlace) {
  asio::io_context client;
  std::vector<tcp::socket> idle;
  for (std::size_t i = 0; i < HttpEndpoint::kMostOpen; ++i) {
    idle.emplace_back(client);
    idle.back().open(tcp::v4());
    idle.back().bind(tcp::endpoint(asio::ip::make_address("127.0.0.2"), 0));
    idle.back().connect(endpoint_->localEndpoint());
  }
  const std::string ok = exchange("GET /metrics HTTP/1.1\r\n\r\n");
  EXPECT_EQ(ok.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << "a scraper from another address was shut out";
  std::size_t served = 0;
  for (tcp::socket& s : idle) {
    char byte = 0;
    std::error_code ec;
    s.non_blocking(true);
    s.read_some(asio::buffer(&byte, 1), ec);
    if (ec == asio::error::would_block) ++served;  // still open, waiting for its request
  }
  EXPECT_EQ(served, HttpEndpoint::kMostFromOneAddress);
}

}  // namespace
}  // namespace quorvex::ed2k::metrics
