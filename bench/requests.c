// SPDX-License-Identifier: MIT
// Wake-up requests for the relay's flood test and benchmark: UDP over
// IPv6 from many source addresses (2001:db8:2::/64, as many distinct
// ones as asked for), each datagram exactly one wake-up for TARGET, to
// [2001:db8:2::1]:9 through the Ethernet address ROUTER.
//
//   requests IFNAME COUNT SOURCES ROUTER TARGET [SUFFIX-HEX]
//       writes COUNT frames into the interface as fast as sendmmsg takes
//       them, frame i from source number i % SOURCES; only in a network
//       namespace other than the machine's (tests/e2e/relay_test.sh and
//       bench/relay.sh make one).  SUFFIX: octets after the wake-up (a
//       password, an authenticator), at most 64.  Prints the frames
//       sent and seconds.
#define _GNU_SOURCE
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "frames_out.h"

enum { kHeaders = 14 + 40 + 8, kMaxSuffix = 64 };

static int parse_mac(const char* text, uint8_t out[6]) {
  unsigned v[6];
  if (sscanf(text, "%2x:%2x:%2x:%2x:%2x:%2x", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) != 6)
    return 0;
  for (int k = 0; k < 6; ++k)
    out[k] = (uint8_t)v[k];
  return 1;
}

// The one's complement sum of `n` octets, folded.
static uint32_t sum_octets(const uint8_t* p, unsigned n, uint32_t sum) {
  for (unsigned k = 0; k + 1 < n; k += 2)
    sum += (uint32_t)(p[k] << 8 | p[k + 1]);
  if (n % 2)
    sum += (uint32_t)(p[n - 1] << 8);
  return sum;
}

static void make_frame(uint8_t* f, const uint8_t router[6], const uint8_t target[6], unsigned long source,
                       const uint8_t* suffix, unsigned suffix_length) {
  const unsigned length = 8 + 102 + suffix_length;
  static const uint8_t own[6] = {0x02, 0, 0, 0, 0, 0x02};
  memcpy(f, router, 6);
  memcpy(f + 6, own, 6);
  f[12] = 0x86, f[13] = 0xdd;
  uint8_t* ip = f + 14;
  memset(ip, 0, 40);
  ip[0] = 0x60;
  ip[4] = (uint8_t)(length >> 8), ip[5] = (uint8_t)length;
  ip[6] = 17, ip[7] = 64;
  static const uint8_t net[8] = {0x20, 0x01, 0x0d, 0xb8, 0, 2, 0, 0};
  memcpy(ip + 8, net, 8);
  const uint64_t host = 0x100000000ull + source;  // never ::1 or ::2
  for (int k = 0; k < 8; ++k)
    ip[16 + k] = (uint8_t)(host >> (56 - 8 * k));
  memcpy(ip + 24, net, 8);
  ip[39] = 1;
  uint8_t* udp = ip + 40;
  udp[0] = 0x9c, udp[1] = 0x40, udp[2] = 0, udp[3] = 9;
  udp[4] = (uint8_t)(length >> 8), udp[5] = (uint8_t)length, udp[6] = 0, udp[7] = 0;
  memset(udp + 8, 0xff, 6);
  for (int k = 0; k < 16; ++k)
    memcpy(udp + 14 + 6 * k, target, 6);
  memcpy(udp + 8 + 102, suffix, suffix_length);
  // Checksum over the pseudo-header (addresses, length, next header)
  // and the datagram.
  uint32_t sum = sum_octets(ip + 8, 32, 0) + length + 17;
  sum = sum_octets(udp, length, sum);
  while (sum >> 16)
    sum = (sum & 0xffff) + (sum >> 16);
  uint16_t check = (uint16_t)~sum;
  if (check == 0)
    check = 0xffff;
  udp[6] = (uint8_t)(check >> 8), udp[7] = (uint8_t)check;
}

struct flood {
  unsigned long count, sources;
  uint8_t router[6], target[6];
  uint8_t suffix[kMaxSuffix];
  unsigned suffix_length;
};

// For send_frames: frame i of the flood, from source i % sources.
static unsigned next_frame(uint8_t* frame, unsigned long i, const void* context) {
  const struct flood* f = context;
  make_frame(frame, f->router, f->target, i % f->sources, f->suffix, f->suffix_length);
  return kHeaders + 102 + f->suffix_length;
}

int main(int argc, char* argv[]) {
  uint8_t router[6], target[6];
  if ((argc != 6 && argc != 7) || !parse_mac(argv[4], router) || !parse_mac(argv[5], target)) {
    fprintf(stderr, "usage: requests IFNAME COUNT SOURCES ROUTER-MAC TARGET-MAC [SUFFIX-HEX]\n");
    return 2;
  }
  struct flood f;
  f.suffix_length = 0;
  if (argc == 7) {
    const char* hex = argv[6];
    const size_t n = strlen(hex);
    if (n % 2 != 0 || n / 2 > kMaxSuffix) {
      fprintf(stderr, "requests: SUFFIX: an even number of hex digits, at most %d octets\n", kMaxSuffix);
      return 2;
    }
    for (size_t k = 0; k < n / 2; ++k) {
      unsigned v;
      if (sscanf(hex + 2 * k, "%2x", &v) != 1) {
        fprintf(stderr, "requests: SUFFIX: not hex\n");
        return 2;
      }
      f.suffix[k] = (uint8_t)v;
    }
    f.suffix_length = (unsigned)(n / 2);
  }
  f.count = strtoul(argv[2], NULL, 10);
  f.sources = strtoul(argv[3], NULL, 10);
  memcpy(f.router, router, 6);
  memcpy(f.target, target, 6);
  if (f.sources == 0) {
    fprintf(stderr, "requests: SOURCES must be 1 or more\n");
    return 2;
  }
  return send_frames("requests", argv[1], f.count, next_frame, &f);
}
