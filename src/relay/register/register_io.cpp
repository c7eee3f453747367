// SPDX-License-Identifier: MIT
#include "relay/register/register_io.hpp"

#include <arpa/inet.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "lib/text_writer.hpp"
#include "relay/relay_log.hpp"
#include "relay/serve.hpp"
#include "relay/standin/state.hpp"

namespace {

// Opens a UDP socket for each interface that takes registrations, reads updates there, and turns
// those accepted into targets the relay stands in for. open_register_sockets must run first;
// take_updates then passes unicast datagrams to take_one, which looks up the sender's card, has
// judge_update decide, changes the table and sends the answer. A change to the table, by an update
// or by expire_leases, is followed by project_registrations, which rebuilds the registered targets
// and their slots. Message, decoded update, candidate and answer are single buffers in
// register_state, so one update is finished before the next is read.
bool say(std::span<char> why, const char* what, const char* interface) {
  (void)std::snprintf(why.data(), why.size(), "registrations on %s: %s: %s", interface, what, std::strerror(errno));
  return false;
}

// Returns the bound socket, or -1 with the reason in `why` and the descriptor closed. The options
// are a chain, so the first failure stops the rest, and say reads errno before close can overwrite
// it.
int open_on(const char* interface, std::span<char> why) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return say(why, "socket", interface), -1;
  const int one = 1;
  // The address stays zero, any local address: SO_BINDTODEVICE narrows the socket to the
  // interface, and IP_PKTINFO later tells which address a datagram was sent to.
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(kRegisterPort);
  // Shared with a multicast DNS responder on this host (which binds the
  // port with SO_REUSEADDR too): a socket bound to the interface is the
  // closer match for datagrams to this host's own address there, so the
  // updates come here; the group's datagrams still reach the responder.
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
      setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, interface, static_cast<socklen_t>(std::strlen(interface))) != 0 ||
      setsockopt(fd, IPPROTO_IP, IP_RECVTTL, &one, sizeof one) != 0 ||
      setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &one, sizeof one) != 0 ||
      bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0) {
    (void)say(why, "port 5353", interface);
    (void)close(fd);
    return -1;
  }
  return fd;
}

// The kernel's neighbour entry for `address` on `index`: the card the
// source's own ARP request for this host gave (a host that sends to
// this one asked for its card first).
bool neighbour_card(register_state& r, int index, const std::uint8_t* address, mac_address& card) {
  // One netlink message laid out in place: 16 octets of nlmsghdr, 12 of ndmsg, 4 of rtattr and 4
  // of address, 36 with no padding, so sizeof serves as the message's length.
  struct {
    nlmsghdr h;
    ndmsg n;
    rtattr a;
    std::array<std::uint8_t, 4> dst;
  } request{};
  request.h.nlmsg_len = sizeof request;
  request.h.nlmsg_type = RTM_GETNEIGH;
  request.h.nlmsg_flags = NLM_F_REQUEST;
  // A new number for each question lets the loop below tell this answer from one that came after
  // an earlier question had timed out.
  request.h.nlmsg_seq = ++r.neighbour_seq;
  request.n.ndm_family = AF_INET;
  request.n.ndm_ifindex = index;
  request.a.rta_type = NDA_DST;
  request.a.rta_len = RTA_LENGTH(4);
  std::memcpy(request.dst.data(), address, 4);
  if (sendto(r.neighbours, &request, sizeof request, 0, nullptr, 0) != static_cast<ssize_t>(sizeof request))
    return false;
  alignas(nlmsghdr) std::array<std::uint8_t, 1024> reply{};
  // Four reads at most, each bounded by the socket's 100 ms receive timeout, so leftover answers
  // cannot hold the relay here for long. A timeout gives got = -1, and the card counts as not
  // known.
  for (int tries = 0; tries < 4; ++tries) {
    iovec io{reply.data(), reply.size()};
    msghdr m{};
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    const ssize_t got = recvmsg(r.neighbours, &m, 0);
    if (got < static_cast<ssize_t>(sizeof(nlmsghdr)))
      return false;
    nlmsghdr h{};
    std::memcpy(&h, reply.data(), sizeof h);
    if (h.nlmsg_seq != r.neighbour_seq)
      continue;  // (a late answer to an earlier question)
    // An address the kernel has no entry for comes back as NLMSG_ERROR and ends here too. The
    // lengths are checked before ndmsg is read.
    if (h.nlmsg_type != RTM_NEWNEIGH || h.nlmsg_len > static_cast<std::uint32_t>(got) ||
        h.nlmsg_len < NLMSG_LENGTH(sizeof(ndmsg)))
      return false;
    ndmsg n{};
    std::memcpy(&n, reply.data() + NLMSG_HDRLEN, sizeof n);
    // The states left out, such as NUD_INCOMPLETE and NUD_FAILED, are those in which the kernel
    // has no usable card for the address.
    if ((n.ndm_state & (NUD_PERMANENT | NUD_NOARP | NUD_REACHABLE | NUD_PROBE | NUD_STALE | NUD_DELAY)) == 0)
      return false;
    std::size_t at = NLMSG_HDRLEN + NLMSG_ALIGN(sizeof(ndmsg));
    while (at + sizeof(rtattr) <= h.nlmsg_len) {
      rtattr a{};
      std::memcpy(&a, reply.data() + at, sizeof a);
      // A length of 0 would leave `at` standing still and the loop without an end; one past the
      // message would read beyond it.
      if (a.rta_len < sizeof(rtattr) || at + a.rta_len > h.nlmsg_len)
        return false;
      // RTA_LENGTH(6) is 10: the 4 octets of the header and the 6 of the card, which start at
      // RTA_LENGTH(0) = 4.
      if (a.rta_type == NDA_LLADDR && a.rta_len == RTA_LENGTH(6)) {
        std::memcpy(card.data(), reply.data() + at + RTA_LENGTH(0), 6);
        return true;
      }
      // Attributes start on multiples of 4, so one of length 10 moves `at` by 12.
      at += RTA_ALIGN(a.rta_len);
    }
    return false;
  }
  return false;
}

