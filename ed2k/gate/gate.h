// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT
// The gatekeeper: stands in front of an ed2k client's TCP port, judges every peer that connects
// from its hello, forwards the peers it lets in to the client byte for byte and refuses the
// others. A refused peer never reaches the client: behind the obfuscation layer the gate answers
// the handshake itself, in the client's place, and reads the hello before it connects.
//
// Each connection is a coroutine (connection.h), never a thread of its own. The gate itself keeps
// the event loops, their threads and the stop: with `threads` above 1 it runs that many loops, the
// first on the io_context it is given, the others on threads of its own, each accepting on the
// same listening socket.
#ifndef QUORVEX_ED2K_GATE_GATE_H
#define QUORVEX_ED2K_GATE_GATE_H

#include <asio/awaitable.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "gate/ban_store.h"
#include "gate/connection.h"
#include "gate/decision_log.h"
#include "gate/options.h"
#include "gate/refusals.h"
#include "gate/slots.h"
#include "metrics/gate_metrics.h"
#include "protocol/failure.h"

namespace quorvex::ed2k::gate {

// Counters for the gate's decisions, by its actions and reasons.
std::unique_ptr<metrics::GateMetrics> makeGateMetrics();

class Gate {
 public:
  // `out` gets the gate's own messages (start-up, a ban file's cut last line, failures to save);
  // it may be called from any of the gate's threads, never from two at once.
  Gate(asio::io_context& io, GateOptions options, DecisionLog& log, std::function<void(const std::string&)> out);
  ~Gate();
  Gate(const Gate&) = delete;
  Gate& operator=(const Gate&) = delete;

  // Reads the ban file, checks --transparent and starts listening. Returns "" or why not.
  Failure start();

  // Stops accepting, lets open relays finish for up to drainTime, closes what is left, saves the
  // bans, then calls `done` on the io_context given. Call it on that io_context; destroy the gate
  // only after `done`.
  void stop(std::function<void()> done);

  asio::ip::tcp::endpoint localEndpoint() const;
  std::size_t openConnections() const;
  const BanStore& bans() const;
  // After the stop: "" when the bans were saved, or why not.
  const Failure& banSaveError() const;

  // Reopens the decision log (after it was rotated away) between two lines. Returns "" or what
  // failed.
  Failure reopenLog();

 private:
  struct Loop;

  Failure share(Loop& from, Loop& to);
  void accept(Loop& loop);
  asio::awaitable<void> sayRefusals();
  void message(const std::string& text);
  // An address banned just now, by this gate or another writer of its ban file: the relays open
  // from it are ended on every loop, as a flagged hello on a relayed stream ends its own.
  void banned(const PeerKey& address);
  asio::awaitable<void> drain(Loop& loop);
  void loopDrained();

  const GateOptions options_;
  DecisionLog& log_;
  const std::function<void(const std::string&)> out_;
  std::mutex outMutex_;  // the gate's own messages one at a time, and the log's reopening
  BanStore bans_;        // its own locks
  Failure banSaveError_;
  Slots slots_;
  Refusals refusals_;
  const ConnectionContext context_;
  std::atomic<bool> stopping_{false};
  // Loop 0 runs on the io_context given; the others have one each and a thread to run it. The
  // loops' sockets and timers go before their contexts.
  std::vector<std::unique_ptr<asio::io_context>> contexts_;
  std::vector<std::unique_ptr<Loop>> loops_;
  std::vector<std::thread> threads_;
  // On loop 0.
  std::size_t drained_ = 0;
  std::function<void()> done_;
  // From stop() to `done`: the other loops end after loop 0 may have run out of work of its own.
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> stopping0_;
};

}  // namespace quorvex::ed2k::gate

#endif  // QUORVEX_ED2K_GATE_GATE_H
