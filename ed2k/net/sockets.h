// SPDX-FileCopyrightText: 2027 The Quorvex developers
// SPDX-License-Identifier: MIT
// The Asio set-up of the gate and its metrics endpoint. Every asynchronous operation of these
// types answers its error as the first element of a tuple instead of throwing it: the token is
// set once, in the types, so that no call passes one (a free function such as asio::async_write
// takes it from the socket it writes to).
//
// Listening and accepting are written once, here: listen() opens, binds and listens, and
// acceptEach() hands over each connection until the acceptor is closed, pausing after a failed
// accept so that a gate out of descriptors does not spin.
#ifndef QUORVEX_ED2K_NET_SOCKETS_H
#define QUORVEX_ED2K_NET_SOCKETS_H

#include <asio/awaitable.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/steady_timer.hpp>
#include <asio/use_awaitable.hpp>
#include <chrono>
#include <string>
#include <utility>

#include "protocol/failure.h"

namespace quorvex::ed2k::net {

using tcp = asio::ip::tcp;
using NoThrow = asio::experimental::as_tuple_t<asio::use_awaitable_t<>>;
using Socket = NoThrow::as_default_on_t<tcp::socket>;
using Acceptor = NoThrow::as_default_on_t<tcp::acceptor>;
using Timer = NoThrow::as_default_on_t<asio::steady_timer>;

// After a failed accept (out of file descriptors or memory) the next waits this long: the
// connections waiting in the backlog get their turn later.
inline constexpr auto kAcceptPause = std::chrono::milliseconds(50);

// "IP:port", an IPv6 address in brackets, an IPv4-mapped one as IPv4.
std::string endpointText(const tcp::endpoint& endpoint);

// An IPv4-mapped IPv6 address as the IPv4 address it stands for; any other as it is.
asio::ip::address unmapped(const asio::ip::address& address);

// Opens `acceptor` on `at` (the address reusable at once after a restart) and listens. Returns ""
// or "cannot listen on IP:port: why".
Failure listen(Acceptor& acceptor, const tcp::endpoint& at);

// Hands each accepted connection, with the address it comes from, to `take(Socket, endpoint)`
// until the acceptor is closed. `take` runs on the acceptor's thread and must not wait.
template <typename Take>
asio::awaitable<void> acceptEach(Acceptor& acceptor, Take take) {
  Timer pause(acceptor.get_executor());
  while (acceptor.is_open()) {
    tcp::endpoint from;
    auto [error, socket] = co_await acceptor.async_accept(from);
    if (error == asio::error::operation_aborted || !acceptor.is_open()) co_return;
    if (error) {
      pause.expires_after(kAcceptPause);
      co_await pause.async_wait();
      continue;
    }
    take(std::move(socket), from);
  }
}

}  // namespace quorvex::ed2k::net

#endif  // QUORVEX_ED2K_NET_SOCKETS_H
