// SPDX-License-Identifier: MIT
// libFuzzer target: any octets as a frame of every link type, as a
// capture file, and as the kernel's messages about interfaces.  The recogniser is held against a plain search that
// shares no code with it; the decoders and the reader must stay within
// what they were given (the sanitizers watch) and must end.
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include "listen/capture_file.hpp"
#include "listen/frame_decode.hpp"
#include "listen/report.hpp"
#include "lib/interfaces.hpp"
#include "lib/wake_match.hpp"

namespace {

// Whether a wake-up starts at `at`: six 0xFF, then one address 16 times.
bool wake_at(const std::uint8_t* data, std::size_t size, std::size_t at) {
  if (size - at < 102)
    return false;
  for (std::size_t i = 0; i < 6; ++i)
    if (data[at + i] != 0xFF)
      return false;
  for (std::size_t i = 6; i < 102; ++i)
    if (data[at + i] != data[at + 6 + (i - 6) % 6])
      return false;
  return true;
}

void check_recogniser(const std::uint8_t* data, std::size_t size) {
  const std::optional<wake_match> m = find_wake({data, size});
  std::size_t first = size;
  for (std::size_t at = 0; at + 102 <= size; ++at)
    if (wake_at(data, size, at)) {
      first = at;
      break;
    }
  if (!m) {
    if (first != size)
      std::abort();  // a wake-up was missed
    return;
  }
  // Found where one is, and no more than five octets after the first
  // (the choice between two readings of one run of 0xFF).
  if (!wake_at(data, size, m->at) || m->at < first || m->at > first + 5 ||
      std::memcmp(m->target.data(), data + m->at + 6, 6) != 0)
    std::abort();
}

void check_decoders(const std::uint8_t* data, std::size_t size) {
  constexpr link_type kLinks[] = {link_type::ethernet, link_type::raw_ip, link_type::linux_sll,
                                  link_type::ipv4, link_type::ipv6, link_type::linux_sll2};
  std::array<wake_event, 4> events{};
  std::array<char, kReportLineSize> line{};
  for (const link_type link : kLinks) {
    frame f;
    f.octets = {data, size};
    f.link = link;
    f.interface = std::string_view(reinterpret_cast<const char*>(data), size < 16 ? size : 16);
    const std::size_t n = decode_wakes(f, events);
    for (std::size_t i = 0; i < n; ++i) {
      if (events[i].password_length != 0 && events[i].password_length != 4 &&
          events[i].password_length != 6)
        std::abort();
      for (const report_format format : {report_format::text, report_format::json})
        if (format_report(line, events[i], f, format) >= line.size())
          std::abort();
    }
  }
}

void check_reader(const std::uint8_t* data, std::size_t size) {
  const int fd = memfd_create("capture", MFD_CLOEXEC);
  if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size))
    std::abort();
  char path[64];
  (void)std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
  // One buffer for every run: a fresh one each time would cost more
  // than all the rest.
  static std::uint8_t* buffer = static_cast<std::uint8_t*>(std::malloc(kCaptureBufferSize));
  capture_file file;
  file.buffer = buffer;
  if (!open_capture_file(file, path))
    std::abort();
  const frame_source source = file_source(file);
  std::array<wake_event, 4> events{};
  frame f;
  // Every step consumes input, so a file of N octets ends within N steps.
  for (std::size_t steps = 0; steps <= size + 2; ++steps) {
    const next_status s = source.next(source.self, f, true);
    if (s == next_status::end || s == next_status::failed)
      break;
    if (s == next_status::frame)
      (void)decode_wakes(f, events);
    if (steps == size + 2)
      std::abort();  // the reader did not finish
  }
  close_capture_file(file);
  (void)close(fd);
}

// The same octets as the kernel's link messages: the table's parser
// must stay within them and keep the table within its size.
void check_interfaces(const std::uint8_t* data, std::size_t size) {
  static interface_table table;  // one for every run: it is large
  table.count = 0;
  table.only_index = 0;
  table.listing = 1;
  table.listing_open = true;
  apply_link_messages(table, {data, size});
  if (table.count > table.entries.size())
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  check_recogniser(data, size);
  check_decoders(data, size);
  check_reader(data, size);
  check_interfaces(data, size);
  return 0;
}
