// SPDX-License-Identifier: MIT
#include "listen/capture_file.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr std::size_t kBufferSize = kCaptureBufferSize;
constexpr std::size_t kReadAlign = 4096;

constexpr std::uint32_t kPcapMicro = 0xA1B2C3D4;
constexpr std::uint32_t kPcapNano = 0xA1B23C4D;
constexpr std::uint32_t kSectionHeader = 0x0A0D0D0A;
constexpr std::uint32_t kByteOrderMagic = 0x1A2B3C4D;
constexpr std::uint32_t kInterfaceBlock = 1;
constexpr std::uint32_t kObsoletePacketBlock = 2;
constexpr std::uint32_t kSimplePacketBlock = 3;
constexpr std::uint32_t kEnhancedPacketBlock = 6;

std::uint32_t swap32(std::uint32_t v) { return __builtin_bswap32(v); }

std::uint16_t load16(const std::uint8_t* p, bool swapped) {
  std::uint16_t v = 0;
  std::memcpy(&v, p, sizeof v);
  return swapped ? __builtin_bswap16(v) : v;
}
std::uint32_t load32(const std::uint8_t* p, bool swapped) {
  std::uint32_t v = 0;
  std::memcpy(&v, p, sizeof v);
  return swapped ? swap32(v) : v;
}

// Sets the error text: the cause (a printf format and its values, at
// least one), then where in the file.
template <typename... Args>
next_status fail(capture_file& f, std::uint64_t at, const char* format, Args... args) {
  static_assert(sizeof...(Args) > 0, "give the format its values; a plain text goes through %s");
  char cause[120];
  (void)std::snprintf(cause, sizeof cause, format, args...);
  (void)std::snprintf(f.error.data(), f.error.size(), "%s at offset %" PRIu64, cause, at);
  return next_status::failed;
}

// Link types this reader decodes, by their registered numbers (and the
// two numbers some systems wrote for raw IP).
bool known_link(std::uint32_t number, link_type& link) {
  switch (number) {
    case 1:
      link = link_type::ethernet;
      return true;
    case 12:
    case 14:
    case 101:
      link = link_type::raw_ip;
      return true;
    case 113:
      link = link_type::linux_sll;
      return true;
    case 228:
      link = link_type::ipv4;
      return true;
    case 229:
      link = link_type::ipv6;
      return true;
    case 276:
      link = link_type::linux_sll2;
      return true;
    default:
      return false;
  }
}

// A frame left unread: of an interface beyond the table (null), or of a
// link type this reader does not decode.
void skip_frame(capture_file& f, const file_interface* i) {
  ++f.skipped_frames;
  if (i == nullptr)
    f.skipped_beyond_table = true;
  else if (f.skipped_link == 0)
    f.skipped_link = i->link_number;
}

void name_by_number(file_interface& i, std::size_t number) {
  const int n = std::snprintf(i.name.data(), i.name.size(), "%zu", number);
  i.name_length = n > 0 ? static_cast<std::size_t>(n) : 0;
}

// Splits a timestamp in ticks into seconds and nanoseconds.
void split_time(const file_interface& i, std::uint64_t ticks, frame& out) {
  std::uint64_t seconds = 0;
  std::uint64_t nanos = 0;
  const unsigned e = i.resolution_exponent;
  // (Microseconds and nanoseconds, nearly every file's, divided by a
  // constant: a multiplication, where the general case's divisor costs a
  // division a frame.)
  if (!i.resolution_power_of_two && (e == 6 || e == 9)) {
    seconds = e == 6 ? ticks / 1000000U : ticks / 1000000000U;
    nanos = e == 6 ? ticks % 1000000U * 1000U : ticks % 1000000000U;
  } else if (i.resolution_power_of_two) {
    seconds = e >= 64 ? 0 : ticks >> e;
    const std::uint64_t fraction = e >= 64 ? ticks : ticks & ((std::uint64_t{1} << e) - 1);
    const unsigned shift = e > 30 ? e - 30 : 0;
    nanos = ((fraction >> shift) * 1000000000U) >> (e - shift);
  } else {
    std::uint64_t units = 1;
    for (unsigned k = 0; k < e; ++k)
      units *= 10;
    seconds = ticks / units;
    const std::uint64_t fraction = ticks % units;
    if (e <= 9) {
      nanos = fraction;
      for (unsigned k = e; k < 9; ++k)
        nanos *= 10;
    } else {
      std::uint64_t divisor = 1;
      for (unsigned k = 9; k < e; ++k)
        divisor *= 10;
      nanos = fraction / divisor;
    }
  }
  // In unsigned arithmetic: a file's offset may be anything, and a sum
  // out of range wraps instead of being undefined.
  out.seconds = static_cast<std::int64_t>(seconds + static_cast<std::uint64_t>(i.offset_seconds));
  out.nanoseconds = static_cast<std::uint32_t>(nanos);
}

