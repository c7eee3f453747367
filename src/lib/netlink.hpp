// SPDX-License-Identifier: MIT
// Routing netlink's messages and attributes walked, every length
// checked against what the kernel wrote before it is read.
#ifndef TAMBRISK_WOL_NETLINK_HPP
#define TAMBRISK_WOL_NETLINK_HPP

#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

// Calls `each(header, body)` for every message in `messages`, stopping
// at the first whose length does not fit.
template <typename Each>
void for_messages(std::span<const std::uint8_t> messages, Each each) {
  std::size_t at = 0;
  while (messages.size() - at >= sizeof(nlmsghdr)) {
    nlmsghdr header{};
    std::memcpy(&header, messages.data() + at, sizeof header);
    if (header.nlmsg_len < sizeof header || header.nlmsg_len > messages.size() - at)
      return;
    each(header, messages.subspan(at + NLMSG_HDRLEN, header.nlmsg_len - NLMSG_HDRLEN));
    // The last message's padding may be missing: nothing follows it.
    if (NLMSG_ALIGN(header.nlmsg_len) >= messages.size() - at)
      return;
    at += NLMSG_ALIGN(header.nlmsg_len);
  }
}

// Calls `each(type, value)` for every attribute in `attrs`, stopping at
// the first whose length does not fit.
template <typename Each>
void for_attributes(std::span<const std::uint8_t> attrs, Each each) {
  std::size_t at = 0;
  while (attrs.size() - at >= sizeof(rtattr)) {
    std::uint16_t length = 0;
    std::uint16_t type = 0;
    std::memcpy(&length, attrs.data() + at, 2);
    std::memcpy(&type, attrs.data() + at + 2, 2);
    if (length < sizeof(rtattr) || length > attrs.size() - at)
      return;
    each(static_cast<std::uint16_t>(type & NLA_TYPE_MASK),
         attrs.subspan(at + sizeof(rtattr), length - sizeof(rtattr)));
    const std::size_t step = (static_cast<std::size_t>(length) + RTA_ALIGNTO - 1) & ~std::size_t{RTA_ALIGNTO - 1};
    if (step >= attrs.size() - at)
      return;
    at += step;
  }
}

#endif  // TAMBRISK_WOL_NETLINK_HPP
