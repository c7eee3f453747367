// SPDX-License-Identifier: MIT
// The listener's capture file reader: pcap and pcapng as the tools write
// them, and a table of damaged files.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "listen/capture_file.hpp"
#include "listen/frame_decode.hpp"

#include "listen_cases.hpp"

namespace {

// --- Capture files ----------------------------------------------------

bytes le32(std::uint32_t v) {
  // Shifts, not a copy of memory, so the lowest octet comes first on a big-endian host too.
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
}
bytes be32(std::uint32_t v) { return be16(v >> 16) + be16(v & 0xFFFF); }

// A pcapng block, little-endian unless `big`.
bytes block(std::uint32_t type, const bytes& body, bool big = false) {
  bytes padded = body;
  // Rounds up to a multiple of four: a body of 6 octets becomes 8, one of 8 stays.
  padded.resize((body.size() + 3) / 4 * 4, 0);
  // The 12 are the type and the length, which is written twice. The padding counts too: a packet
  // of 60 octets has a body of 20 + 60, so its block is 92 long.
  const auto length = static_cast<std::uint32_t>(padded.size() + 12);
  const bytes l = big ? be32(length) : le32(length);
  return (big ? be32(type) : le32(type)) + l + padded + l;
}
bytes section(bool big = false) {
  // The type reads the same in both byte orders; the number after it is what tells a reader the
  // order of the section. The eight 0xFF leave the section's length unspecified. In all 16 octets
  // of body, so a section block is 28 long, the offset several of the bad files report.
  return block(0x0A0D0D0A,
               (big ? be32(0x1A2B3C4D) : le32(0x1A2B3C4D)) + (big ? be16(1) : le16(1)) +
                   (big ? be16(0) : le16(0)) + bytes(8, 0xFF),
               big);
}
bytes option(unsigned code, const bytes& value, bool big = false) {
  // Only the value is padded. The length field keeps the true size, so {9} is written with length
  // 1 and takes four octets, and a reader has to round up to find the next option.
  bytes v = value;
  v.resize((value.size() + 3) / 4 * 4, 0);
  return (big ? be16(code) : le16(code)) +
         (big ? be16(static_cast<unsigned>(value.size())) : le16(static_cast<unsigned>(value.size()))) +
         v;
}
bytes interface_block(unsigned link, const bytes& options, bool big = false) {
  // The four zero octets that end a list of options are added only where there are options;
  // without them the block is 20 octets long.
  return block(1, (big ? be16(link) : le16(link)) + bytes{0, 0} + (big ? be32(0) : le32(0)) +
                      options + (options.empty() ? bytes{} : bytes(4, 0)),
               big);
}
// The high half of the time comes first in either byte order. What a tick is worth depends on the
// interface's options, not on this block. Captured and original length are the same here, so each
// packet counts as kept whole.
bytes enhanced(std::uint32_t interface, std::uint64_t ticks, const bytes& data, bool big = false) {
  auto u32 = [big](std::uint32_t v) { return big ? be32(v) : le32(v); };
  return block(6,
               u32(interface) + u32(static_cast<std::uint32_t>(ticks >> 32)) +
                   u32(static_cast<std::uint32_t>(ticks)) + u32(static_cast<std::uint32_t>(data.size())) +
                   u32(static_cast<std::uint32_t>(data.size())) + data,
               big);
}

// What read_capture collects: frames read before a failure stay in the list beside the error, so a
// test can check both.
struct read_result {
  std::vector<std::string> frames;  // "interface seconds.nanoseconds length"
  std::string error;                // "" at a clean end
};

// Goes through a real file and the same calls as the listener's sources: open, next until the end
// or a failure, close. Any other status just asks again.
read_result read_capture(const bytes& content) {
  read_result result;
  char path[] = "/tmp/tambrisk-capture-XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
  (void)close(fd);
  capture_file file;
  EXPECT_TRUE(open_capture_file(file, path));
  const frame_source source = file_source(file);
  frame f;
  for (;;) {
    const next_status s = source.next(source.self, f, true);
    if (s == next_status::frame) {
      char line[400];
      // Stays "?" for a frame without a time, as a simple packet block gives.
      char time[40] = "?";
      if (f.has_time)
        (void)std::snprintf(time, sizeof time, "%lld.%09u", static_cast<long long>(f.seconds),
                            f.nanoseconds);
      // The name as its octets are, NULs and all (a "%.*s" would stop
      // at the first NUL and hide any left in it).
      (void)std::snprintf(line, sizeof line, " %s %zu", time, f.octets.size());
      result.frames.emplace_back(std::string(f.interface.data(), f.interface.size()) + line);
    } else if (s == next_status::failed) {
      // Copied into the result before the file is closed.
      result.error = source.error(source.self);
      break;
    } else if (s == next_status::end) {
      break;
    }
  }
  close_capture_file(file);
  (void)unlink(path);
  return result;
}

TEST(CaptureFile, PcapBigEndianNanoseconds) {
  const bytes data(60, 7);
  // The file header takes 24 octets, then one record follows: seconds, fraction, captured and
  // original length. The fraction is the largest nanosecond value, and must come out unscaled. A
  // pcap file names no interface, so the frame is listed under the number 0.
  const bytes file = be32(0xA1B23C4D) + be16(2) + be16(4) + bytes(8, 0) + be32(65535) + be32(1) +
                     be32(10) + be32(999999999) + be32(60) + be32(60) + data;
  const read_result r = read_capture(file);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.frames, std::vector<std::string>{"0 10.999999999 60"});
}