// The answer: the response, signed where the update's signature was
// this key's (or a BADTIME's, with this host's time); unsigned with the
// TSIG error where it was another key's or no signature of this key.
std::size_t build_answer(register_state& r, std::span<const std::uint8_t> message, const register_judged& j,
                         std::uint64_t wall_now) {
  const dns_update& u = r.update;
  // The identifier is the first two octets, 0x12 0x34 giving 0x1234, so the caller must have
  // turned away a message shorter than that.
  const std::uint16_t id = static_cast<std::uint16_t>(message[0] << 8 | message[1]);
  update_lease granted;
  if (j.fault == register_fault::taken || j.fault == register_fault::ended) {
    granted.present = true;
    granted.lease = j.fault == register_fault::taken ? r.candidate.lease : 0;
  }
  const bool decoded = j.decoded == update_outcome::ok;
  // The zone goes back only where decoding succeeded; the test below likewise keeps u.tsig from
  // being read after a failed decode.
  std::size_t n = build_update_response(r.answer, id, register_rcode(j.fault), decoded ? &u.zone : nullptr, granted);
  if (n == 0 || !decoded || !u.tsig.present)
    return n;
  const std::span<const std::uint8_t> request_mac{u.tsig.mac.data(), u.tsig.mac_length};
  tsig_mac mac{};
  // Chosen by the signature and not by the fault, so an update refused on policy after its
  // signature passed still gets a signed refusal.
  switch (j.signature) {
    case tsig_outcome::ok:
      return sign_tsig(r.answer, n, r.key, wall_now, kTsigFudge, request_mac, mac);
    case tsig_outcome::bad_time: {
      std::array<std::uint8_t, 6> now{};
      // Six octets, highest first: k = 0 shifts by 40 and k = 5 by 0, so 1700000000 (0x6553F100)
      // becomes 00 00 65 53 F1 00.
      for (std::size_t k = 0; k < 6; ++k)
        now[k] = static_cast<std::uint8_t>(wall_now >> (8 * (5 - k)));
      return sign_tsig(r.answer, n, r.key, wall_now, kTsigFudge, request_mac, mac, kTsigBadTime, now);
    }
    case tsig_outcome::bad_key:
      return build_tsig_unsigned(r.answer, n, u.tsig, kTsigBadKey);
    case tsig_outcome::bad_sig:
      return build_tsig_unsigned(r.answer, n, u.tsig, kTsigBadSig);
    case tsig_outcome::unsigned_message:
      break;
  }
  return n;
}

void put_names(text_writer& w, const registration& e) {
  for (std::size_t k = 0; k < e.name_count; ++k)
    w.print(k == 0 ? "%s" : ",%s", e.names[k].name.data());
}

