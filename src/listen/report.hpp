// SPDX-License-Identifier: MIT
// One line per wake-up, as text for people or as a JSON object for
// scripts.  Whatever came from outside (interface names) is escaped, so
// no octet of it reaches a terminal or a parser raw.
#ifndef TAMBRISK_WOL_REPORT_HPP
#define TAMBRISK_WOL_REPORT_HPP

#include <cstddef>
#include <cstdint>
#include <span>

#include "listen/frame_decode.hpp"
#include "listen/frame_source.hpp"

enum class report_format { text, json };

// Enough for any line: interface names are cut at kMaxNameOctets.
inline constexpr std::size_t kReportLineSize = 8192;
inline constexpr std::size_t kMaxNameOctets = 1024;

// Writes the line for `e`, seen in `f`, newline included, into `line`;
// returns its length.
std::size_t format_report(std::span<char, kReportLineSize> line, const wake_event& e,
                          const frame& f, report_format format);

#endif  // TAMBRISK_WOL_REPORT_HPP
