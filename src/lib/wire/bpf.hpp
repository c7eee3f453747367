// SPDX-License-Identifier: MIT
// Classic BPF programs for a socket's filter in the kernel, written as
// blocks that jump forward to each other by label; build_bpf resolves
// the labels into the instructions each jump skips.  Pure: no I/O.
#ifndef TAMBRISK_WOL_WIRE_BPF_HPP
#define TAMBRISK_WOL_WIRE_BPF_HPP

#include <linux/filter.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

inline constexpr std::size_t kMaxBpfSteps = 512;
inline constexpr std::size_t kMaxBpfLabels = 64;

// The common instructions' codes.
inline constexpr std::uint16_t kBpfLoad8 = BPF_LD | BPF_B | BPF_ABS;
inline constexpr std::uint16_t kBpfLoad16 = BPF_LD | BPF_H | BPF_ABS;
inline constexpr std::uint16_t kBpfLoad32 = BPF_LD | BPF_W | BPF_ABS;
inline constexpr std::uint16_t kBpfIs = BPF_JMP | BPF_JEQ | BPF_K;
inline constexpr std::uint16_t kBpfAny = BPF_JMP | BPF_JSET | BPF_K;
inline constexpr std::uint16_t kBpfJump = BPF_JMP | BPF_JA;
inline constexpr std::uint16_t kBpfReturn = BPF_RET | BPF_K;

// Label 0 is none: a jump to it goes on to the next instruction.
using bpf_label = std::uint8_t;
inline constexpr bpf_label kBpfNext = 0;

struct bpf_step {
  sock_filter f{};
  bpf_label yes = kBpfNext;  // a conditional jump's when true, an unconditional one's
  bpf_label no = kBpfNext;
};

// A program being written: its steps, where each label is, and whether
// anything did not fit (then it builds to nothing).
struct bpf_program {
  std::array<bpf_step, kMaxBpfSteps> steps{};
  std::array<std::size_t, kMaxBpfLabels> at{};
  std::array<bool, kMaxBpfLabels> placed{};
  std::size_t count = 0;
  bool overflow = false;
};

// An instruction, its jumps by label.
void bpf_add(bpf_program& p, std::uint16_t code, std::uint32_t k, bpf_label yes = kBpfNext,
             bpf_label no = kBpfNext);

// The label of the next instruction added.
void bpf_place(bpf_program& p, bpf_label l);

// The program's instructions into `out`, every jump to a label made
// into the count it skips: its length, or 0 where it did not fit, a
// label is used but not placed or behind its jump, or a jump is too far
// for its field.
std::size_t build_bpf(const bpf_program& p, std::span<sock_filter> out);

// The address of an ancillary field (SKF_AD_*) for a load.
inline constexpr std::uint32_t bpf_ancillary(std::int32_t field) {
  return static_cast<std::uint32_t>(SKF_AD_OFF + field);
}

#endif  // TAMBRISK_WOL_WIRE_BPF_HPP
