// SPDX-License-Identifier: MIT
#include "relay/standin/setup.hpp"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/neighbour.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>
#include <strings.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "lib/interfaces.hpp"
#include "lib/ip_text.hpp"
#include "lib/netlink.hpp"
#include "lib/read_file.hpp"
#include "lib/text_escape.hpp"
#include "lib/text_writer.hpp"
#include "relay/forward/decide.hpp"
#include "relay/policy/policy_load.hpp"

namespace {

// Why the relay cannot answer for `address` on `interface`, or null.
const char* unusable(const ifaddrs* all, const std::array<std::uint8_t, 4>& address, const char* interface) {
  in_addr a{};
  std::memcpy(&a.s_addr, address.data(), 4);
  for (const ifaddrs* i = all; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET)
      continue;
    const in_addr own = reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr;
    if (own.s_addr == a.s_addr)
      return "is this host's own address: this host answers for it already";
    if (i->ifa_netmask == nullptr || std::strcmp(i->ifa_name, interface) != 0)
      continue;
    const in_addr mask = reinterpret_cast<const sockaddr_in*>(i->ifa_netmask)->sin_addr;
    if (ntohl(mask.s_addr) >= 0xFFFFFFFEU || (a.s_addr & mask.s_addr) != (own.s_addr & mask.s_addr))
      continue;
    if ((a.s_addr & ~mask.s_addr) == 0)
      return "is its network's own address on that interface, not a host's";
    if ((a.s_addr & ~mask.s_addr) == ~mask.s_addr)
      return "is its network's broadcast address on that interface, not a host's";
  }
  return nullptr;
}

// Whether the kernel holds a permanent neighbour entry for `t`'s
// address on its interface, with its own hardware address.
bool has_neighbour_entry(const relay_target& t, std::span<char> table) {
  const long n = read_whole_file("/proc/net/arp", table);
  if (n < 0)
    return false;
  std::array<char, 16> address{};
  (void)inet_ntop(AF_INET, t.standin.address.data(), address.data(), address.size());
  const mac_chars mac = format_mac(t.mac);
  // IP address, HW type, Flags, HW address, Mask, Device: a line each.
  std::string_view rest{table.data(), static_cast<std::size_t>(n)};
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    std::array<char, 256> line{};
    (void)c_text(rest.substr(0, std::min(end, line.size() - 1)), line);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    std::array<char, 64> ip{}, type{}, flags{}, hw{}, mask{}, device{};
    if (std::sscanf(line.data(), "%63s %63s %63s %63s %63s %63s", ip.data(), type.data(), flags.data(), hw.data(),
                    mask.data(), device.data()) != 6)
      continue;
    const unsigned long f = std::strtoul(flags.data(), nullptr, 16);
    if (std::strcmp(ip.data(), address.data()) == 0 && std::strcmp(device.data(), t.interface.data()) == 0 &&
        strcasecmp(hw.data(), mac.data()) == 0 && (f & 0x4UL) != 0)  // ATF_PERM
      return true;
  }
  return false;
}

