// SPDX-License-Identifier: MIT
#include "sleep/sequence.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>

#include "lib/read_file.hpp"

// Keeps a counter in a small text file: next_sequence reads DIR/sequence, checks it with
// parse_sequence, adds one within an octet (after 255 comes 0) and replaces the file. A file that
// is missing or holds no number starts the count at 1. A failure to store is reported in the step,
// and the number is returned all the same.
bool parse_sequence(std::string_view text, std::uint32_t& out) {
  if (!text.empty() && text.back() == '\n')
    text.remove_suffix(1);
  if (text.empty() || text.size() > 10)
    return false;
  std::uint64_t v = 0;
  for (const char c : text) {
    if (c < '0' || c > '9')
      return false;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  // Ten digits can reach 9999999999, past 32 bits, hence the 64-bit sum and this test.
  if (v > 0xFFFFFFFFU)
    return false;
  out = static_cast<std::uint32_t>(v);
  return true;
}

sequence_step next_sequence(const char* directory) {
  sequence_step step;
  std::array<char, 4096> path{};
  std::array<char, 4096> fresh{};
  (void)std::snprintf(path.data(), path.size(), "%s/sequence", directory);
  (void)std::snprintf(fresh.data(), fresh.size(), "%s/sequence.new", directory);
  std::array<char, 32> text{};
  const long n = read_whole_file(path.data(), text);
  std::uint32_t last = 0;
  step.fresh = n < 0 || !parse_sequence({text.data(), static_cast<std::size_t>(n)}, last);
  // The Owner option's field is one octet: it wraps there, as the
  // relay's comparison expects.
  step.number = step.fresh ? 1 : (last + 1) & 0xFFU;
  const int fd = open(fresh.data(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    step.error = errno;
    return step;
  }
  std::array<char, 16> line{};
  const int length = std::snprintf(line.data(), line.size(), "%u\n", step.number);
  // fsync comes before the rename, so that the content is on disk before it takes the old file's
  // name.
  const bool written = write(fd, line.data(), static_cast<std::size_t>(length)) == length && fsync(fd) == 0;
  const int e = errno;
  (void)close(fd);
  if (!written || rename(fresh.data(), path.data()) != 0) {
    step.error = written ? errno : e;
    (void)unlink(fresh.data());
  }
  return step;
}
