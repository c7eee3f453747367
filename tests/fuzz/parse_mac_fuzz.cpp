// SPDX-License-Identifier: MIT
// libFuzzer target: parse_mac on any text, held against a reading of
// the address grammar that shares no code with it, and the layout of
// the packet built from whatever it accepts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "lib/wake_payload.hpp"

namespace {

// The decision lies in the first 18 characters: six groups of two hex
// digits with a separator between groups, then the end of the text or
// one more separator, after which nothing counts.
bool grammar_accepts(const std::string& text) {
  static const std::regex address("^(?:[0-9A-Fa-f]{2}[:-]){5}[0-9A-Fa-f]{2}[:-]?$");
  return std::regex_match(text.substr(0, 18), address);
}

// Group k is the two characters at 3k.
mac_address grammar_octets(const std::string& text) {
  mac_address mac{};
  for (std::size_t k = 0; k < mac.size(); ++k)
    mac[k] = static_cast<std::uint8_t>(std::strtoul(text.substr(3 * k, 2).c_str(), nullptr, 16));
  return mac;
}

void check_packet(const mac_address& mac) {
  const magic_packet packet = build_magic_packet(mac);
  for (std::size_t i = 0; i < 6; ++i)
    if (packet[i] != 0xFF)
      std::abort();
  for (std::size_t k = 0; k < 16; ++k)
    if (std::memcmp(&packet[6 + 6 * k], mac.data(), mac.size()) != 0)
      std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The text ends at the first NUL, as an argument would; the buffer is
  // exactly as long as it must be, so any read beyond it is caught.
  std::vector<char> buffer(data, data + size);
  buffer.push_back('\0');
  const std::string text(buffer.data());

  const std::optional<mac_address> mac = parse_mac(buffer.data());
  if (mac.has_value() != grammar_accepts(text))
    std::abort();
  if (!mac)
    return 0;
  if (*mac != grammar_octets(text))
    std::abort();
  check_packet(*mac);

  // With a separator after the sixth group, what follows is never read:
  // not even the terminating NUL of a text cut right after it.
  if (text.size() > 17) {
    std::vector<char> cut(text.begin(), text.begin() + 18);
    if (parse_mac(cut.data()) != mac)
      std::abort();
  }
  return 0;
}