// `original`: the frame's length on the wire.  A frame check sequence is
// cut off where the whole frame was kept: its four octets would read as
// a password behind a wake-up at the frame's end.
void to_frame(capture_file& f, const file_interface& i, const std::uint8_t* data, std::size_t length,
              std::uint64_t original, frame& out) {
  if (i.fcs_length != 0 && original == length && length >= i.fcs_length)
    length -= i.fcs_length;
  out.octets = {data, length};
  out.has_time = true;
  out.link = i.link;
  out.vlan = -1;
  out.interface = std::string_view(i.name.data(), i.name_length);
  out.interface_mac = i.has_mac ? &i.mac : nullptr;
  // Cooked v2 says on which interface each frame was seen (a capture on
  // "any" holds all of them): its index names the frame, where the
  // file itself gave the interface no name.
  if (i.link == link_type::linux_sll2 && !i.named && length >= 8) {
    const std::uint32_t index = static_cast<std::uint32_t>(data[4]) << 24 |
                                static_cast<std::uint32_t>(data[5]) << 16 |
                                static_cast<std::uint32_t>(data[6]) << 8 | data[7];
    out.interface = index_name(f.index_name, static_cast<long>(index));
    out.interface_mac = nullptr;
  }
}

// The file header: which format, which byte order.
next_status read_file_header(capture_file& f) {
  const std::size_t have = f.end - f.begin;
  const std::uint8_t* p = f.buffer + f.begin;
  if (have >= 2 && p[0] == 0x1F && p[1] == 0x8B)
    return fail(f, 0, "%s", "a gzip-compressed file: decompress it first");
  if (have < 4)
    return f.at_eof ? fail(f, 0, "%s", "not a capture file (too short)") : next_status::wait;
  const std::uint32_t magic = load32(p, false);
  if (magic == kSectionHeader) {
    f.kind = capture_file::format::pcapng;
    return next_status::frame;
  }
  bool nano = false;
  if (magic == kPcapMicro || magic == swap32(kPcapMicro)) {
    f.swapped = magic != kPcapMicro;
  } else if (magic == kPcapNano || magic == swap32(kPcapNano)) {
    f.swapped = magic != kPcapNano;
    nano = true;
  } else {
    return fail(f, 0, "%s", "not a pcap or pcapng capture file");
  }
  if (have < 24)
    return f.at_eof ? fail(f, have, "%s", "truncated file header") : next_status::wait;
  file_interface& i = f.interfaces[0];
  i = file_interface{};
  i.resolution_exponent = nano ? 9 : 6;
  i.snap_length = load32(p + 16, f.swapped);
  // The upper bits of the link field say whether frames end in a frame
  // check sequence (bit 26) and how long it is (bits 28-31, in 16-bit
  // units).
  const std::uint32_t link_field = load32(p + 20, f.swapped);
  i.link_number = link_field & 0xFFFF;
  if ((link_field & 0x04000000U) != 0)
    i.fcs_length = (link_field >> 28) * 2;
  i.link_known = known_link(i.link_number, i.link);
  name_by_number(i, 0);
  f.interface_count = 1;
  f.kind = capture_file::format::pcap;
  f.begin += 24;
  f.offset += 24;
  return next_status::frame;
}

