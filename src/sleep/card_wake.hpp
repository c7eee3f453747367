// SPDX-License-Identifier: MIT
// Whether a card will wake the machine on a magic packet, as its driver
// says through ETHTOOL_GWOL (ethtool's own question), and the words for
// each answer.
#ifndef TAMBRISK_WOL_SLEEP_CARD_WAKE_HPP
#define TAMBRISK_WOL_SLEEP_CARD_WAKE_HPP

#include <array>
#include <cstdint>

// magic: it will; off: it could, once set (ethtool -s IF wol g); unable:
// its driver offers no magic-packet wake; cannot_say: the driver answers
// nothing (a veth, many virtual machines' cards).
enum class card_wake { magic, off, unable, cannot_say };

struct card_wake_read {
  card_wake wake = card_wake::cannot_say;
  std::uint32_t supported = 0;  // the driver's WAKE_* bits
  std::uint32_t enabled = 0;
  int error = 0;  // cannot_say: the ioctl's errno (EOPNOTSUPP for a veth)
};

// The verdict on what the driver answered (pure).
card_wake judge_card_wake(std::uint32_t supported, std::uint32_t enabled);

// Asks the driver of the card named `name` through socket `fd`.
card_wake_read read_card_wake(int fd, const char* name);

// The modes as ethtool writes them ("pumbg", "d" for none).
std::array<char, 12> wake_modes_text(std::uint32_t modes);

#endif  // TAMBRISK_WOL_SLEEP_CARD_WAKE_HPP
