/* SPDX-FileCopyrightText: 2027 The Quorvex developers
 * SPDX-License-Identifier: MIT
 *
 * The gate benchmark's generator (tools/bench-gate.sh): --count peers, --in-flight at a time on
 * --threads threads of their own, each from an address of its own in 127.0.0.0/8 (so that no
 * limit per address, and no ban, touches the next). What a peer does is --mode:
 *
 *   hello   connect, send the hello (with --obfuscated: its half of the handshake first, then the
 *           hello encrypted once the answer has come), wait for the client's first byte through
 *           the relay, close; the time from connect to that byte is the peer's latency
 *   hold    the same, but stay open; once every peer is there, say "held=N", hold --hold-seconds
 *           and end (the relay's memory per relayed idle connection)
 *   silent  connect and send nothing; "held=N" once every peer is connected (the memory per
 *           connection waiting for its hello)
 *   bulk    after the hello, read --bytes from the client through the relay, then close
 *
 * At the end it prints one line: peers, failures, wall and CPU seconds, the latency's median,
 * 99th percentile and maximum in milliseconds, and bytes read.
 */
#define _GNU_SOURCE
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <stdatomic.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "gate_bench.h"

enum Mode { kHello, kHold, kSilent, kBulk };
enum Stage { kConnecting, kReadingAnswer, kWaitingForByte, kHeld, kReadingBulk };
enum { kMostThreads = 64, kLongestAnswer = 4 + 1 + 1 + 255 };

struct Peer {
  int fd;
  enum Stage stage;
  unsigned long long index;
  double start;
  unsigned long long received;
  unsigned have; /* bytes of the answer read */
  uint8_t answer[kLongestAnswer + 1];
};

static struct {
  enum Mode mode;
  int obfuscated;
  struct sockaddr_in to;
  unsigned long long count, inFlight, bytes;
  unsigned source; /* the second byte of the peers' addresses, the first of them */
  double holdSeconds, limitSeconds;
  uint8_t peerStream[kKeystreamSize], clientStream[kKeystreamSize];
  uint8_t peerHalf[kPeerHalfSize];
  double* latency; /* seconds, by peer; each peer is one thread's alone */
  atomic_ullong next, done, failed, held, received;
} g;

/* Peer number `index` speaks from 127.<source + index / 64516>.<1..254>.<1..254>. */
static struct sockaddr_in addressOf(unsigned long long index) {
  struct sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  const unsigned lo = (unsigned)(index % 254) + 1;
  const unsigned hi = (unsigned)(index / 254 % 254) + 1;
  const unsigned mid = (g.source + (unsigned)(index / (254 * 254))) % 256;
  a.sin_addr.s_addr = htonl(127u << 24 | mid << 16 | hi << 8 | lo);
  return a;
}

static void fail(const char* what) {
  perror(what);
  exit(1);
}

