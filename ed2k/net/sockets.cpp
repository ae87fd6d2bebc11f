// SPDX-FileCopyrightText: 2027 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "net/sockets.h"

#include "protocol/endpoint_text.h"

namespace quorvex::ed2k::net {

asio::ip::address unmapped(const asio::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped()) {
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  }
  return address;
}

std::string endpointText(const tcp::endpoint& endpoint) {
  return ed2k::endpointText(unmapped(endpoint.address()).to_string(), endpoint.port());
}

Failure listen(Acceptor& acceptor, const tcp::endpoint& at) {
  std::error_code ec;
  acceptor.open(at.protocol(), ec);
  // Address reuse has to be set before bind() to count there. Each step runs only if those before
  // it worked, so ec keeps the first error for the message.
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(at, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return "cannot listen on " + endpointText(at) + ": " + ec.message();
  return {};
}

}  // namespace quorvex::ed2k::net