void log_taken(relay_state& s, const registration& e, bool renewed) {
  std::array<char, 1400> text{};
  // The array starts zeroed and the writer's end is one short of it, which leaves the last octet
  // as a terminator.
  text_writer w{text.data(), text.data() + text.size() - 1};
  const mac_chars card = format_mac(e.owner);
  w.print("%s %s (sequence %u) on %s: names ", renewed ? "registration renewed:" : "registered:", card.data(),
          static_cast<unsigned>(e.sequence), e.interface.data());
  put_names(w, e);
  // One buffer serves the IPv4 address and the IPv6 ones: each is printed into the line before the
  // next overwrites it.
  char a[INET6_ADDRSTRLEN];
  (void)inet_ntop(AF_INET, e.v4.data(), a, sizeof a);
  w.print("; addresses %s", a);
  for (std::size_t k = 0; k < e.v6_count; ++k) {
    (void)inet_ntop(AF_INET6, e.v6[k].data(), a, sizeof a);
    w.print(",%s", a);
  }
  w.print("%s", "; services");
  for (std::size_t k = 0; k < e.service_count; ++k) {
    std::array<char, 256> name{};
    dns_name_text(e.services[k].instance, name);
    w.print(" %s:%u", name.data(), static_cast<unsigned>(e.services[k].port));
  }
  if (e.service_count == 0)
    w.print("%s", " none");
  w.print("%s", "; ports");
  for (std::size_t k = 0; k < e.port_count; ++k)
    w.print(k == 0 ? " %u" : ",%u", static_cast<unsigned>(e.ports[k]));
  if (e.port_count == 0)
    w.print("%s", " none");
  w.print("; lease %u s", e.lease);
  log_note(s.log, text.data());
}

// Reached only for refusals that are answered, table_full among them; not_update and over_budget
// have already returned from take_one. So what is neither FORMERR nor NOTAUTH can be named
// REFUSED.
void log_refused(relay_state& s, const update_source& from, const register_judged& j) {
  std::array<char, 400> text{};
  // The address is sixteen octets, ::ffff:a.b.c.d, so its IPv4 part starts at octet 12.
  char a[INET6_ADDRSTRLEN];
  (void)inet_ntop(AF_INET, from.address.data() + 12, a, sizeof a);
  const char* rcode = register_rcode(j.fault) == kRcodeFormErr   ? "FORMERR"
                      : register_rcode(j.fault) == kRcodeNotAuth ? "NOTAUTH"
                                                                 : "REFUSED";
  (void)std::snprintf(text.data(), text.size(), "update from %s on %s refused: %s%s%s (%s)", a, from.interface,
                      register_fault_name(j.fault), j.fault == register_fault::malformed ? " " : "",
                      j.fault == register_fault::malformed ? update_outcome_name(j.decoded) : "", rcode);
  log_note(s.log, text.data());
}