// Whether the kernel holds a permanent IPv6 neighbour entry for
// `address` on the interface with index `index`, with hardware address
// `mac`: asked of routing netlink (IPv6 has no file of them).  True
// where it cannot be asked (no warning on a guess).
bool has_neighbour_entry6(int index, const std::uint8_t* address, const mac_address& mac) {
  const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0)
    return true;
  struct {
    nlmsghdr header;
    ndmsg body;
  } ask{};
  ask.header.nlmsg_len = sizeof ask;
  ask.header.nlmsg_type = RTM_GETNEIGH;
  ask.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  ask.header.nlmsg_seq = 1;
  ask.body.ndm_family = AF_INET6;
  bool found = false;
  bool asked = send(fd, &ask, sizeof ask, 0) == static_cast<ssize_t>(sizeof ask);
  alignas(nlmsghdr) std::array<std::uint8_t, 1 << 15> answer{};
  for (bool done = !asked; !done;) {
    const ssize_t n = recv(fd, answer.data(), answer.size(), 0);
    if (n <= 0) {
      asked = false;
      break;
    }
    const std::span<const std::uint8_t> got{answer.data(), static_cast<std::size_t>(n)};
    for_messages(got, [&](const nlmsghdr& h, std::span<const std::uint8_t> body) {
      if (h.nlmsg_type == NLMSG_DONE || h.nlmsg_type == NLMSG_ERROR) {
        done = true;
        asked = asked && h.nlmsg_type == NLMSG_DONE;
      }
      if (done || h.nlmsg_type != RTM_NEWNEIGH || body.size() < sizeof(ndmsg))
        return;
      ndmsg m{};
      std::memcpy(&m, body.data(), sizeof m);
      bool same_address = false;
      bool same_card = false;
      const std::span<const std::uint8_t> attributes = body.subspan(NLMSG_ALIGN(sizeof(ndmsg)));
      for_attributes(attributes, [&](std::uint16_t type, std::span<const std::uint8_t> v) {
        if (type == NDA_DST && v.size() == 16)
          same_address = std::memcmp(v.data(), address, 16) == 0;
        if (type == NDA_LLADDR && v.size() == 6)
          same_card = std::memcmp(v.data(), mac.data(), 6) == 0;
      });
      found = found || (same_address && same_card && m.ndm_ifindex == index && (m.ndm_state & NUD_PERMANENT) != 0);
    });
  }
  (void)close(fd);
  return found || !asked;
}

// A setting of `interface` for IP `version` "ipv4" or "ipv6"
// (net.VERSION.conf.IF.KEY) as a digit; -1 where it cannot be read.
int ip_setting(const char* version, const char* interface, const char* key) {
  std::array<char, 128> path{};
  (void)std::snprintf(path.data(), path.size(), "/proc/sys/net/%s/conf/%s/%s", version, interface, key);
  std::array<char, 8> value{};
  return read_whole_file(path.data(), value) > 0 && value[0] >= '0' && value[0] <= '9' ? value[0] - '0' : -1;
}

bool forwards6(const char* interface) {
  return ip_setting("ipv6", interface, "forwarding") == 1;
}

// A routed client over IPv6 needs the same entry as over IPv4, one for
// each address it may be reached at (those written: learnt ones come
// and go).
void warn_missing_entries6(const relay_target& t, const char* config, void (*warn)(void* context, const char* text),
                           void* context) {
  const int index = interface_index(t.interface.data());
  for (std::size_t k = 0; k < t.standin.address6_count; ++k) {
    const std::array<std::uint8_t, 16>& address = t.standin.address6[k];
    if (index == 0 || has_neighbour_entry6(index, address.data(), t.mac))
      continue;
    std::array<char, INET6_ADDRSTRLEN> text{};
    (void)ip_text(address, text);
    std::array<char, 200> command{};
    neighbour_command(t, address, command);
    std::array<char, 600> cause{};
    (void)std::snprintf(cause.data(), cause.size(),
                        "warning: this host forwards IPv6: a routed client's connection to %s gets \"No route to "
                        "host\" while it sleeps, unless the host holds its neighbour entry: %s",
                        text.data(), command.data());
    std::array<char, 1400> line{};
    say_at(line, config, t.line, cause.data());
    warn(context, line.data());
  }
}

bool forwards(const char* interface) {
  return ip_setting("ipv4", interface, "forwarding") == 1;
}

// The reverse-path filter that holds on `interface`: the larger of its
// own and `all`'s (0 off, 1 strict, 2 loose), as the kernel takes it.
int reverse_path_filter(const char* interface) {
  return std::max(ip_setting("ipv4", "all", "rp_filter"), ip_setting("ipv4", interface, "rp_filter"));
}

// An interface other than `except` that forwards IPv4 with its
// reverse-path filter loose or off, and what that filter is; or null.
const char* loosely_filtered(const ifaddrs* all, const char* except, int& filter) {
  for (const ifaddrs* i = all; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET || std::strcmp(i->ifa_name, except) == 0 ||
        (i->ifa_flags & IFF_LOOPBACK) != 0 || !forwards(i->ifa_name))
      continue;
    filter = reverse_path_filter(i->ifa_name);
    if (filter == 0 || filter == 2)
      return i->ifa_name;
  }
  return nullptr;
}