// One pcap record, or `wait` when it is not all in the buffer yet.
next_status next_pcap(capture_file& f, frame& out) {
  const std::size_t have = f.end - f.begin;
  if (have < 16)
    return have > 0 && f.at_eof ? fail(f, f.offset, "%s", "truncated record header")
                                : next_status::wait;
  const std::uint8_t* p = f.buffer + f.begin;
  const std::uint32_t captured = load32(p + 8, f.swapped);
  if (captured > kMaxRecord)
    return fail(f, f.offset, "a record of %" PRIu32 " octets, more than any capture holds",
                captured);
  if (have < 16 + static_cast<std::size_t>(captured))
    return f.at_eof ? fail(f, f.offset, "truncated record (%" PRIu32 " octets announced, %zu there)",
                           captured, have - 16)
                    : next_status::wait;
  const file_interface& i = f.interfaces[0];
  f.begin += 16 + captured;
  f.offset += 16 + captured;
  if (!i.link_known) {
    skip_frame(f, &i);
    return next_status::end;
  }
  const std::uint64_t ticks_per_second = i.resolution_exponent == 9 ? 1000000000U : 1000000U;
  split_time(i,
             load32(p, f.swapped) * ticks_per_second + load32(p + 4, f.swapped) % ticks_per_second,
             out);
  to_frame(f, i, p + 16, captured, load32(p + 12, f.swapped), out);
  return next_status::frame;
}

// Reads the options of an interface description block.
void interface_options(capture_file& f, const std::uint8_t* p, std::size_t length,
                       file_interface& i) {
  std::size_t at = 0;
  while (at + 4 <= length) {
    const std::uint16_t code = load16(p + at, f.swapped);
    const std::size_t size = load16(p + at + 2, f.swapped);
    at += 4;
    if (code == 0 || size > length - at)
      break;
    const std::uint8_t* value = p + at;
    if (code == 2 && size > 0) {  // if_name
      std::size_t n = size < i.name.size() ? size : i.name.size();
      // Written NUL-terminated by some tools; the NUL is not part of it.
      while (n > 0 && value[n - 1] == 0)
        --n;
      std::memcpy(i.name.data(), value, n);
      i.name_length = n;
      i.named = true;
    } else if (code == 6 && size == 6) {  // if_MACaddr
      std::memcpy(i.mac.data(), value, 6);
      i.has_mac = true;
    } else if (code == 9 && size >= 1) {  // if_tsresol
      i.resolution_power_of_two = (value[0] & 0x80) != 0;
      i.resolution_exponent = value[0] & 0x7Fu;
    } else if (code == 13 && size == 1) {  // if_fcslen
      i.fcs_length = value[0];
    } else if (code == 14 && size == 8) {  // if_tsoffset
      std::uint64_t v = 0;
      std::memcpy(&v, value, 8);
      if (f.swapped)
        v = __builtin_bswap64(v);
      i.offset_seconds = static_cast<std::int64_t>(v);
    }
    at += (size + 3) & ~std::size_t{3};
  }
}

next_status pcapng_interface(capture_file& f, const std::uint8_t* body, std::size_t length) {
  if (length < 8)
    return fail(f, f.offset, "%s", "interface description block too short");
  if (f.interface_count >= f.interfaces.size()) {
    ++f.interface_count;  // its frames are skipped
    return next_status::frame;
  }
  file_interface& i = f.interfaces[f.interface_count];
  i = file_interface{};
  name_by_number(i, f.interface_count);
  i.link_number = load16(body, f.swapped);
  i.link_known = known_link(i.link_number, i.link);
  i.snap_length = load32(body + 4, f.swapped);
  interface_options(f, body + 8, length - 8, i);
  const bool ten = !i.resolution_power_of_two;
  if ((ten && i.resolution_exponent > 19) || (!ten && i.resolution_exponent > 63))
    return fail(f, f.offset, "%s", "timestamp resolution beyond what this reader takes");
  ++f.interface_count;
  return next_status::frame;
}

// A packet block's interface, checked: `frame` with `i` set, `end`
// for a frame to skip (counted), or `failed`.
next_status packet_interface(capture_file& f, std::uint32_t id, const file_interface*& i) {
  if (id >= f.interface_count)
    return fail(f, f.offset, "packet of interface %" PRIu32 ", which the section did not describe", id);
  i = id < f.interfaces.size() ? &f.interfaces[id] : nullptr;
  if (i == nullptr || !i->link_known) {
    skip_frame(f, i);
    return next_status::end;
  }
  return next_status::frame;
}

