// SPDX-License-Identifier: MIT
// Classic BPF run as the kernel runs a socket's filter, for the tests
// of the programs this toolkit builds: loads of a frame's octets
// (absolute, and indexed through X), the ancillary fields the programs
// ask for, the scratch memory, AND, jumps and returns.  A load past the
// frame ends the run with 0 (dropped), as in the kernel.
#ifndef TAMBRISK_WOL_TESTS_BPF_RUN_HPP
#define TAMBRISK_WOL_TESTS_BPF_RUN_HPP

#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/if_packet.h>

#include <array>
#include <cstdint>
#include <span>
#include <vector>

// What the kernel knows of a frame beside its octets.
struct bpf_context {
  std::vector<std::uint8_t> frame;
  std::uint32_t pkttype = PACKET_HOST;
  std::uint32_t ifindex = 0;
  std::uint32_t hatype = 1;  // ARPHRD_ETHER
  std::uint32_t protocol = 0;
  bool vlan_tag = false;
};

inline bool bpf_load(const bpf_context& c, std::uint32_t k, std::uint32_t size, std::uint32_t& a) {
  if (k >= static_cast<std::uint32_t>(SKF_AD_OFF)) {
    switch (static_cast<std::int32_t>(k - static_cast<std::uint32_t>(SKF_AD_OFF))) {
      case SKF_AD_PKTTYPE:
        a = c.pkttype;
        return true;
      case SKF_AD_IFINDEX:
        a = c.ifindex;
        return true;
      case SKF_AD_HATYPE:
        a = c.hatype;
        return true;
      case SKF_AD_PROTOCOL:
        a = c.protocol;
        return true;
      case SKF_AD_VLAN_TAG_PRESENT:
        a = c.vlan_tag ? 1 : 0;
        return true;
      default:
        ADD_FAILURE() << "an ancillary field the programs were not expected to ask for: " << k;
        return false;
    }
  }
  if (k + size > c.frame.size())
    return false;
  a = 0;
  for (std::uint32_t i = 0; i < size; ++i)
    a = a << 8 | c.frame[k + i];
  return true;
}

inline std::uint32_t bpf_size(std::uint16_t code) {
  return BPF_SIZE(code) == BPF_W ? 4 : BPF_SIZE(code) == BPF_H ? 2 : 1;
}

// The length the program passes (0: dropped).
inline std::uint32_t bpf_run(std::span<const sock_filter> program, const bpf_context& c) {
  std::uint32_t a = 0;
  std::uint32_t x = 0;
  std::array<std::uint32_t, BPF_MEMWORDS> m{};
  for (std::size_t pc = 0; pc < program.size(); ++pc) {
    const sock_filter& i = program[pc];
    switch (i.code) {
      case BPF_LD | BPF_W | BPF_ABS:
      case BPF_LD | BPF_H | BPF_ABS:
      case BPF_LD | BPF_B | BPF_ABS:
        if (!bpf_load(c, i.k, bpf_size(i.code), a))
          return 0;
        break;
      case BPF_LD | BPF_H | BPF_IND:
      case BPF_LD | BPF_B | BPF_IND:
        if (!bpf_load(c, x + i.k, bpf_size(i.code), a))
          return 0;
        break;
      case BPF_LDX | BPF_B | BPF_MSH:
        if (i.k >= c.frame.size())
          return 0;
        x = static_cast<std::uint32_t>(c.frame[i.k] & 0x0F) * 4;
        break;
      case BPF_LD | BPF_MEM:
        a = m.at(i.k);
        break;
      case BPF_ST:
        m.at(i.k) = a;
        break;
      case BPF_ALU | BPF_AND | BPF_K:
        a &= i.k;
        break;
      case BPF_JMP | BPF_JA:
        pc += i.k;
        break;
      case BPF_JMP | BPF_JEQ | BPF_K:
        pc += a == i.k ? i.jt : i.jf;
        break;
      case BPF_JMP | BPF_JSET | BPF_K:
        pc += (a & i.k) != 0 ? i.jt : i.jf;
        break;
      case BPF_RET | BPF_K:
        return i.k;
      default:
        ADD_FAILURE() << "an instruction the programs were not expected to hold: " << i.code;
        return 0;
    }
  }
  ADD_FAILURE() << "the program ran off its end";
  return 0;
}

#endif  // TAMBRISK_WOL_TESTS_BPF_RUN_HPP