// One update from `from`: judged, acted on, answered.
void take_one(relay_state& s, int fd, std::span<const std::uint8_t> message, update_source& from,
              const sockaddr_in& peer, const in_addr& to, std::int64_t now_ms, std::int64_t wall_s) {
  register_state& r = s.registers;
  const interface_entry* in = find_interface_named(s.interfaces, from.interface);
  // Where the interface or the netlink socket is missing, the card stays unknown and the update is
  // still judged, with card_known false.
  from.card_known = in != nullptr && r.neighbours >= 0 &&
                    neighbour_card(r, in->index, from.address.data() + 12, from.card);
  const std::uint64_t wall = static_cast<std::uint64_t>(wall_s);
  register_judged j = judge_update(message, from, s.policy, r.table, r.keyed ? &r.key : nullptr, now_ms, wall,
                                   r.update, r.candidate);
  // Tested before the budget, so that multicast DNS traffic on the shared port spends no tokens.
  // The size test also guards build_answer, which reads the first two octets.
  if (j.fault == register_fault::not_update || message.size() < 12) {
    // (Multicast DNS's own traffic on its port, or not a header: no answer.)
    ++r.counts[static_cast<std::size_t>(register_fault::not_update)];
    return;
  }
  // Past the budget nothing is kept, ended or answered, even for an update judged good: judging
  // filled the candidate, not the table.
  if (!take_token(r.budget, kUpdateBudget, now_ms)) {
    ++r.counts[static_cast<std::size_t>(register_fault::over_budget)];
    return;
  }
  if (j.fault == register_fault::taken) {
    // Looked up before the candidate is kept; afterwards the owner would be found for a first
    // registration too, and it would be logged as renewed.
    const bool renewed = find_registration(r.table, r.candidate.owner) != nullptr;
    // A full table changes the fault itself, so the count, the log line and the answer's rcode
    // below all follow it.
    if (!keep_registration(r.table, r.candidate)) {
      j.fault = register_fault::table_full;
    } else {
      // Must come before the marking below: a new machine has no target to match, and so no slot
      // to mark, until this has run.
      project_registrations(s, now_ms);
      // Stood in for as soon as it goes quiet: it said it is about to sleep.
      for (std::size_t i = 0; i < s.policy.target_count; ++i)
        if (s.policy.targets[i].registered && s.policy.targets[i].mac == r.candidate.owner)
          s.standin.table.slots[i].quick = true;
      log_taken(s, r.candidate, renewed);
    }
  } else if (j.fault == register_fault::ended) {
    // Where there was nothing to end, nothing is logged or projected, but the update is still
    // counted and answered as ended, with a lease of 0.
    if (end_registration(r.table, r.update.edns.owner.primary)) {
      project_registrations(s, now_ms);
      std::array<char, 200> text{};
      (void)std::snprintf(text.data(), text.size(), "registration of %s ended by its own update; forgotten",
                          format_mac(r.update.edns.owner.primary).data());
      log_note(s.log, text.data());
    }
  }
  ++r.counts[static_cast<std::size_t>(j.fault)];
  ++s.standin.table.changes;  // (the state and metrics files say it)
  if (j.fault != register_fault::taken && j.fault != register_fault::ended)
    log_refused(s, from, j);
  // Built after the table is changed, so that the answer can tell of a full one.
  const std::size_t n = build_answer(r, message, j, wall);
  if (n == 0)
    return;
  // From the address it was sent to.
  alignas(cmsghdr) std::array<std::uint8_t, CMSG_SPACE(sizeof(in_pktinfo))> control{};
  iovec io{r.answer.data(), n};
  msghdr m{};
  m.msg_name = const_cast<sockaddr_in*>(&peer);
  m.msg_namelen = sizeof peer;
  m.msg_iov = &io;
  m.msg_iovlen = 1;
  m.msg_control = control.data();
  m.msg_controllen = control.size();
  cmsghdr* c = CMSG_FIRSTHDR(&m);
  c->cmsg_level = IPPROTO_IP;
  c->cmsg_type = IP_PKTINFO;
  c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
  in_pktinfo info{};
  // The socket is bound to no single address, so without this the kernel would choose the source,
  // and on a host with several addresses the answer could come from one the machine did not send
  // to.
  info.ipi_spec_dst = to;
  std::memcpy(CMSG_DATA(c), &info, sizeof info);
  (void)sendmsg(fd, &m, MSG_DONTWAIT);
}

}  // namespace

// `keyed` needs both a path and a secret. Where a reload leaves either out, take_one passes null
// to judge_update, whatever r.key still holds from before.
void take_register_key(relay_state& s) {
  register_state& r = s.registers;
  const register_policy& p = s.policy.registers;
  r.keyed = p.key.path[0] != '\0' && p.key.length != 0;
  if (r.keyed) {
    dns_name name;
    (void)dns_name_of(kRegisterKeyName, name);
    prepare_tsig_key(r.key, name, {p.key.secret.data(), p.key.length});
  }
}

bool open_register_sockets(relay_state& s, std::span<char> why) {
  register_state& r = s.registers;
  const register_policy& p = s.policy.registers;
  r.table.capacity = p.registrations;
  take_register_key(s);
  for (std::size_t i = 0; i < p.from_count; ++i) {
    const char* on = p.from[i].on.data();
    // One socket serves an interface however many networks name it: entries on eth0, eth0 and eth1
    // open two.
    const bool open = std::any_of(r.sockets.begin(), r.sockets.begin() + static_cast<long>(r.socket_count),
                                  [on](const register_socket& k) { return std::strcmp(k.interface.data(), on) == 0; });
    if (open)
      continue;
    // Comes after duplicates are passed over, so a full array stops only a further interface, and
    // before the count is used as an index.
    if (r.socket_count == r.sockets.size()) {
      (void)std::snprintf(why.data(), why.size(), "registrations on more than %zu interfaces", r.sockets.size());
      return false;
    }
    register_socket& k = r.sockets[r.socket_count];
    k.fd = open_on(on, why);
    if (k.fd < 0)
      return false;
    (void)std::snprintf(k.interface.data(), k.interface.size(), "%s", on);
    // Counted only once open, so the entries below socket_count have a descriptor and a name.
    ++r.socket_count;
  }
  // With no interface to register on, no netlink socket is opened and `neighbours` stays -1.
  if (r.socket_count != 0) {
    r.neighbours = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    const timeval wait{0, 100000};  // the kernel answers at once; never more than this
    if (r.neighbours < 0 || setsockopt(r.neighbours, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) != 0)
      return say(why, "netlink", "any interface");
  }
  return true;
}

