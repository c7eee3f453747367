// SPDX-License-Identifier: MIT
#include "relay/register/table.hpp"

#include <cstring>

// Keeps registrations in a fixed array searched from front to back, with at most one entry for
// each owner, since keep_registration looks for the owner before it takes a free slot. Ended and
// expired entries are reset to their defaults and their slots used again, so a pointer from the
// lookups stands for the same registration only until the table next changes.
const registration* find_registration(const registration_table& t, const mac_address& owner) {
  for (std::size_t i = 0; i < t.capacity; ++i)
    if (t.entries[i].used && t.entries[i].owner == owner)
      return &t.entries[i];
  return nullptr;
}

const registration* holder_of(const registration_table& t, const std::uint8_t* address, std::size_t length) {
  for (std::size_t i = 0; i < t.capacity; ++i) {
    const registration& r = t.entries[i];
    if (!r.used)
      continue;
    if (length == 4 && std::memcmp(r.v4.data(), address, 4) == 0)
      return &r;
    // The length is tested in the loop's condition, so a length other than 4 or 16 matches
    // nothing.
    for (std::size_t k = 0; length == 16 && k < r.v6_count; ++k)
      if (std::memcmp(r.v6[k].data(), address, 16) == 0)
        return &r;
  }
  return nullptr;
}

bool keep_registration(registration_table& t, const registration& r) {
  registration* free = nullptr;
  // The search goes on past a free slot: the owner's entry may lie behind it, and stopping early
  // would leave two.
  for (std::size_t i = 0; i < t.capacity; ++i) {
    registration& e = t.entries[i];
    if (e.used && e.owner == r.owner) {
      e = r;
      e.used = true;
      ++t.changes;
      return true;
    }
    if (!e.used && free == nullptr)
      free = &e;
  }
  if (free == nullptr)
    return false;
  *free = r;
  // Set after the copy, since `r` may come with `used` false.
  free->used = true;
  ++t.changes;
  return true;
}

bool end_registration(registration_table& t, const mac_address& owner) {
  for (std::size_t i = 0; i < t.capacity; ++i)
    if (t.entries[i].used && t.entries[i].owner == owner) {
      t.entries[i] = registration{};
      ++t.changes;
      return true;
    }
  return false;
}

std::size_t expire_registrations(registration_table& t, std::int64_t now_ms, registration* ended, std::size_t room) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < t.capacity; ++i) {
    registration& e = t.entries[i];
    if (!e.used || now_ms < e.ends_ms)
      continue;
    // The count goes on past `room`: three ended with room for two gives two copies and returns 3.
    if (n < room)
      ended[n] = e;
    ++n;
    e = registration{};
    ++t.changes;
  }
  return n;
}

std::int64_t next_lease_end(const registration_table& t) {
  std::int64_t next = INT64_MAX;
  for (std::size_t i = 0; i < t.capacity; ++i)
    if (t.entries[i].used && t.entries[i].ends_ms < next)
      next = t.entries[i].ends_ms;
  return next;
}
