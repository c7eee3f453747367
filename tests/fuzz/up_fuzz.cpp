// SPDX-License-Identifier: MIT
// libFuzzer target: any octets as a frame the waker's link probe hears
// on a machine's segment (a forger's, a storm's): the decoder stays
// within what it was given (the sanitizers watch), and only a frame
// from the machine's own card is ever a sign of it.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "up/link_probe.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  link_segment segment;
  segment.own_mac = {0x02, 0, 0, 0, 0, 0x01};
  (void)inet_pton(AF_INET, "192.0.2.1", &segment.own);
  link_frame f;
  if (!decode_link_frame({data, size}, segment, f))
    return 0;
  if (size < 14)
    std::abort();  // nothing shorter than an Ethernet header is read
  up_target four;
  four.mac = {0x02, 0, 0, 0, 0, 0x09};
  (void)inet_pton(AF_INET, "192.0.2.9", &four.address);
  up_target six = four;
  six.family = AF_INET6;
  (void)inet_pton(AF_INET6, "2001:db8::9", &six.address6);
  for (const up_target* t : {&four, &six}) {
    const char* sign = link_sign(f, *t);
    if (sign != nullptr && std::memcmp(data + 6, t->mac.data(), 6) != 0)
      std::abort();  // another card's frame taken for the machine
    if (sign != nullptr && std::strcmp(sign, "nd") == 0 && (t->family != AF_INET6 || size < 14 + 40 + 24))
      std::abort();  // an advertisement read from less than its whole header
  }
  return 0;
}