TEST(CaptureFile, PcapngSectionsInterfacesAndResolutions) {
  const bytes data(60, 7);
  const bytes file =
      section() + interface_block(1, option(2, {'e', 't', 'h', '0'})) +
      interface_block(113, option(9, {9}) + option(2, {'a', 'n', 'y', 0, 0, 0})) +
      block(0x0BAD, bytes(24, 1)) +                            // unknown: skipped
      enhanced(0, 1500000, data) + enhanced(1, 2500000000ULL, data) +
      block(3, le32(60) + data) +                              // simple: interface 0
      section(true) + interface_block(1, option(9, {0x80 | 10}, true), true) +
      enhanced(0, 3 * 1024 + 512, data, true);
  const read_result r = read_capture(file);
  EXPECT_EQ(r.error, "");
  // Without a resolution option a tick is a microsecond: 1500000 is 1.5 s. Option 9 with value 9
  // makes it a nanosecond, and with 0x80 | 10 it is 1/1024 s: 3584 / 1024 = 3.5. The NULs behind
  // "any" are gone. The second section numbers its interfaces anew, so its interface 0 has no name
  // and must not inherit "eth0".
  EXPECT_EQ(r.frames, (std::vector<std::string>{"eth0 1.500000000 60", "any 2.500000000 60",
                                                "eth0 ? 60", "0 3.500000000 60"}));
}

// A time offset at the edge of the range: the sum wraps (a sanitized
// build would stop on undefined arithmetic), the frame is still read.
TEST(CaptureFile, HugeTimeOffset) {
  // Little-endian 2^63 - 1, in seconds. The packet's 5 s on top wrap round to -2^63 + 4, the
  // number expected below.
  const bytes offset = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F};
  const bytes file = section() + interface_block(1, option(14, offset)) +
                     enhanced(0, 5000000, bytes(60, 7));
  const read_result r = read_capture(file);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.frames, std::vector<std::string>{"0 -9223372036854775804.000000000 60"});
}

TEST(CaptureFile, PcapBigEndianMicroseconds) {
  // The same layout as the nanosecond file with the other magic number: 999999 microseconds become
  // 999999000 nanoseconds.
  const bytes file = be32(0xA1B2C3D4) + be16(2) + be16(4) + bytes(8, 0) + be32(65535) + be32(1) +
                     be32(10) + be32(999999) + be32(60) + be32(60) + bytes(60, 7);
  const read_result r = read_capture(file);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.frames, std::vector<std::string>{"0 10.999999000 60"});
}

TEST(CaptureFile, FinerThanNanoseconds) {
  // Value 12 makes a tick a picosecond: 2000 * 10^12 of them are the seconds, and the 123456 left
  // over are 123.456 ns, cut to 123 and not rounded.
  const bytes file = section() + interface_block(1, option(9, {12})) +
                     enhanced(0, 2000000000123456ULL, bytes(60, 7));
  const read_result r = read_capture(file);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.frames, std::vector<std::string>{"0 2000.000000123 60"});
}

