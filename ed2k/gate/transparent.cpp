// SPDX-FileCopyrightText: 2027 The Quorvex developers
// SPDX-License-Identifier: MIT

#include "gate/transparent.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace quorvex::ed2k::gate {

// Sets the socket option that permits binding to a foreign address, and probes on a throwaway IPv4
// socket whether this process may set it. The probe returns an empty Failure on success and
// otherwise a message for the operator.
bool setTransparent(int fd, bool v6) {
  const int one = 1;
  return v6 ? ::setsockopt(fd, IPPROTO_IPV6, IPV6_TRANSPARENT, &one, sizeof one) == 0
            : ::setsockopt(fd, IPPROTO_IP, IP_TRANSPARENT, &one, sizeof one) == 0;
}

Failure checkTransparentAllowed() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::string("cannot make a socket: ") + std::strerror(errno);
  const bool ok = setTransparent(fd, false);
  // Saved before close(), which may overwrite errno.
  const int error = errno;
  ::close(fd);
  if (ok) return {};
  // A missing permission is something the operator can grant, so it gets instructions; other
  // errors are reported as the system words them.
  if (error == EPERM || error == EACCES) {
    return "--transparent needs the CAP_NET_ADMIN capability for IP_TRANSPARENT (run the gate as root, or give "
           "it the capability: setcap cap_net_admin+ep quorvex-ed2k); the client's replies also need the mark "
           "rule and the policy route shown in the README";
  }
  return std::string("--transparent: IP_TRANSPARENT is not available: ") + std::strerror(error);
}

}  // namespace quorvex::ed2k::gate
