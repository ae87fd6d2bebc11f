/* SPDX-FileCopyrightText: 2027 The Quorvex developers
 * SPDX-License-Identifier: MIT
 *
 * What the gate benchmark's two C programs share (gate_peers.c, the generator, and
 * gate_client.c, the stand-in client): the hello every peer sends, the two halves of the
 * obfuscation handshake and their keystreams, and a few small helpers. Both are small on
 * purpose: they must cost less than what they measure, and read as what a peer and a client do.
 *
 * A peer's hello: the same size for every peer, a 12-character name with the peer's number in
 * it, and a user hash of its own (so that no peer shares another's identity).
 */
#ifndef QUORVEX_ED2K_BENCH_GATE_BENCH_H
#define QUORVEX_ED2K_BENCH_GATE_BENCH_H

#include <arpa/inet.h>
#include <errno.h>
#include <nettle/arcfour.h>
#include <nettle/md5.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <time.h>

enum {
  kHelloSize = 6 + 1 + 16 + 4 + 2 + 4 + (1 + 2 + 1 + 2 + 12) + (1 + 2 + 1 + 4) * 2 + 4 + 2,
  kNameOffset = 6 + 1 + 16 + 4 + 2 + 4 + 1 + 2 + 1 + 2,
  kNameSize = 12,
  /* The peer's half: marker, key part, then encrypted magic, two methods, padding length, 8 bytes
   * of padding. The stand-in client answers with magic, method, padding length and 4 bytes. */
  kPeerHalfSize = 5 + 4 + 2 + 1 + 8,
  kClientHalfSize = 4 + 1 + 1 + 4,
  /* Enough of each direction's keystream for its half, the longest answer and a hello. */
  kKeystreamSize = 512,
};

/* The protected client's user hash as its hellos show it (the gate gets it as --client-hash). */
static const uint8_t kClientHash[16] = {0xFD, 0xFC, 0x71, 0xC6, 0x3B, 0x0E, 0x74, 0x3F,
                                        0xC0, 0x78, 0x24, 0xFF, 0xB9, 0x9D, 0x6F, 0xC7};
static const uint8_t kKeyPart[4] = {0x0A, 0x0B, 0x0C, 0x0D};
static const uint8_t kMagic[4] = {0xC4, 0x6F, 0x5E, 0x83};

static inline void put32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = (uint8_t)(value >> (8 * i));
}
static inline void put16(uint8_t* at, uint16_t value) {
  at[0] = (uint8_t)value;
  at[1] = (uint8_t)(value >> 8);
}

/* Peer number `index`'s hello into `out` (kHelloSize bytes). */
static inline void makeHello(uint8_t* out, uint64_t index) {
  uint8_t* p = out;
  *p++ = 0xE3;
  put32(p, kHelloSize - 5);
  p += 4;
  *p++ = 0x01; /* hello */
  *p++ = 16;   /* the hash's size */
  const uint64_t key = (index + 1) * 0x9E3779B97F4A7C15u;
  for (int i = 0; i < 16; ++i) p[i] = (uint8_t)((uint8_t)(key >> (i % 8 * 8)) ^ (uint8_t)(i * 0x35));
  p[5] = 0x0E; /* as every real client's hash has it */
  p[14] = 0x6F;
  p += 16;
  put32(p, 0x0100007F); /* client id */
  p += 4;
  put16(p, 4662);
  p += 2;
  put32(p, 3); /* tags: the name, the version, the extended version */
  p += 4;
  const uint8_t nameTag[6] = {0x02, 0x01, 0x00, 0x01, kNameSize, 0x00};
  memcpy(p, nameTag, sizeof nameTag);
  p += sizeof nameTag;
  char name[kNameSize + 1];
  snprintf(name, sizeof name, "peer-0%06u", (unsigned)(index % 1000000));
  memcpy(p, name, kNameSize);
  p += kNameSize;
  const uint8_t versionTag[4] = {0x03, 0x01, 0x00, 0x11};
  memcpy(p, versionTag, sizeof versionTag);
  put32(p + 4, 0x3C);
  p += 8;
  const uint8_t extendedTag[4] = {0x03, 0x01, 0x00, 0xFB};
  memcpy(p, extendedTag, sizeof extendedTag);
  put32(p + 4, 3u << 24 | 2u << 17 | 3u << 10 | 3u << 7);
  p += 8;
  put32(p, 0x0A000001); /* server address and port */
  p += 4;
  put16(p, 4661);
}