// A file whose frames end in a frame check sequence: those four octets
// are no password behind a wake-up at the frame's end.
TEST(CaptureFile, FrameCheckSequenceCutOff) {
  // 12 + 2 + 102 + 4 = 120 octets. The last four are as long as a password can be, so a decoder
  // that still saw them would report one.
  const bytes frame_octets = kEtherHeader + be16(0x0842) + magic(kTarget) + bytes{0xBA, 0x8B, 0x98, 0x6E};
  const auto n = static_cast<std::uint32_t>(frame_octets.size());
  // The low bits of the link field are link type 1. The top four give the check sequence's length
  // in 16-bit units, here 2, so four octets, and 0x04000000 says that this length is present.
  const bytes pcap = le32(0xA1B2C3D4) + le16(2) + le16(4) + bytes(8, 0) + le32(65535) +
                     le32(0x24000001) + le32(1) + le32(0) + le32(n) + le32(n) + frame_octets;
  const bytes pcapng = section() + interface_block(1, option(13, {4})) + enhanced(0, 0, frame_octets);
  bytes cut = pcap;  // a frame not kept whole: nothing to cut
  // The original length is the record's fourth field, 12 octets behind the 24 of the file header.
  // It becomes 130 against 120 kept: the check sequence was lost with the frame's end, so the last
  // four octets kept are the frame's own.
  cut[24 + 12] = static_cast<std::uint8_t>(n + 10);
  for (const auto& [name, file, password] :
       {std::tuple{"pcap link field", pcap, false}, std::tuple{"pcapng if_fcslen", pcapng, false},
        std::tuple{"pcap, frame not whole", cut, true}}) {
    SCOPED_TRACE(name);
    std::string line;
    char path[] = "/tmp/tambrisk-capture-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_EQ(write(fd, file.data(), file.size()), static_cast<ssize_t>(file.size()));
    (void)close(fd);
    capture_file cf;
    ASSERT_TRUE(open_capture_file(cf, path));
    const frame_source source = file_source(cf);
    frame f;
    ASSERT_EQ(source.next(source.self, f, true), next_status::frame);
    std::array<wake_event, 1> e{};
    ASSERT_EQ(decode_wakes(f, e), 1U);
    // The cut frame is the control: its four octets must still be reported.
    EXPECT_EQ(e[0].password_length, password ? 4U : 0U);
    close_capture_file(cf);
    (void)unlink(path);
  }
}

// An interface of a link type not read here, or beyond the table, costs
// its own frames only.
TEST(CaptureFile, UnreadableInterfacesSkipped) {
  const bytes data(60, 7);
  bytes many = section();
  for (int i = 0; i < 300; ++i)
    many = many + interface_block(1, {});
  // Interface 299 lies beyond the table while 0 is in it, so the first packet is skipped and the
  // second is read.
  many = many + enhanced(299, 0, data) + enhanced(0, 1000000, data);
  // Each case holds exactly one frame that cannot be read. `link` is the link type expected to be
  // noted for it, 0 where the table was the reason, and `beyond` tells the two reasons apart.
  const struct {
    const char* name;
    bytes content;
    std::vector<std::string> frames;
    std::uint32_t link;
    bool beyond;
  } cases[] = {
      {"radiotap beside Ethernet",
       section() + interface_block(1, {}) + interface_block(127, {}) + enhanced(0, 0, data) +
           enhanced(1, 0, data) + enhanced(0, 2000000, data),
       {"0 0.000000000 60", "0 2.000000000 60"}, 127, false},
      {"pcap of an unknown link type",
       le32(0xA1B2C3D4) + le16(2) + le16(4) + bytes(8, 0) + le32(65535) + le32(99) + le32(0) +
           le32(0) + le32(1) + le32(1) + bytes{0},
       {}, 99, false},
      {"more interfaces than the table", many, {"0 1.000000000 60"}, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    char path[] = "/tmp/tambrisk-capture-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_EQ(write(fd, c.content.data(), c.content.size()), static_cast<ssize_t>(c.content.size()));
    (void)close(fd);
    capture_file cf;
    ASSERT_TRUE(open_capture_file(cf, path));
    const frame_source source = file_source(cf);
    frame f;
    std::vector<std::string> seen;
    next_status s;
    // A skipped frame must not end the loop, so wait goes round again. The nanoseconds are filled
    // up to nine digits: 0 gets eight zeros in front.
    while ((s = source.next(source.self, f, true)) == next_status::frame || s == next_status::wait)
      if (s == next_status::frame)
        seen.push_back(std::string(f.interface) + " " + std::to_string(f.seconds) + "." +
                     std::string(9 - std::to_string(f.nanoseconds).size(), '0') +
                     std::to_string(f.nanoseconds) + " " + std::to_string(f.octets.size()));
    // Skipping is no failure: even a file with nothing readable in it ends cleanly.
    EXPECT_EQ(s, next_status::end) << source.error(source.self);
    EXPECT_EQ(seen, c.frames);
    EXPECT_EQ(cf.skipped_frames, 1U);
    EXPECT_EQ(cf.skipped_link, c.link);
    EXPECT_EQ(cf.skipped_beyond_table, c.beyond);
    close_capture_file(cf);
    (void)unlink(path);
  }
}

// Cooked v2 carries the interface index of each frame.
TEST(CaptureFile, CookedV2NamesTheInterface) {
  // 20 octets: protocol, reserved, the interface index (3), then the hardware type, packet type
  // and address. The length expected below is 20 + 60 = 80, as the header stays part of the frame.
  const bytes sll2 = be16(0x0800) + be16(0) + be32(3) + be16(1) + bytes{0, 6, 2, 0, 0, 0, 0, 1, 0, 0};
  const bytes frame_octets = sll2 + bytes(60, 7);
  const auto n = static_cast<std::uint32_t>(frame_octets.size());
  const bytes pcap = le32(0xA1B2C3D4) + le16(2) + le16(4) + bytes(8, 0) + le32(65535) + le32(276) +
                     le32(1) + le32(0) + le32(n) + le32(n) + frame_octets;
  const read_result r = read_capture(pcap);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.frames, std::vector<std::string>{"ifindex:3 1.000000000 80"});
}

