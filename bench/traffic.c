// SPDX-License-Identifier: MIT
// Ordinary traffic with a wake-up every thousandth frame, for the
// listener's benchmarks: UDP over IPv4 in frames of mixed sizes (60 to
// 1514 octets), from documentation addresses.
//
//   traffic send IFNAME COUNT [small]
//                                writes COUNT frames into the interface
//                                as fast as sendmmsg takes them; only in
//                                a network namespace other than the
//                                machine's (bench/listen.sh makes one);
//                                `small`: every frame but the wake-ups
//                                64 octets, as acknowledgements are
//   traffic pcap FILE COUNT      writes them to a pcap file instead, the
//                                wake-ups of four kinds in turn (UDP to
//                                port 9, to port 7, each also under a
//                                VLAN tag), and prints how many of each
//                                it wrote: "udp9 N udp7 N vlan-udp9 N
//                                vlan-udp7 N"
//
// Frame i (from 0) is a wake-up for aa:bb:cc:dd:ee:ff when i % 1000 is
// 999, so COUNT frames hold COUNT / 1000 wake-ups.  Sent, they are all
// UDP to port 9 untagged (a veth would take the tag off).
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "frames_out.h"

enum { kMaxFrame = kFramesMax, kSizes = 8, kKinds = 4, kTag = 4 };
static const char* const kKindNames[kKinds] = {"udp9", "udp7", "vlan-udp9", "vlan-udp7"};

// A wake-up's kind: bit 0, to port 7 (else 9); bit 1, under a VLAN tag.
static unsigned kind_port(unsigned kind) { return (kind & 1) ? 7 : 9; }
static unsigned kind_tag(unsigned kind) { return (kind & 2) ? kTag : 0; }
// The kind of wake-up i in a file: the four in turn.
static unsigned file_kind(unsigned long i) { return (unsigned)(i / 1000 % kKinds); }
static const unsigned kFrameSizes[kSizes] = {60, 64, 128, 256, 512, 576, 1024, 1514};

static unsigned frame_size(unsigned long i, int small) {
  if (i % 1000 == 999)
    return 144;
  return small ? 64 : kFrameSizes[(i * 7 + i / 13) % kSizes];
}

// Fills `f` with frame i: Ethernet, IPv4, UDP to 192.0.2.255, a payload
// of filler (or the wake-up, of the kind given, its tag within `size`).
static void make_frame(uint8_t* f, unsigned long i, unsigned size, unsigned kind) {
  static const uint8_t dst[6] = {0xff, 0xff, 0xff, 0xff, 0xff, 0xff};
  static const uint8_t src[6] = {0x02, 0, 0, 0, 0, 0x01};
  static const uint8_t target[6] = {0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  memcpy(f, dst, 6);
  memcpy(f + 6, src, 6);
  const unsigned tag = (i % 1000 == 999) ? kind_tag(kind) : 0;
  if (tag != 0)
    f[12] = 0x81, f[13] = 0x00, f[14] = 0x00, f[15] = 0x05;  // VLAN 5
  f[12 + tag] = 0x08, f[13 + tag] = 0x00;
  uint8_t* ip = f + 14 + tag;
  const unsigned ip_length = size - 14 - tag;
  memset(ip, 0, 20);
  ip[0] = 0x45, ip[2] = (uint8_t)(ip_length >> 8), ip[3] = (uint8_t)ip_length;
  ip[8] = 64, ip[9] = 17;
  ip[12] = 192, ip[13] = 0, ip[14] = 2, ip[15] = 1;
  ip[16] = 192, ip[17] = 0, ip[18] = 2, ip[19] = 255;
  uint8_t* udp = ip + 20;
  const unsigned udp_length = ip_length - 20;
  const unsigned port = (i % 1000 == 999) ? kind_port(kind) : 5000 + (unsigned)(i % 100);
  udp[0] = 0x9c, udp[1] = 0x40, udp[2] = (uint8_t)(port >> 8), udp[3] = (uint8_t)port;
  udp[4] = (uint8_t)(udp_length >> 8), udp[5] = (uint8_t)udp_length, udp[6] = 0, udp[7] = 0;
  uint8_t* payload = udp + 8;
  const unsigned payload_length = udp_length - 8;
  if (i % 1000 == 999) {
    memset(payload, 0xff, 6);
    for (int k = 0; k < 16; ++k)
      memcpy(payload + 6 + 6 * k, target, 6);
  } else {
    for (unsigned k = 0; k < payload_length; ++k)
      payload[k] = (uint8_t)(i + k * 31);
  }
}

// For send_frames: the context says whether the feed is small.
static unsigned next_frame(uint8_t* frame, unsigned long i, const void* context) {
  const unsigned size = frame_size(i, *(const int*)context);
  make_frame(frame, i, size, 0);
  return size;
}

static int write_pcap(const char* path, unsigned long count) {
  FILE* out = fopen(path, "wb");
  if (out == NULL) {
    perror(path);
    return 1;
  }
  const uint32_t header[6] = {0xa1b2c3d4, 2 | (4u << 16), 0, 0, 262144, 1};
  fwrite(header, sizeof header, 1, out);
  static uint8_t frame[kMaxFrame];
  unsigned long made[kKinds] = {0};
  for (unsigned long i = 0; i < count; ++i) {
    const unsigned kind = file_kind(i);
    const int wake = i % 1000 == 999;
    const unsigned size = frame_size(i, 0) + (wake ? kind_tag(kind) : 0);
    made[kind] += (unsigned long)wake;
    make_frame(frame, i, size, kind);
    const uint32_t record[4] = {1765900800u + (uint32_t)(i / 1000000), (uint32_t)(i % 1000000), size, size};
    fwrite(record, sizeof record, 1, out);
    fwrite(frame, size, 1, out);
  }
  for (unsigned k = 0; k < kKinds; ++k)
    printf("%s%s %lu", k == 0 ? "" : " ", kKindNames[k], made[k]);
  printf("\n");
  return fclose(out) == 0 ? 0 : 1;
}

int main(int argc, char* argv[]) {
  if (argc != 4 && argc != 5) {
    fprintf(stderr, "usage: traffic send IFNAME COUNT | traffic pcap FILE COUNT\n");
    return 2;
  }
  const unsigned long count = strtoul(argv[3], NULL, 10);
  if (strcmp(argv[1], "send") == 0) {
    const int small = argc > 4 && strcmp(argv[4], "small") == 0;
    return send_frames("traffic", argv[2], count, next_frame, &small);
  }
  if (strcmp(argv[1], "pcap") == 0)
    return write_pcap(argv[2], count);
  fprintf(stderr, "unknown mode %s\n", argv[1]);
  return 2;
}