// The block at the buffer's start, checked whole: `frame` when it is
// all there to be read (its `type` and `length` set), `end` for a large
// block of no interest (passed over as it streams by, not held), `wait`
// for more input, or `failed`.
next_status pcapng_block(capture_file& f, std::uint32_t& type, std::uint32_t& length) {
  const std::size_t have = f.end - f.begin;
  if (have < 12)
    return have > 0 && f.at_eof ? fail(f, f.offset, "%s", "truncated block header") : next_status::wait;
  const std::uint8_t* p = f.buffer + f.begin;
  const std::uint32_t type_raw = load32(p, false);
  if (type_raw == kSectionHeader) {
    // Each section says its own byte order.
    const std::uint32_t order = load32(p + 8, false);
    if (order != kByteOrderMagic && order != swap32(kByteOrderMagic))
      return fail(f, f.offset, "%s", "section header with an unknown byte-order mark");
    f.swapped = order != kByteOrderMagic;
    f.interface_count = 0;
  }
  type = load32(p, f.swapped);
  length = load32(p + 4, f.swapped);
  if (length < 12 || length % 4 != 0)
    return fail(f, f.offset, "block length %" PRIu32 " is impossible", length);
  const bool packet = type == kEnhancedPacketBlock || type == kSimplePacketBlock ||
                      type == kObsoletePacketBlock;
  if (!packet && type != kInterfaceBlock && type != kSectionHeader && length > kMaxRecord) {
    f.skip = length;
    return next_status::end;
  }
  if (length > kMaxRecord)
    return fail(f, f.offset, "a block of %" PRIu32 " octets, more than any capture holds", length);
  if (have < length)
    return f.at_eof ? fail(f, f.offset, "truncated block (%" PRIu32 " octets announced, %zu there)",
                           length, have)
                    : next_status::wait;
  if (load32(p + length - 4, f.swapped) != length)
    return fail(f, f.offset, "block lengths disagree (%" PRIu32 " at its start, %" PRIu32 " at its end)",
                length, load32(p + length - 4, f.swapped));
  return next_status::frame;
}

// An enhanced (or obsolete) packet block's frame: `frame` with `out`
// filled, `end` for a frame skipped, or `failed`.
next_status pcapng_packet(capture_file& f, bool obsolete, const std::uint8_t* body, std::size_t body_length,
                          frame& out) {
  if (body_length < 20)
    return fail(f, f.offset, "%s", "packet block too short");
  const std::uint32_t id = obsolete ? load16(body, f.swapped) : load32(body, f.swapped);
  const file_interface* i = nullptr;
  const next_status result = packet_interface(f, id, i);
  if (result == next_status::failed)
    return result;
  const std::uint32_t captured = load32(body + 12, f.swapped);
  if (captured > body_length - 20)
    return fail(f, f.offset, "captured length %" PRIu32 " beyond its block", captured);
  if (result == next_status::frame) {
    const std::uint64_t ticks = static_cast<std::uint64_t>(load32(body + 4, f.swapped)) << 32 |
                                load32(body + 8, f.swapped);
    split_time(*i, ticks, out);
    to_frame(f, *i, body + 20, captured, load32(body + 16, f.swapped), out);
  }
  return result;
}

// A simple packet block's frame, as pcapng_packet.
next_status pcapng_simple_packet(capture_file& f, const std::uint8_t* body, std::size_t body_length, frame& out) {
  if (body_length < 4)
    return fail(f, f.offset, "%s", "simple packet block too short");
  const file_interface* i = nullptr;
  const next_status result = packet_interface(f, 0, i);
  if (result != next_status::frame)
    return result;
  const std::uint32_t original = load32(body, f.swapped);
  std::size_t captured = original;
  if (i->snap_length != 0 && captured > i->snap_length)
    captured = i->snap_length;
  if (captured > body_length - 4)
    captured = body_length - 4;
  to_frame(f, *i, body + 4, captured, original, out);
  out.seconds = 0;
  out.nanoseconds = 0;
  out.has_time = false;  // a simple packet block has no time
  return result;
}

// One pcapng block.  Returns `frame` with `out` filled for a packet,
// `wait` for more input, `end` for a block that held no frame (the
// caller goes on), or `failed`.
next_status next_pcapng(capture_file& f, frame& out) {
  std::uint32_t type = 0;
  std::uint32_t length = 0;
  if (const next_status held = pcapng_block(f, type, length); held != next_status::frame)
    return held;
  const std::uint8_t* body = f.buffer + f.begin + 8;
  const std::size_t body_length = length - 12;
  next_status result = next_status::end;
  if (type == kInterfaceBlock) {
    result = pcapng_interface(f, body, body_length);
    if (result == next_status::frame)
      result = next_status::end;
  } else if (type == kEnhancedPacketBlock || type == kObsoletePacketBlock) {
    result = pcapng_packet(f, type == kObsoletePacketBlock, body, body_length, out);
  } else if (type == kSimplePacketBlock) {
    result = pcapng_simple_packet(f, body, body_length, out);
  }
  if (result == next_status::failed)
    return result;
  f.begin += length;
  f.offset += length;
  return result;
}

