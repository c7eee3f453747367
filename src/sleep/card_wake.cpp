// SPDX-License-Identifier: MIT
#include "sleep/card_wake.hpp"

#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sys/ioctl.h>

#include <cerrno>
#include <cstdio>

card_wake judge_card_wake(std::uint32_t supported, std::uint32_t enabled) {
  // Enabled counts even where the driver leaves it out of what it
  // says it supports: the card is set to wake, which is what matters.
  if ((enabled & WAKE_MAGIC) != 0)
    return card_wake::magic;
  return (supported & WAKE_MAGIC) != 0 ? card_wake::off : card_wake::unable;
}

card_wake_read read_card_wake(int fd, const char* name) {
  ethtool_wolinfo info{};
  info.cmd = ETHTOOL_GWOL;
  ifreq request{};
  (void)std::snprintf(request.ifr_name, sizeof request.ifr_name, "%s", name);
  request.ifr_data = reinterpret_cast<char*>(&info);
  card_wake_read r;
  if (ioctl(fd, SIOCETHTOOL, &request) != 0) {
    r.error = errno;
    return r;
  }
  r.supported = info.supported;
  r.enabled = info.wolopts;
  r.wake = judge_card_wake(info.supported, info.wolopts);
  return r;
}

std::array<char, 12> wake_modes_text(std::uint32_t modes) {
  // ethtool's letters, in its order.
  static constexpr struct {
    std::uint32_t bit;
    char letter;
  } kLetters[] = {{WAKE_PHY, 'p'},   {WAKE_UCAST, 'u'},      {WAKE_MCAST, 'm'}, {WAKE_BCAST, 'b'},
                  {WAKE_ARP, 'a'},   {WAKE_MAGIC, 'g'},      {WAKE_MAGICSECURE, 's'},
                  {WAKE_FILTER, 'f'}};
  std::array<char, 12> out{};
  std::size_t n = 0;
  for (const auto& l : kLetters)
    if ((modes & l.bit) != 0)
      out[n++] = l.letter;
  if (n == 0)
    out[n++] = 'd';
  return out;
}