/* Starts the next peer in `p`; 0 when there is none left. */
static int start(struct Peer* p, int epoll) {
  const unsigned long long index = atomic_fetch_add(&g.next, 1);
  if (index >= g.count) return 0;
  memset(p, 0, sizeof *p);
  p->index = index;
  p->fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (p->fd < 0) fail("socket");
  const int one = 1;
  setsockopt(p->fd, IPPROTO_IP, IP_BIND_ADDRESS_NO_PORT, &one, sizeof one);
  setsockopt(p->fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const struct sockaddr_in from = addressOf(index);
  if (bind(p->fd, (const struct sockaddr*)&from, sizeof from) != 0) fail("bind");
  p->start = nowSeconds();
  if (connect(p->fd, (const struct sockaddr*)&g.to, sizeof g.to) != 0 && errno != EINPROGRESS) fail("connect");
  p->stage = kConnecting;
  struct epoll_event e = {.events = EPOLLOUT, .data.ptr = p};
  if (epoll_ctl(epoll, EPOLL_CTL_ADD, p->fd, &e) != 0) fail("epoll_ctl");
  return 1;
}

static void sendHello(struct Peer* p) {
  uint8_t hello[kHelloSize];
  makeHello(hello, p->index);
  if (g.obfuscated) {
    for (int i = 0; i < kHelloSize; ++i) hello[i] ^= g.peerStream[kPeerHalfSize - 5 + i];
  }
  if (send(p->fd, hello, kHelloSize, MSG_NOSIGNAL) != kHelloSize) fail("send");
}

/* The answer read so far is whole: its padding is there and one byte past it, the client's. */
static int answerWhole(const struct Peer* p) {
  if (p->have < 6) return 0;
  const unsigned padding = p->answer[5] ^ g.clientStream[5];
  return p->have >= 6 + padding + 1;
}

/* Moves a peer on; answers 0 when it has ended (closed, counted). */
static int step(struct Peer* p, int epoll, uint32_t events) {
  if (p->stage == kConnecting) {
    int error = 0;
    socklen_t size = sizeof error;
    if (!(events & EPOLLOUT) || getsockopt(p->fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
      atomic_fetch_add(&g.failed, 1);
      return 0;
    }
    struct epoll_event e = {.events = EPOLLIN | EPOLLRDHUP, .data.ptr = p};
    epoll_ctl(epoll, EPOLL_CTL_MOD, p->fd, &e);
    if (g.mode == kSilent) {
      p->stage = kHeld;
      atomic_fetch_add(&g.held, 1);
      return 1;
    }
    if (g.obfuscated) {
      if (send(p->fd, g.peerHalf, kPeerHalfSize, MSG_NOSIGNAL) != kPeerHalfSize) fail("send");
      p->stage = kReadingAnswer;
    } else {
      sendHello(p);
      p->stage = kWaitingForByte;
    }
    return 1;
  }
  for (;;) {
    uint8_t buffer[64 * 1024];
    uint8_t* into = buffer;
    size_t room = sizeof buffer;
    if (p->stage == kReadingAnswer) {
      into = p->answer + p->have;
      room = sizeof p->answer - p->have;
    }
    const ssize_t n = recv(p->fd, into, room, 0);
    if (n < 0 && errno == EAGAIN) return 1;
    if (n <= 0) {
      const int complete =
          (p->stage == kHeld && g.mode == kHold) || (p->stage == kReadingBulk && p->received >= g.bytes);
      if (!complete) atomic_fetch_add(&g.failed, 1);
      return 0;
    }
    switch (p->stage) {
      case kReadingAnswer:
        p->have += (unsigned)n;
        if (p->have >= 4) {
          uint8_t magic[4];
          for (int i = 0; i < 4; ++i) magic[i] = p->answer[i] ^ g.clientStream[i];
          if (memcmp(magic, kMagic, 4) != 0) {
            atomic_fetch_add(&g.failed, 1);
            return 0;
          }
        }
        /* The client's first byte comes after the hello, so the answer is whole before it. */
        if (p->have >= 6 && p->have >= 6 + (unsigned)(p->answer[5] ^ g.clientStream[5])) {
          sendHello(p);
          p->stage = kWaitingForByte;
          if (answerWhole(p)) goto first;
        }
        continue;
      case kWaitingForByte:
      first:
        g.latency[p->index] = nowSeconds() - p->start;
        if (g.mode == kHello) {
          atomic_fetch_add(&g.done, 1);
          return 0;
        }
        if (g.mode == kHold) {
          p->stage = kHeld;
          atomic_fetch_add(&g.held, 1);
          continue;
        }
        p->stage = kReadingBulk;
        p->received = (unsigned long long)n;
        if (p->received >= g.bytes) {
          atomic_fetch_add(&g.done, 1);
          atomic_fetch_add(&g.received, p->received);
          return 0;
        }
        continue;
      case kReadingBulk:
        p->received += (unsigned long long)n;
        if (p->received >= g.bytes) {
          atomic_fetch_add(&g.done, 1);
          atomic_fetch_add(&g.received, p->received);
          return 0;
        }
        continue;
      case kHeld:
      case kConnecting:
        continue;
    }
  }
}

static void* run(void* share) {
  const unsigned long long inFlight = *(const unsigned long long*)share;
  const int epoll = epoll_create1(EPOLL_CLOEXEC);
  if (epoll < 0) fail("epoll_create1");
  struct Peer* peers = calloc(inFlight, sizeof *peers);
  if (peers == NULL) fail("calloc");
  unsigned long long open = 0;
  for (unsigned long long i = 0; i < inFlight; ++i) open += (unsigned long long)start(&peers[i], epoll);
  struct epoll_event events[256];
  while (open > 0) {
    const int ready = epoll_wait(epoll, events, 256, 1000);
    for (int i = 0; i < ready; ++i) {
      struct Peer* p = events[i].data.ptr;
      if (step(p, epoll, events[i].events)) continue;
      close(p->fd);
      /* A held peer is never replaced: the relay's memory is measured with all of them open. */
      if (!start(p, epoll)) --open;
    }
    if (g.mode == kHold || g.mode == kSilent) {
      if (atomic_load(&g.held) + atomic_load(&g.failed) >= g.count) break;
    }
  }
  /* Held peers keep their descriptors open until the process ends. */
  free(peers);
  close(epoll);
  return NULL;
}

static int compare(const void* a, const void* b) {
  const double x = *(const double*)a, y = *(const double*)b;
  return (x > y) - (x < y);
}

int main(int argc, char** argv) {
  unsigned threads = 1;
  int haveTo = 0;
  g.count = 1000;
  g.inFlight = 128;
  g.source = 16;
  g.holdSeconds = 3;
  g.limitSeconds = 120;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    const char* v = i + 1 < argc ? argv[i + 1] : NULL;
    if (strcmp(a, "--obfuscated") == 0) {
      g.obfuscated = 1;
      continue;
    }
    if (v == NULL) goto usage;
    ++i;
    if (strcmp(a, "--to") == 0) {
      haveTo = parseEndpoint(v, &g.to);
    } else if (strcmp(a, "--count") == 0) {
      g.count = parseCount(v, a);
    } else if (strcmp(a, "--in-flight") == 0) {
      g.inFlight = parseCount(v, a);
    } else if (strcmp(a, "--threads") == 0) {
      threads = (unsigned)parseCount(v, a);
    } else if (strcmp(a, "--bytes") == 0) {
      g.bytes = parseCount(v, a);
    } else if (strcmp(a, "--source") == 0) {
      g.source = (unsigned)parseCount(v, a) % 256;
    } else if (strcmp(a, "--hold-seconds") == 0) {
      g.holdSeconds = (double)parseCount(v, a);
    } else if (strcmp(a, "--limit") == 0) {
      g.limitSeconds = (double)parseCount(v, a);
    } else if (strcmp(a, "--mode") == 0) {
      const char* modes[] = {"hello", "hold", "silent", "bulk"};
      int found = 0;
      for (int m = 0; m < 4; ++m) {
        if (strcmp(v, modes[m]) == 0) {
          g.mode = (enum Mode)m;
          found = 1;
        }
      }
      if (!found) goto usage;
    } else {
      goto usage;
    }
  }
  if (!haveTo || threads < 1 || threads > kMostThreads || g.count == 0) goto usage;
  if (g.mode == kHold || g.mode == kSilent) g.inFlight = g.count; /* all of them at once */
  if (g.mode == kBulk && (g.bytes == 0 || g.obfuscated)) goto usage;
  if (threads > g.inFlight) threads = (unsigned)g.inFlight;
  raiseDescriptorLimit();
  g.latency = calloc(g.count, sizeof *g.latency);
  if (g.latency == NULL) fail("calloc");
  uint8_t clientHalf[kClientHalfSize];
  makeKeystream(kPeerKeyByte, g.peerStream);
  makeKeystream(kClientKeyByte, g.clientStream);
  makeHalves(g.peerStream, g.clientStream, g.peerHalf, clientHalf);

  const double startAt = nowSeconds();
  const double cpuAt = cpuSeconds();
  pthread_t thread[kMostThreads];
  unsigned long long share[kMostThreads];
  for (unsigned t = 0; t < threads; ++t) {
    share[t] = g.inFlight / threads + (t < g.inFlight % threads ? 1 : 0);
    if (pthread_create(&thread[t], NULL, run, &share[t]) != 0) fail("pthread_create");
  }
  /* Bounded in time whatever the relay does: the threads are not waited for past the limit. */
  while (atomic_load(&g.done) + atomic_load(&g.failed) + atomic_load(&g.held) < g.count) {
    if (nowSeconds() - startAt > g.limitSeconds) {
      fprintf(stderr, "gate_peers: %llu of %llu peers done after %.0f s\n", atomic_load(&g.done), g.count,
              g.limitSeconds);
      return 1;
    }
    usleep(2000);
  }
  const double seconds = nowSeconds() - startAt;
  const double cpu = cpuSeconds() - cpuAt;
  if (g.mode == kHold || g.mode == kSilent) {
    printf("held=%llu failed=%llu seconds=%.3f\n", atomic_load(&g.held), atomic_load(&g.failed), seconds);
    fflush(stdout);
    usleep((useconds_t)(g.holdSeconds * 1e6));
    _exit(atomic_load(&g.failed) == 0 ? 0 : 1);
  }
  for (unsigned t = 0; t < threads; ++t) pthread_join(thread[t], NULL);
  /* The latencies in order, for the percentiles. */
  unsigned long long measured = 0;
  for (unsigned long long i = 0; i < g.count; ++i) {
    if (g.latency[i] > 0) g.latency[measured++] = g.latency[i];
  }
  qsort(g.latency, measured, sizeof *g.latency, compare);
  const double p50 = measured > 0 ? g.latency[measured / 2] : 0;
  const double p99 = measured > 0 ? g.latency[(measured - 1) * 99 / 100] : 0;
  const double most = measured > 0 ? g.latency[measured - 1] : 0;
  printf(
      "peers=%llu done=%llu failed=%llu seconds=%.4f cpu=%.3f threads=%u p50_ms=%.3f p99_ms=%.3f max_ms=%.3f "
      "bytes=%llu\n",
      g.count, atomic_load(&g.done), atomic_load(&g.failed), seconds, cpu, threads, p50 * 1e3, p99 * 1e3, most * 1e3,
      atomic_load(&g.received));
  return atomic_load(&g.failed) == 0 ? 0 : 1;
usage:
  fprintf(stderr,
          "usage: %s --to IP:PORT [--mode hello|hold|silent|bulk] [--count N] [--in-flight N] [--threads N] "
          "[--obfuscated] [--bytes N] [--source N] [--hold-seconds N] [--limit SECONDS]\n",
          argv[0]);
  return 2;
}