// Moves what is left to the front and reads once more.  What is left
// ends on a page boundary, where the read goes: the kernel copies into
// an aligned destination several times faster on some machines than
// into one a few octets off (a read floor 16 octets off ran at a
// third of its speed).
next_status refill(capture_file& f) {
  const std::size_t left = f.end - f.begin;
  const std::size_t to = (left + kReadAlign - 1) / kReadAlign * kReadAlign;
  if (f.begin != to - left && to < kBufferSize) {
    std::memmove(f.buffer + (to - left), f.buffer + f.begin, left);
    f.begin = to - left;
    f.end = to;
  } else if (f.begin > 0 && f.end == kBufferSize) {
    // (A record as large as the buffer's rest: taken where it lies.)
    std::memmove(f.buffer, f.buffer + f.begin, left);
    f.begin = 0;
    f.end = left;
  }
  const ssize_t n = read(f.fd, f.buffer + f.end, kBufferSize - f.end);
  if (n < 0) {
    if (errno == EINTR || errno == EAGAIN)
      return next_status::wait;
    return fail(f, f.offset + (f.end - f.begin), "read error: %s", std::strerror(errno));
  }
  if (n == 0)
    f.at_eof = true;
  f.end += static_cast<std::size_t>(n);
  return next_status::frame;
}

// Drops octets of a skipped block as they come.
void skip_ahead(capture_file& f) {
  const std::size_t have = f.end - f.begin;
  const std::size_t n = f.skip < have ? static_cast<std::size_t>(f.skip) : have;
  f.begin += n;
  f.offset += n;
  f.skip -= n;
}

next_status next_file(void* self, frame& out, bool readable) {
  capture_file& f = *static_cast<capture_file*>(self);
  for (;;) {
    if (f.skip > 0)
      skip_ahead(f);
    next_status s = next_status::wait;
    if (f.skip > 0) {
      s = f.at_eof ? fail(f, f.offset, "truncated block (%" PRIu64 " octets missing)", f.skip)
                   : next_status::wait;
    } else if (f.kind == capture_file::format::unknown) {
      s = read_file_header(f);
      if (s == next_status::frame)
        continue;
    } else if (f.kind == capture_file::format::pcap) {
      s = next_pcap(f, out);
      if (s == next_status::end)
        continue;  // a frame skipped
    } else {
      s = next_pcapng(f, out);
      if (s == next_status::end)
        continue;  // a block without a frame
    }
    if (s != next_status::wait)
      return s;
    if (f.at_eof)
      return f.end == f.begin && f.kind != capture_file::format::unknown
                 ? next_status::end
                 : fail(f, f.offset, "%s", "not a capture file (empty)");
    if (!readable)
      return next_status::wait;
    readable = false;  // one read per readiness, so a pipe never blocks us
    s = refill(f);
    if (s != next_status::frame)
      return s;
  }
}

const char* file_error(const void* self) {
  return static_cast<const capture_file*>(self)->error.data();
}

}  // namespace

bool open_capture_file(capture_file& f, const char* path) {
  const bool standard_input = std::strcmp(path, "-") == 0;
  f.fd = standard_input ? 0 : open(path, O_RDONLY | O_CLOEXEC);
  if (f.fd < 0)
    return false;
  // (Read once from start to end: the kernel may read ahead further and
  // drop what was read sooner.  A pipe says ESPIPE, which changes nothing.)
  (void)posix_fadvise(f.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  if (f.buffer == nullptr) {
    f.buffer = static_cast<std::uint8_t*>(std::aligned_alloc(kReadAlign, kBufferSize));
    f.owns_buffer = true;
  }
  if (f.buffer == nullptr) {
    errno = ENOMEM;
    return false;
  }
  return true;
}

void close_capture_file(capture_file& f) {
  if (f.owns_buffer)
    std::free(f.buffer);
  f.buffer = nullptr;
  if (f.fd > 0)
    (void)close(f.fd);
  f.fd = -1;
}

frame_source file_source(capture_file& f) {
  frame_source s;
  s.self = &f;
  s.next = next_file;
  s.wait_fd = f.fd;
  s.error = file_error;
  return s;
}