TEST(CaptureFile, LargeUnknownBlockPassedOver) {
  // The packet behind the block is found only if the reader moves on by exactly the block's
  // length, three times the largest record and more.
  const bytes file = section() + interface_block(1, {}) + block(0x0BAD, bytes(3 * kMaxRecord, 1)) +
                     enhanced(0, 1000000, bytes(60, 7));
  const read_result r = read_capture(file);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.frames, std::vector<std::string>{"0 1.000000000 60"});
}

// Records of every size up to the largest, in an order that leaves
// each refill a different remainder to carry over (what is left is moved
// so that the next read lands on a page boundary): each frame read
// whole, its own octets, from a file and from a pipe's small writes.
TEST(CaptureFile, RecordsAcrossRefillsReadWhole) {
  const std::size_t sizes[] = {60, kMaxRecord, 1514, 4093, 17, kMaxRecord - 5, 4096, 1, 65535, kMaxRecord, 60};
  bytes file = le32(0xA1B2C3D4) + le16(2) + le16(4) + bytes(8, 0) + le32(0x7FFFFFFF) + le32(1);
  std::vector<std::size_t> expected;
  for (std::size_t round = 0; round < 3; ++round) {
    for (const std::size_t n : sizes) {
      // 33 records get the tags 1 to 33, all different, so octets taken from a neighbouring record
      // show up.
      const auto tag = static_cast<std::uint8_t>(expected.size() + 1);
      const bytes header = le32(static_cast<std::uint32_t>(expected.size())) + le32(0) +
                           le32(static_cast<std::uint32_t>(n)) + le32(static_cast<std::uint32_t>(n));
      file.insert(file.end(), header.begin(), header.end());
      file.insert(file.end(), n, tag);
      expected.push_back(n);
    }
  }
  for (const bool piped : {false, true}) {
    SCOPED_TRACE(piped);
    char path[] = "/tmp/tambrisk-capture-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, file.data(), file.size()), static_cast<ssize_t>(file.size()));
    (void)close(fd);
    capture_file f;
    int pipe_fds[2] = {-1, -1};
    pid_t writer = -1;
    if (piped) {
      // (Written in pieces of an odd size, so reads end anywhere.)
      ASSERT_EQ(pipe(pipe_fds), 0);
      // A child does the writing: this process would block on a full pipe before it had read
      // anything.
      writer = fork();
      if (writer == 0) {
        (void)close(pipe_fds[0]);
        for (std::size_t at = 0; at < file.size(); at += 7777)
          if (write(pipe_fds[1], file.data() + at, std::min<std::size_t>(7777, file.size() - at)) < 0)
            _exit(1);
        // Leaves at once, so that the child does not go on to run the rest of the tests.
        _exit(0);
      }
      (void)close(pipe_fds[1]);
      // Set by hand in place of open_capture_file. The parent's write end is closed by now; left
      // open, it would keep the end of the stream from ever being seen.
      f.fd = pipe_fds[0];
      f.buffer = static_cast<std::uint8_t*>(std::aligned_alloc(4096, kCaptureBufferSize));
      f.owns_buffer = true;
    } else {
      ASSERT_TRUE(open_capture_file(f, path));
    }
    const frame_source source = file_source(f);
    frame out;
    std::size_t k = 0;
    bool whole = true;
    for (;;) {
      const next_status st = source.next(source.self, out, true);
      if (st == next_status::end || st == next_status::failed) {
        EXPECT_EQ(st, next_status::end) << source.error(source.self);
        break;
      }
      if (st != next_status::frame)
        continue;
      // Keeps the index below in range should the reader deliver more frames than were written.
      ASSERT_LT(k, expected.size());
      EXPECT_EQ(out.octets.size(), expected[k]) << k;
      const auto tag = static_cast<std::uint8_t>(k + 1);
      // Gathered into one flag, so a damaged record does not report each of its octets.
      whole = whole && std::all_of(out.octets.begin(), out.octets.end(), [tag](std::uint8_t o) { return o == tag; });
      ++k;
    }
    // Catches records lost at the end, which the checks inside the loop cannot see.
    EXPECT_EQ(k, expected.size());
    EXPECT_TRUE(whole);
    close_capture_file(f);
    if (writer > 0)
      (void)waitpid(writer, nullptr, 0);
    (void)unlink(path);
  }
}

