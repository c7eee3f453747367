// SPDX-License-Identifier: MIT
// The BPF assembler: labels into the instructions each jump skips, and
// the programs it will not build.
#include <gtest/gtest.h>

#include <array>

#include "lib/wire/bpf.hpp"
#include "unit/lib/bpf_run.hpp"

namespace {

// Assembles small programs from labelled steps and checks the skip counts build_bpf writes and, by
// running the result through bpf_run, the length each program passes. The second test holds
// programs for which build_bpf must return 0 instead. first_octet_is serves both, as a good
// program and as the start of a bad one.
constexpr bpf_label kYes = 1;
constexpr bpf_label kNo = 2;

// Passes 64 octets of a frame whose first octet is `want`, none of the rest.
bpf_program first_octet_is(std::uint32_t want) {
  bpf_program p;
  bpf_add(p, kBpfLoad8, 0);
  bpf_add(p, kBpfIs, want, kYes, kNo);
  bpf_place(p, kYes);
  bpf_add(p, kBpfReturn, 64);
  bpf_place(p, kNo);
  bpf_add(p, kBpfReturn, 0);
  return p;
}

}  // namespace

TEST(WireBpf, LabelsBecomeTheInstructionsSkipped) {
  std::array<sock_filter, 8> out{};
  const std::size_t n = build_bpf(first_octet_is(7), out);
  ASSERT_EQ(n, 4U);
  // Skips count from the instruction after the jump: kYes is that very one, so 0; kNo lies past
  // the return of 64, so 1.
  EXPECT_EQ(out[1].jt, 0);
  EXPECT_EQ(out[1].jf, 1);
  bpf_context c;
  c.frame = {7, 0};
  EXPECT_EQ(bpf_run({out.data(), n}, c), 64U);
  c.frame = {8, 0};
  EXPECT_EQ(bpf_run({out.data(), n}, c), 0U);
  // An unconditional jump's count goes into k.
  bpf_program j;
  bpf_add(j, kBpfJump, 0, kYes);
  bpf_add(j, kBpfReturn, 0);
  bpf_add(j, kBpfReturn, 0);
  bpf_place(j, kYes);
  bpf_add(j, kBpfReturn, 9);
  ASSERT_EQ(build_bpf(j, out), 4U);
  EXPECT_EQ(out[0].k, 2U);
  EXPECT_EQ(bpf_run({out.data(), 4}, c), 9U);
}

TEST(WireBpf, ProgramsThatCannotBeBuilt) {
  // One slot more than a program may hold, so the over-long row is refused for its length and not
  // for want of room here.
  std::array<sock_filter, kMaxBpfSteps + 1> out{};
  auto unplaced = [] {
    bpf_program p;
    bpf_add(p, kBpfIs, 0, kYes, kBpfNext);
    bpf_add(p, kBpfReturn, 0);
    return p;
  };
  auto backward = [] {
    bpf_program p;
    // The label is at instruction 0 and the jump at 1; skip counts are unsigned, so none can reach
    // back.
    bpf_place(p, kYes);
    bpf_add(p, kBpfLoad8, 0);
    bpf_add(p, kBpfIs, 0, kYes, kBpfNext);
    bpf_add(p, kBpfReturn, 0);
    return p;
  };
  auto twice = [] {
    bpf_program p = first_octet_is(1);
    bpf_place(p, kNo);
    bpf_add(p, kBpfReturn, 0);
    return p;
  };
  auto too_far = [] {
    bpf_program p;
    bpf_add(p, kBpfIs, 0, kYes, kBpfNext);
    // These put 256 instructions between the jump and its label, one more than the 8-bit jt can
    // count.
    for (int i = 0; i < 256; ++i)
      bpf_add(p, kBpfReturn, 0);
    bpf_place(p, kYes);
    bpf_add(p, kBpfReturn, 1);
    return p;
  };
  auto too_long = [] {
    bpf_program p;
    for (std::size_t i = 0; i <= kMaxBpfSteps; ++i)
      bpf_add(p, kBpfReturn, 0);
    return p;
  };
  auto label_out_of_range = [] {
    bpf_program p;
    bpf_add(p, kBpfIs, 0, kMaxBpfLabels, kBpfNext);
    bpf_add(p, kBpfReturn, 0);
    return p;
  };
  const struct {
    const char* name;
    bpf_program program;
  } rows[] = {
      {"a label never placed", unplaced()},
      {"a jump back", backward()},
      {"a label placed twice", twice()},
      {"a conditional jump past 255 instructions", too_far()},
      {"more instructions than a program holds", too_long()},
      {"a label past the last", label_out_of_range()},
  };
  for (const auto& row : rows)
    EXPECT_EQ(build_bpf(row.program, out), 0U) << row.name;
  // And one that does not fit where it is to go.
  std::array<sock_filter, 3> small{};
  // The program takes four instructions and there are three slots.
  EXPECT_EQ(build_bpf(first_octet_is(7), small), 0U);
}