namespace {

// The control message after `c`, or none: written out rather than
// CMSG_NXTHDR, whose arithmetic differs between the C libraries (musl's
// mixes signed and unsigned), with each length checked against the
// buffer before the next header is read.
cmsghdr* next_control(const msghdr& m, cmsghdr* c) {
  auto* base = static_cast<std::uint8_t*>(m.msg_control);
  const auto at = static_cast<std::size_t>(reinterpret_cast<std::uint8_t*>(c) - base);
  const auto length = static_cast<std::size_t>(c->cmsg_len);
  const auto end = static_cast<std::size_t>(m.msg_controllen);
  // A length of 0 would give next = at, the same header again, and the caller's loop would not
  // end.
  if (length < sizeof(cmsghdr))
    return nullptr;
  // Headers are aligned to size_t: where that is 8 octets, a TTL message of length 20 at 0 puts
  // the next header at 24.
  const std::size_t next = at + ((length + sizeof(std::size_t) - 1) & ~(sizeof(std::size_t) - 1));
  // The first test keeps the unsigned subtraction from wrapping. With end = 56, next = 24 leaves
  // 32, room for a header and the 28 octets of a packet information message; next = 56 leaves 0
  // and ends the walk.
  if (next > end || end - next < sizeof(cmsghdr))
    return nullptr;
  auto* n = reinterpret_cast<cmsghdr*>(base + next);
  return static_cast<std::size_t>(n->cmsg_len) <= end - next ? n : nullptr;
}

}  // namespace

void take_updates(relay_state& s, std::size_t k, std::int64_t now_ms, std::int64_t wall_s) {
  register_state& r = s.registers;
  const register_socket& sock = r.sockets[k];
  // At most 16 datagrams a call, so a busy socket cannot keep the caller here; the rest wait in
  // the socket for the next call.
  for (int round = 0; round < 16; ++round) {
    sockaddr_in peer{};
    // Room for the two control messages open_on asked for, the TTL and the packet information.
    alignas(cmsghdr) std::array<std::uint8_t, CMSG_SPACE(sizeof(int)) + CMSG_SPACE(sizeof(in_pktinfo))> control{};
    iovec io{r.message.data(), r.message.size()};
    msghdr m{};
    m.msg_name = &peer;
    m.msg_namelen = sizeof peer;
    m.msg_iov = &io;
    m.msg_iovlen = 1;
    m.msg_control = control.data();
    m.msg_controllen = control.size();
    const ssize_t got = recvmsg(sock.fd, &m, MSG_DONTWAIT);
    if (got < 0)
      return;
    update_source from;
    from.interface = sock.interface.data();
    std::array<std::uint8_t, 4> source{};
    std::memcpy(source.data(), &peer.sin_addr, 4);
    from.address = mapped_v4(source);
    in_addr to{};
    // Starts false, so a datagram without packet information is passed over: the address to answer
    // from would not be known.
    bool unicast = false;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = next_control(m, c)) {
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_TTL)
        std::memcpy(&from.hops, CMSG_DATA(c), sizeof from.hops);
      if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
        in_pktinfo info{};
        std::memcpy(&info, CMSG_DATA(c), sizeof info);
        to = info.ipi_addr;
        const std::uint32_t d = ntohl(info.ipi_addr.s_addr);
        unicast = (d >> 28) != 0xE && d != 0xFFFFFFFFU;
      }
    }
    // The group's and the link's broadcasts are multicast DNS's, not
    // ours.  (An update cut at the buffer is larger than any taken: the
    // reader says so.)
    if (!unicast)
      continue;
    take_one(s, sock.fd, {r.message.data(), static_cast<std::size_t>(got)}, from, peer, to, now_ms, wall_s);
  }
}