TEST(CaptureFile, BadFiles) {
  // 28 octets of section, 20 of interface and 92 of packet: 140 in all, with the packet block at
  // 48.
  const bytes good = section() + interface_block(1, {}) + enhanced(0, 0, bytes(60, 7));
  bytes lying_end = good;
  // The lowest octet of the closing length: 92 ^ 4 = 88, while the opening one still says 92.
  lying_end[lying_end.size() - 4] ^= 4;
  // 14 is no multiple of four, so no block can have that length.
  bytes odd_length = section() + le32(6) + le32(14) + bytes(8, 0);
  const std::size_t epb = good.size() - 92;  // where the packet block starts
  // `frames` counts what is read before the error: damage behind a good packet must not cost that
  // packet. The error is compared whole, its offset being the start of the damaged block or
  // record.
  const struct {
    const char* name;
    bytes content;
    std::size_t frames;
    std::string error;
  } cases[] = {
      {"lengths disagree", lying_end, 0,
       "block lengths disagree (92 at its start, 88 at its end) at offset " + std::to_string(epb)},
      {"impossible length", odd_length, 0, "block length 14 is impossible at offset 28"},
      {"undescribed interface", section() + enhanced(0, 0, bytes(60, 7)), 0,
       "packet of interface 0, which the section did not describe at offset 28"},
      {"packet block claims more than exists", good + le32(6) + le32(0x7FFFFFF0) + le32(0), 1,
       "a block of 2147483632 octets, more than any capture holds at offset " +
           std::to_string(good.size())},
      {"truncated block", bytes(good.begin(), good.end() - 10), 0,
       "truncated block (92 octets announced, 82 there) at offset " + std::to_string(epb)},
      {"captured length beyond its block",
       [&] {
         // The captured length sits behind type, length, interface and time: 4 + 4 + 4 + 8 = 20.
         // Its lowest octet goes from 60 to 200.
         bytes b = good;
         b[epb + 20] = 200;
         return b;
       }(),
       0, "captured length 200 beyond its block at offset " + std::to_string(epb)},
      {"captured length beyond its block by less than a header",
       [&] {
         bytes b = good;
         // 70 is less than the block's 92 octets but more than the 60 of data in it, so a
         // comparison with the whole block's length would let it pass.
         b[epb + 20] = 70;
         return b;
       }(),
       0, "captured length 70 beyond its block at offset " + std::to_string(epb)},
      {"empty", bytes{}, 0, "not a capture file (too short) at offset 0"},
      {"pcap record larger than any capture", le32(0xA1B2C3D4) + le16(2) + le16(4) + bytes(8, 0) +
                                                  le32(65535) + le32(1) + le32(0) + le32(0) +
                                                  le32(0xFFFFFFFF) + le32(1),
       0, "a record of 4294967295 octets, more than any capture holds at offset 24"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const read_result r = read_capture(c.content);
    EXPECT_EQ(r.frames.size(), c.frames);
    EXPECT_EQ(r.error, c.error);
  }
}

}  // namespace
