// SPDX-License-Identifier: MIT
// Times as the toolkit prints them: UTC, ISO 8601, microseconds.
#ifndef TAMBRISK_WOL_ISO_TIME_HPP
#define TAMBRISK_WOL_ISO_TIME_HPP

#include <cstddef>
#include <cstdint>
#include <span>

// "2026-12-16T18:00:00.123456Z"; returns its length.
std::size_t format_time(std::span<char> out, std::int64_t seconds, std::uint32_t nanoseconds);

#endif  // TAMBRISK_WOL_ISO_TIME_HPP