/* One direction's RC4 keystream after the 1024 bytes the layer leaves unused: MD5(hash |
 * direction byte | key part). Every peer uses the same key part, so each direction's keystream is
 * the same for every connection and is made once; the gate still derives the keys per
 * connection. */
static inline void makeKeystream(uint8_t directionByte, uint8_t out[kKeystreamSize]) {
  uint8_t keyData[16 + 1 + 4];
  memcpy(keyData, kClientHash, 16);
  keyData[16] = directionByte;
  memcpy(keyData + 17, kKeyPart, 4);
  struct md5_ctx md5;
  md5_init(&md5);
  md5_update(&md5, sizeof keyData, keyData);
  uint8_t key[MD5_DIGEST_SIZE];
  md5_digest(&md5, sizeof key, key);
  struct arcfour_ctx rc4;
  arcfour_set_key(&rc4, sizeof key, key);
  uint8_t unused[1024] = {0};
  arcfour_crypt(&rc4, sizeof unused, unused, unused);
  memset(out, 0, kKeystreamSize);
  arcfour_crypt(&rc4, kKeystreamSize, out, out);
}
enum { kPeerKeyByte = 0x22, kClientKeyByte = 0xCB };

/* Both halves as they go over the wire; `peerStream` then goes on through the hello. */
static inline void makeHalves(const uint8_t peerStream[kKeystreamSize], const uint8_t clientStream[kKeystreamSize],
                              uint8_t peerHalf[kPeerHalfSize], uint8_t clientHalf[kClientHalfSize]) {
  const uint8_t peerClear[kPeerHalfSize - 5] = {0xC4, 0x6F, 0x5E, 0x83, 0x00, 0x00, 8, 1, 2, 3, 4, 5, 6, 7, 8};
  peerHalf[0] = 0x5B; /* the marker: no protocol byte */
  memcpy(peerHalf + 1, kKeyPart, 4);
  for (int i = 0; i < kPeerHalfSize - 5; ++i) peerHalf[5 + i] = peerClear[i] ^ peerStream[i];
  const uint8_t clientClear[kClientHalfSize] = {0xC4, 0x6F, 0x5E, 0x83, 0x00, 4, 9, 9, 9, 9};
  for (int i = 0; i < kClientHalfSize; ++i) clientHalf[i] = clientClear[i] ^ clientStream[i];
}

static inline double nowSeconds(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec + (double)t.tv_nsec / 1e9;
}

/* The process's CPU time so far, all threads. */
static inline double cpuSeconds(void) {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return (double)u.ru_utime.tv_sec + (double)u.ru_utime.tv_usec / 1e6 + (double)u.ru_stime.tv_sec +
         (double)u.ru_stime.tv_usec / 1e6;
}

/* The soft descriptor limit raised to the hard one; answers the limit. */
static inline rlim_t raiseDescriptorLimit(void) {
  struct rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 1024;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
  return limit.rlim_cur;
}

/* "A.B.C.D:PORT" into `out`; 0 when it is no such text. */
static inline int parseEndpoint(const char* text, struct sockaddr_in* out) {
  char address[32];
  const char* colon = strrchr(text, ':');
  if (colon == NULL || (size_t)(colon - text) >= sizeof address) return 0;
  memcpy(address, text, (size_t)(colon - text));
  address[colon - text] = '\0';
  char* end = NULL;
  const unsigned long port = strtoul(colon + 1, &end, 10);
  if (*end != '\0' || port > 65535) return 0;
  memset(out, 0, sizeof *out);
  out->sin_family = AF_INET;
  out->sin_port = htons((uint16_t)port);
  return inet_pton(AF_INET, address, &out->sin_addr) == 1;
}

static inline unsigned long long parseCount(const char* text, const char* what) {
  char* end = NULL;
  errno = 0;
  const unsigned long long value = strtoull(text, &end, 10);
  if (errno != 0 || *end != '\0' || end == text) {
    fprintf(stderr, "%s: not a count: %s\n", what, text);
    exit(2);
  }
  return value;
}

#endif
