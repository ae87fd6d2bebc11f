/* SPDX-FileCopyrightText: 2027 The Quorvex developers
 * SPDX-License-Identifier: MIT
 *
 * The gate benchmark's stand-in client (tools/bench-gate.sh): listens where the relay forwards
 * to, and for each connection reads the peer's hello (after answering its half of the
 * obfuscation handshake with --obfuscated), checks that it is a whole hello of a benchmark peer,
 * sends its first byte (or --bulk BYTES) and waits for the peer to close. Threads of its own
 * (--threads) each wait on the one listening socket (EPOLLEXCLUSIVE). On SIGTERM it prints one
 * line: connections, hellos, bad openings, bytes sent and its CPU time.
 *
 *   quorvex_ed2k_gate_client --listen IP:PORT [--threads N] [--obfuscated] [--bulk BYTES]
 *
 * It says "listening PORT" once it listens (port 0 takes one of the system's choice).
 */
#define _GNU_SOURCE
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "gate_bench.h"

enum { kMostThreads = 64, kChunk = 64 * 1024 };

/* What a connection has done so far. */
enum Stage { kReadingHalf, kReadingHello, kSending, kWaitingForClose };

struct Connection {
  enum Stage stage;
  unsigned have;             /* bytes of the half or the hello read */
  unsigned long long toSend; /* bytes still to send after the hello */
  uint8_t bytes[kHelloSize];
};

static struct {
  int listener;
  int obfuscated;
  unsigned long long bulk;
  struct Connection** connections; /* by descriptor; each descriptor is one thread's alone */
  rlim_t descriptors;
  uint8_t peerStream[kKeystreamSize];
  uint8_t peerHalf[kPeerHalfSize];
  uint8_t clientHalf[kClientHalfSize];
  atomic_ullong accepted, hellos, bad, sent;
} g;

static const uint8_t kZeros[kChunk];

static void finish(int epoll, int fd) {
  epoll_ctl(epoll, EPOLL_CTL_DEL, fd, NULL);
  free(g.connections[fd]);
  g.connections[fd] = NULL;
  close(fd);
}

static int wholeHello(const uint8_t* hello) {
  uint8_t clear[kHelloSize];
  for (int i = 0; i < kHelloSize; ++i) clear[i] = hello[i] ^ (g.obfuscated ? g.peerStream[kPeerHalfSize - 5 + i] : 0);
  uint8_t length[4];
  put32(length, kHelloSize - 5);
  return clear[0] == 0xE3 && memcmp(clear + 1, length, 4) == 0 && clear[5] == 0x01 &&
         memcmp(clear + kNameOffset, "peer-0", 6) == 0;
}

/* Sends what is left of the connection's bytes; 0 when it must wait for room, -1 on failure. */
static int sendSome(struct Connection* c, int fd) {
  while (c->toSend > 0) {
    const size_t step = c->toSend < kChunk ? (size_t)c->toSend : kChunk;
    const ssize_t n = send(fd, kZeros, step, MSG_NOSIGNAL);
    if (n < 0) return errno == EAGAIN ? 0 : -1;
    c->toSend -= (unsigned long long)n;
    atomic_fetch_add_explicit(&g.sent, (unsigned long long)n, memory_order_relaxed);
  }
  return 1;
}

/* Moves a connection on with what its socket has; answers 0 when it is done. */
static int step(struct Connection* c, int fd, int epoll) {
  for (;;) {
    if (c->stage == kReadingHalf || c->stage == kReadingHello) {
      const unsigned want = c->stage == kReadingHalf ? kPeerHalfSize : kHelloSize;
      const ssize_t n = recv(fd, c->bytes + c->have, want - c->have, 0);
      if (n == 0 || (n < 0 && errno != EAGAIN)) {
        atomic_fetch_add_explicit(&g.bad, 1, memory_order_relaxed);
        return 0;
      }
      if (n < 0) return 1;
      c->have += (unsigned)n;
      if (c->have < want) continue;
      c->have = 0;
      if (c->stage == kReadingHalf) {
        if (memcmp(c->bytes, g.peerHalf, kPeerHalfSize) != 0 ||
            send(fd, g.clientHalf, kClientHalfSize, MSG_NOSIGNAL) != kClientHalfSize) {
          atomic_fetch_add_explicit(&g.bad, 1, memory_order_relaxed);
          return 0;
        }
        c->stage = kReadingHello;
        continue;
      }
      if (!wholeHello(c->bytes)) {
        atomic_fetch_add_explicit(&g.bad, 1, memory_order_relaxed);
        return 0;
      }
      atomic_fetch_add_explicit(&g.hellos, 1, memory_order_relaxed);
      c->toSend = g.bulk > 0 ? g.bulk : 1;
      c->stage = kSending;
    }
    if (c->stage == kSending) {
      const int sent = sendSome(c, fd);
      if (sent < 0) return 0;
      if (sent == 0) {
        struct epoll_event e = {.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP, .data.fd = fd};
        epoll_ctl(epoll, EPOLL_CTL_MOD, fd, &e);
        return 1;
      }
      if (g.bulk > 0) {
        struct epoll_event e = {.events = EPOLLIN | EPOLLRDHUP, .data.fd = fd};
        epoll_ctl(epoll, EPOLL_CTL_MOD, fd, &e);
      }
      c->stage = kWaitingForClose;
    }
    /* The peer closes first; anything it sends meanwhile is read and dropped. */
    uint8_t drop[256];
    const ssize_t n = recv(fd, drop, sizeof drop, 0);
    if (n == 0 || (n < 0 && errno != EAGAIN)) return 0;
    if (n < 0) return 1;
  }
}

