// SPDX-License-Identifier: MIT
#include "lib/wire/bpf.hpp"

#include <limits>

// Collects instructions and label positions in a bpf_program, then turns each label into a
// distance in build_bpf. bpf_add and bpf_place report nothing themselves: a failure sets
// `overflow`, which stays set and makes build_bpf return 0, so a caller checks once, at the end.
void bpf_add(bpf_program& p, std::uint16_t code, std::uint32_t k, bpf_label yes, bpf_label no) {
  if (p.count == p.steps.size() || yes >= kMaxBpfLabels || no >= kMaxBpfLabels) {
    p.overflow = true;
    return;
  }
  p.steps[p.count++] = {sock_filter{code, 0, 0, k}, yes, no};
}

void bpf_place(bpf_program& p, bpf_label l) {
  if (l == kBpfNext || l >= kMaxBpfLabels || p.placed[l]) {
    p.overflow = true;
    return;
  }
  p.at[l] = p.count;
  p.placed[l] = true;
}

namespace {

// The instructions a jump at `i` to `l` skips; false where it cannot be
// resolved (only forward, as the kernel requires).
bool skip(const bpf_program& p, std::size_t i, bpf_label l, std::uint32_t& out) {
  if (l == kBpfNext) {
    out = 0;
    return true;
  }
  if (!p.placed[l] || p.at[l] <= i)
    return false;
  // Counted from the instruction after the jump: a jump at 2 to a label at 5 skips 2.
  out = static_cast<std::uint32_t>(p.at[l] - i - 1);
  return true;
}

}  // namespace

std::size_t build_bpf(const bpf_program& p, std::span<sock_filter> out) {
  if (p.overflow || p.count > out.size())
    return 0;
  for (std::size_t i = 0; i < p.count; ++i) {
    sock_filter f = p.steps[i].f;
    std::uint32_t yes = 0;
    std::uint32_t no = 0;
    if (!skip(p, i, p.steps[i].yes, yes) || !skip(p, i, p.steps[i].no, no))
      return 0;
    // Tested before the class, since BPF_JA is in BPF_JMP too: its distance goes in the 32-bit
    // `k`, while a conditional jump's two fields hold 255 at most.
    if (f.code == kBpfJump) {
      f.k = yes;
    } else if (BPF_CLASS(f.code) == BPF_JMP) {
      constexpr std::uint32_t kFar = std::numeric_limits<std::uint8_t>::max();
      if (yes > kFar || no > kFar)
        return 0;
      f.jt = static_cast<std::uint8_t>(yes);
      f.jf = static_cast<std::uint8_t>(no);
    }
    out[i] = f;
  }
  return p.count;
}
