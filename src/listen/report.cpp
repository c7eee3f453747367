// SPDX-License-Identifier: MIT
#include "listen/report.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "lib/iso_time.hpp"
#include "lib/text_escape.hpp"
#include "lib/text_writer.hpp"

namespace {

// Appends until the line is full, then drops the rest (a full line
// still ends in a newline, see format_report).
using writer = text_writer;

constexpr char kHex[] = "0123456789abcdef";

void put_hex_octets(writer& w, const std::uint8_t* octets, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0)
      w.put(':');
    w.put(kHex[octets[i] >> 4]);
    w.put(kHex[octets[i] & 0x0F]);
  }
}

// Names from outside, escaped (see text_escape.hpp), cut at
// kMaxNameOctets.
void put_text_escaped(writer& w, std::string_view raw) {
  std::array<char, kMaxNameOctets * 4 + 1> escaped{};
  w.put(escaped.data(), escape_text(raw.substr(0, kMaxNameOctets), escaped));
}

void put_json_escaped(writer& w, std::string_view raw) {
  std::array<char, kMaxNameOctets * 6 + 1> escaped{};
  w.put('"');
  w.put(escaped.data(), escape_json(raw.substr(0, kMaxNameOctets), escaped));
  w.put('"');
}

// "?" where the frame does not say; the port only for UDP.
void put_endpoint(writer& w, const endpoint& e) {
  char address[INET6_ADDRSTRLEN] = "?";
  switch (e.type) {
    case endpoint::kind::none:
      w.put('?');
      return;
    case endpoint::kind::mac:
      put_hex_octets(w, e.address.data(), 6);
      return;
    case endpoint::kind::ipv4:
      (void)inet_ntop(AF_INET, e.address.data(), address, sizeof address);
      w.put(address);
      break;
    case endpoint::kind::ipv6:
      (void)inet_ntop(AF_INET6, e.address.data(), address, sizeof address);
      if (e.port >= 0)
        w.put('[');
      w.put(address);
      if (e.port >= 0)
        w.put(']');
      break;
  }
  if (e.port >= 0)
    w.print(":%d", e.port);
}

const char* carrier_name(carrier c) {
  switch (c) {
    case carrier::udp4:
      return "udp4";
    case carrier::udp6:
      return "udp6";
    case carrier::ethernet:
      return "ethernet";
    case carrier::other:
      break;
  }
  return "other";
}

bool this_interface(const wake_event& e, const frame& f) {
  return f.interface_mac != nullptr && *f.interface_mac == e.target;
}

}  // namespace

std::size_t format_report(std::span<char, kReportLineSize> line, const wake_event& e,
                          const frame& f, report_format format) {
  // One octet is kept for the newline, whatever comes before it.
  writer w{line.data(), line.data() + line.size() - 1};
  // A capture that does not say when (a simple packet block) shows "?"
  // for the time, null in JSON.
  char time[64] = "?";
  if (f.has_time)
    (void)format_time(time, f.seconds, f.nanoseconds);
  const std::string_view interface = f.interface;

  if (format == report_format::text) {
    w.put(time);
    w.put(' ');
    if (interface.empty())
      w.put('?');
    put_text_escaped(w, interface);
    w.put(' ');
    put_hex_octets(w, e.target.data(), 6);
    w.put(' ');
    w.put(carrier_name(e.via));
    w.put(' ');
    put_endpoint(w, e.from);
    w.put(" -> ");
    put_endpoint(w, e.to);
    if (e.vlan >= 0)
      w.print(" vlan %d", e.vlan);
    if (e.password_length > 0) {
      w.put(" password ");
      put_hex_octets(w, e.password.data(), e.password_length);
    }
    if (this_interface(e, f))
      w.put(" this-interface");
  } else {
    if (f.has_time) {
      w.put("{\"time\":\"");
      w.put(time);
      w.put("\",\"interface\":");
    } else {
      w.put("{\"time\":null,\"interface\":");
    }
    put_json_escaped(w, interface);
    w.put(",\"mac\":\"");
    put_hex_octets(w, e.target.data(), 6);
    w.put("\",\"carrier\":\"");
    w.put(carrier_name(e.via));
    w.put('"');
    if (e.vlan >= 0)
      w.print(",\"vlan\":%d", e.vlan);
    for (const auto& [key, end] : {std::pair{"from", &e.from}, std::pair{"to", &e.to}}) {
      w.print(",\"%s\":", key);
      if (end->type == endpoint::kind::none) {
        w.put("null");
      } else {
        w.put('"');
        put_endpoint(w, *end);
        w.put('"');
      }
    }
    if (e.password_length > 0) {
      w.put(",\"password\":\"");
      put_hex_octets(w, e.password.data(), e.password_length);
      w.put('"');
    }
    w.put(",\"this_interface\":");
    w.put(this_interface(e, f) ? "true" : "false");
    w.put('}');
  }
  *w.at++ = '\n';
  return static_cast<std::size_t>(w.at - line.data());
}