static void* serve(void* unused) {
  (void)unused;
  const int epoll = epoll_create1(EPOLL_CLOEXEC);
  struct epoll_event e = {.events = EPOLLIN | EPOLLEXCLUSIVE, .data.fd = g.listener};
  if (epoll < 0 || epoll_ctl(epoll, EPOLL_CTL_ADD, g.listener, &e) != 0) {
    perror("epoll");
    exit(1);
  }
  struct epoll_event events[256];
  for (;;) {
    const int ready = epoll_wait(epoll, events, 256, -1);
    for (int i = 0; i < ready; ++i) {
      const int fd = events[i].data.fd;
      if (fd == g.listener) {
        for (;;) {
          const int s = accept4(g.listener, NULL, NULL, SOCK_NONBLOCK | SOCK_CLOEXEC);
          if (s < 0) break;
          atomic_fetch_add_explicit(&g.accepted, 1, memory_order_relaxed);
          struct Connection* c = calloc(1, sizeof *c);
          if (c == NULL || (rlim_t)s >= g.descriptors) {
            free(c);
            close(s);
            continue;
          }
          c->stage = g.obfuscated ? kReadingHalf : kReadingHello;
          g.connections[s] = c;
          const int one = 1;
          setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          struct epoll_event add = {.events = EPOLLIN | EPOLLRDHUP, .data.fd = s};
          epoll_ctl(epoll, EPOLL_CTL_ADD, s, &add);
        }
        continue;
      }
      struct Connection* c = g.connections[fd];
      if (c != NULL && !step(c, fd, epoll)) finish(epoll, fd);
    }
  }
  return NULL;
}

int main(int argc, char** argv) {
  struct sockaddr_in at;
  int haveListen = 0;
  unsigned threads = 1;
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--listen") == 0 && i + 1 < argc) {
      haveListen = parseEndpoint(argv[++i], &at);
    } else if (strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
      threads = (unsigned)parseCount(argv[++i], "--threads");
    } else if (strcmp(argv[i], "--obfuscated") == 0) {
      g.obfuscated = 1;
    } else if (strcmp(argv[i], "--bulk") == 0 && i + 1 < argc) {
      g.bulk = parseCount(argv[++i], "--bulk");
    } else {
      fprintf(stderr, "usage: %s --listen IP:PORT [--threads N] [--obfuscated] [--bulk BYTES]\n", argv[0]);
      return 2;
    }
  }
  if (!haveListen || threads < 1 || threads > kMostThreads) {
    fprintf(stderr, "--listen IP:PORT and 1 to %d --threads are needed\n", kMostThreads);
    return 2;
  }
  g.descriptors = raiseDescriptorLimit();
  g.connections = calloc(g.descriptors, sizeof *g.connections);
  uint8_t clientStream[kKeystreamSize];
  makeKeystream(kPeerKeyByte, g.peerStream);
  makeKeystream(kClientKeyByte, clientStream);
  makeHalves(g.peerStream, clientStream, g.peerHalf, g.clientHalf);

  g.listener = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int one = 1;
  setsockopt(g.listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (g.connections == NULL || bind(g.listener, (struct sockaddr*)&at, sizeof at) != 0 ||
      listen(g.listener, 4096) != 0) {
    perror("listen");
    return 1;
  }
  /* Every thread but this one serves; this one waits for the end and says what was done. */
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop, NULL);
  for (unsigned t = 0; t < threads; ++t) {
    pthread_t thread;
    if (pthread_create(&thread, NULL, serve, NULL) != 0) {
      perror("pthread_create");
      return 1;
    }
  }
  struct sockaddr_in bound;
  socklen_t size = sizeof bound;
  getsockname(g.listener, (struct sockaddr*)&bound, &size);
  printf("listening %u\n", (unsigned)ntohs(bound.sin_port)); /* port 0: the one the system chose */
  fflush(stdout);
  int signal = 0;
  sigwait(&stop, &signal);
  printf("connections=%llu hellos=%llu bad=%llu sent=%llu cpu=%.3f threads=%u\n", atomic_load(&g.accepted),
         atomic_load(&g.hellos), atomic_load(&g.bad), atomic_load(&g.sent), cpuSeconds(), threads);
  fflush(stdout);
  _exit(0);
}