// A routed client's SYN is judged on the interface it came in on, so a
// rule with `on IF` holds whatever sources are written; a rule without
// one takes its sources' word, which a host beyond an interface whose
// reverse-path filter is loose or off can write as it likes (a host
// beyond the WAN, writing a LAN address).  Said once a target.
void warn_unbound_rules(const ifaddrs* all, const relay_policy& policy, const relay_target& t, const char* config,
                        void (*warn)(void* context, const char* text), void* context) {
  int filter = -1;
  const char* loose = loosely_filtered(all, t.interface.data(), filter);
  if (loose == nullptr)
    return;
  for (const network& n : wake_networks(policy, t)) {
    if (n.any || !n.v4 || n.on[0] != '\0')
      continue;
    std::array<char, 16> net{};
    (void)inet_ntop(AF_INET, n.address.data() + 12, net.data(), net.size());
    std::array<char, 4 * 16 + 1> name{};
    (void)escape_text(loose, name);
    std::array<char, 640> cause{};
    (void)std::snprintf(cause.data(), cause.size(),
                        "warning: %s/%u names no interface, and %s forwards with its reverse-path filter %s "
                        "(rp_filter %d): a host beyond it may write any source there, and a routed SYN from one in "
                        "%s/%u wakes the target; add on IF to the rule (judged where the SYN came in), or "
                        "sysctl -w net.ipv4.conf.%s.rp_filter=1",
                        net.data(), n.prefix - 96, name.data(), filter == 0 ? "off" : "loose", filter, net.data(),
                        n.prefix - 96, name.data());
    std::array<char, 1400> text{};
    say_at(text, config, t.line, cause.data());
    warn(context, text.data());
    return;
  }
}

}  // namespace

void neighbour_command(const relay_target& t, const std::array<std::uint8_t, 16>& address, std::span<char> out) {
  std::array<char, INET6_ADDRSTRLEN> text{};
  (void)ip_text(address, text);
  std::array<char, 4 * 16 + 1> name{};
  (void)escape_text(t.interface.data(), name);
  (void)std::snprintf(out.data(), out.size(),
                      "ip %sneigh replace %s lladdr %s dev %s nud permanent", is_mapped_v4(address) ? "" : "-6 ",
                      text.data(), format_mac(t.mac).data(), name.data());
}

bool check_standin_setup(const relay_policy& policy, const char* config,
                         void (*warn)(void* context, const char* text), void* context, std::span<char> why) {
  ifaddrs* all = nullptr;
  if (getifaddrs(&all) != 0)
    return true;  // nothing known to check against: the kernel's word at the first frame
  std::array<char, 1 << 16> table{};
  bool ok = true;
  for (std::size_t i = 0; i < policy.target_count && ok; ++i) {
    const relay_target& t = policy.targets[i];
    if (!t.standin.on)
      continue;
    std::array<char, 16> address{};
    (void)inet_ntop(AF_INET, t.standin.address.data(), address.data(), address.size());
    std::array<char, 512> cause{};
    if (const char* reason = unusable(all, t.standin.address, t.interface.data()); reason != nullptr) {
      (void)std::snprintf(cause.data(), cause.size(), "stand-in %s %s", address.data(), reason);
      say_at(why, config, t.line, cause.data());
      ok = false;
      break;
    }
    const bool routes = forwards(t.interface.data());
    if (routes && !has_neighbour_entry(t, table)) {
      std::array<char, 200> command{};
      neighbour_command(t, mapped_v4(t.standin.address), command);
      (void)std::snprintf(cause.data(), cause.size(),
                          "warning: this host forwards IPv4: a routed client's connection to %s gets \"No route "
                          "to host\" while it sleeps, unless the host holds its neighbour entry: %s",
                          address.data(), command.data());
      std::array<char, 1400> text{};
      say_at(text, config, t.line, cause.data());
      warn(context, text.data());
    }
    if (routes)
      warn_unbound_rules(all, policy, t, config, warn, context);
    if (t.standin.address6_count != 0 && forwards6(t.interface.data()))
      warn_missing_entries6(t, config, warn, context);
  }
  freeifaddrs(all);
  return ok;
}
