// SPDX-License-Identifier: MIT
// Reading capture files as tcpdump and Wireshark write them: classic
// pcap (either byte order, micro- or nanosecond timestamps) and pcapng
// (sections, interfaces with their own link types and resolutions,
// enhanced, simple and obsolete packet blocks; other blocks skipped).
// Read in large chunks into one buffer of fixed size; frames point into
// it.  Every length a file claims is checked against what is there.
#ifndef TAMBRISK_WOL_CAPTURE_FILE_HPP
#define TAMBRISK_WOL_CAPTURE_FILE_HPP

#include <array>
#include <cstddef>
#include <cstdint>

#include "listen/frame_source.hpp"
#include "lib/wake_payload.hpp"

// The largest record taken; the buffer holds two.  Capture tools cap a
// frame at 256 KiB, so only a damaged or hostile file comes near it.
inline constexpr std::size_t kMaxRecord = std::size_t{2} << 20;
inline constexpr std::size_t kCaptureBufferSize = 2 * kMaxRecord;

struct file_interface {
  link_type link = link_type::ethernet;
  bool link_known = true;
  std::uint32_t link_number = 0;
  std::uint32_t snap_length = 0;
  std::uint32_t fcs_length = 0;      // octets of frame check sequence ending each frame
  bool resolution_power_of_two = false;
  unsigned resolution_exponent = 6;  // 10^-6 s (or 2^-n) per tick
  std::int64_t offset_seconds = 0;
  std::array<char, 256> name{};
  std::size_t name_length = 0;
  bool named = false;                // by the file, not by its number
  mac_address mac{};
  bool has_mac = false;
};

struct capture_file {
  int fd = -1;
  std::uint8_t* buffer = nullptr;  // kCaptureBufferSize octets
  bool owns_buffer = false;
  std::size_t begin = 0, end = 0;  // the unread octets
  std::uint64_t offset = 0;        // file offset of buffer[begin]
  std::uint64_t skip = 0;          // octets of a skipped block still to come
  bool at_eof = false;
  enum class format : std::uint8_t { unknown, pcap, pcapng } kind = format::unknown;
  bool swapped = false;            // file's byte order differs from ours
  // A pcap file has one interface; a pcapng section as many as it
  // declares.  The table keeps the first ones; frames of interfaces
  // beyond it are skipped, as are frames of a link type not read here
  // (another interface of the same file may well be Ethernet).
  std::array<file_interface, 256> interfaces{};
  std::size_t interface_count = 0;   // described in this section, kept or not
  std::uint64_t skipped_frames = 0;  // of unreadable link types or beyond the table
  std::uint32_t skipped_link = 0;    // the first unreadable link type met, or 0
  bool skipped_beyond_table = false;
  std::array<char, 24> index_name{};  // a cooked v2 frame's interface
  std::array<char, 160> error{};
};

// Opens `path` ("-": standard input) and allocates the buffer, unless
// the caller has set one.  Returns false with errno set when either fails.
bool open_capture_file(capture_file& file, const char* path);
void close_capture_file(capture_file& file);

frame_source file_source(capture_file& file);

#endif  // TAMBRISK_WOL_CAPTURE_FILE_HPP
