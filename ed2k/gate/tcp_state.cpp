// SPDX-FileCopyrightText: 2026 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "gate/tcp_state.h"

#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace quorvex::ed2k::gate {

// Asks the kernel about a TCP socket without reading from it: whether the peer's FIN has come,
// judged by the connection state, and how many written bytes are still unacknowledged.
bool otherEndFinishedSending(int fd) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) != 0) return true;  // no connection left
  switch (info.tcpi_state) {
    case TCP_ESTABLISHED:
    case TCP_SYN_SENT:
    case TCP_SYN_RECV:
    // In both FIN_WAIT states only this side has closed, so the other may still send.
    case TCP_FIN_WAIT1:
    case TCP_FIN_WAIT2:
      return false;
    default:  // CLOSE_WAIT, LAST_ACK, CLOSING, TIME_WAIT, CLOSE
      return true;
  }
}

std::size_t unsentBytes(int fd) {
  int queued = 0;
  // A failed query also reads as 0, so 0 does not prove delivery.
  if (::ioctl(fd, SIOCOUTQ, &queued) != 0 || queued < 0) return 0;
  return static_cast<std::size_t>(queued);
}

}  // namespace quorvex::ed2k::gate