void project_registrations(relay_state& s, std::int64_t now_ms) {
  relay_policy& p = s.policy;
  const register_state& r = s.registers;
  // Registered targets sit behind the written ones, so dropping from the end stops at the last
  // written: three written and two registered go from 5 to 3. A written target placed behind a
  // registered one would break this.
  while (p.target_count > 0 && p.targets[p.target_count - 1].registered)
    --p.target_count;
  for (std::size_t i = 0; i < r.table.capacity && p.target_count < p.targets.size(); ++i) {
    const registration& e = r.table.entries[i];
    if (!e.used)
      continue;
    relay_target& t = p.targets[p.target_count++];
    // Cleared because the place may still hold a target from before the rebuild.
    t = relay_target{};
    t.registered = true;
    // Wall-clock seconds, unlike now_ms: a lease of 7200 taken at 1700000000 ends at 1700007200.
    t.lease_ends = e.taken_wall + e.lease;
    // The link back to the entry: registration_of finds it by this card.
    t.mac = e.owner;
    (void)std::snprintf(t.name.data(), t.name.size(), "%s", format_mac(e.owner).data());
    (void)std::snprintf(t.host.data(), t.host.size(), "%s", e.names[0].name.data());
    t.interface = e.interface;
    t.password = e.password;
    t.password_length = e.password_length;
    t.line = p.registers.line;
    standin_rule& st = t.standin;
    st.on = true;
    st.address = e.v4;
    st.address6_count = e.v6_count;
    std::copy(e.v6.begin(), e.v6.begin() + static_cast<long>(e.v6_count), st.address6.begin());
    st.port_count = e.port_count;
    st.ports = e.ports;
    // Woken by the policy's allow rules; where it has none, by the
    // networks that may register (the household's own).
    if (p.allow_count == 0) {
      st.from_count = std::min(p.registers.from_count, st.from.size());
      std::copy(p.registers.from.begin(), p.registers.from.begin() + static_cast<long>(st.from_count),
                st.from.begin());
    }
  }
  // Comes before the slots are filled: the loop below takes slots[i] as the slot of targets[i].
  standin_adopt(s.standin.table, p, now_ms, false);
  // Its names and services, as learnt ones are held, with the lives the
  // update gave them.
  for (std::size_t i = 0; i < p.target_count; ++i) {
    // Null for a written target, whose learnt names and services are left as they were.
    const registration* e = registration_of(s, i);
    standin_slot& slot = s.standin.table.slots[i];
    if (e == nullptr || !slot.used)
      continue;
    // Emptied first, so that a name the machine no longer registers does not linger behind those
    // copied in.
    slot.learnt_names = {};
    slot.learnt_names_ms.fill(now_ms);
    std::copy(e->names.begin(), e->names.begin() + static_cast<long>(e->name_count), slot.learnt_names.begin());
    slot.learnt_services = {};
    slot.learnt_services_ms.fill(now_ms);
    std::copy(e->services.begin(), e->services.begin() + static_cast<long>(e->service_count),
              slot.learnt_services.begin());
  }
  ++s.standin.table.changes;
  hear_again(s);
}

void expire_leases(relay_state& s, std::int64_t now_ms) {
  register_state& r = s.registers;
  // With no lease running the next end is INT64_MAX, so an empty table returns here.
  if (now_ms < next_lease_end(r.table))
    return;
  // Copies, since the table has forgotten these entries by the time their lines are written. The
  // loop is bounded by this array as well as by n, so one call logs at most four.
  std::array<registration, 4> ended{};
  const std::size_t n = expire_registrations(r.table, now_ms, ended.data(), ended.size());
  for (std::size_t k = 0; k < n && k < ended.size(); ++k) {
    std::array<char, 400> text{};
    text_writer w{text.data(), text.data() + text.size() - 1};
    w.print("registration of %s (", format_mac(ended[k].owner).data());
    put_names(w, ended[k]);
    w.print(") ended: its lease of %u s ran out; forgotten", ended[k].lease);
    log_note(s.log, text.data());
  }
  // Until this runs, the targets still include the machines whose leases ended.
  if (n != 0)
    project_registrations(s, now_ms);
}

// On the same clock as expire_leases' now_ms, which has work to do once this moment is reached.
std::int64_t register_next_ms(const relay_state& s) { return next_lease_end(s.registers.table); }

// Null too for an index past the targets, and for a registered target whose entry has left the
// table before the targets are rebuilt.
const registration* registration_of(const relay_state& s, std::size_t target) {
  if (target >= s.policy.target_count || !s.policy.targets[target].registered)
    return nullptr;
  return find_registration(s.registers.table, s.policy.targets[target].mac);
}
