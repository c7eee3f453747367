// SPDX-License-Identifier: MIT
// libFuzzer target: any octets as a relay policy file, as a request, as
// a frame heard on a segment the relay stands in on (IPv6 and its
// neighbour discovery too, a SYN's IP options and extension headers), as a multicast DNS message, as a tunnel's
// packet, as a line of the state file --status reads and as the learnt
// state read at the start.  The readers must stay within what
// they were given (the sanitizers watch); a policy or a state line that
// reads must write back as text that reads the same.  And what the
// stand-in would answer keeps its rules: each record with the life the
// relay holds for it, to whom the query's port and QU bit say, and no
// answer at all to a datagram whose checksums do not add up.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "relay/policy/policy.hpp"
#include "relay/forward/request.hpp"
#include "lib/wire/arp.hpp"
#include "lib/wire/dns.hpp"
#include "relay/standin/frame.hpp"
#include "relay/standin/names.hpp"
#include "relay/standin/nd.hpp"
#include "relay/standin/tcp.hpp"
#include "relay/files/learnt_file.hpp"
#include "relay/files/status.hpp"

namespace {

// RFC 1071's sum over `n` octets (an odd one padded), added to `sum`.
std::uint32_t sum16(const std::uint8_t* p, std::size_t n, std::uint32_t sum = 0) {
  for (std::size_t i = 0; i + 1 < n; i += 2)
    sum += static_cast<std::uint32_t>(p[i] << 8 | p[i + 1]);
  if (n % 2 != 0)
    sum += static_cast<std::uint32_t>(p[n - 1] << 8);
  return sum;
}

bool adds_up(std::uint32_t sum) {
  while (sum > 0xFFFF)
    sum = (sum & 0xFFFF) + (sum >> 16);
  return sum == 0xFFFF;
}

// A multicast DNS or LLMNR datagram over IPv4 read from this frame: its
// header's checksum, and its own where it has one, add up (counted here
// apart from the decoder).
bool checksums_add_up4(const std::uint8_t* data, std::size_t size) {
  if (size < 14 + 20 + 8 || data[12] != 0x08 || data[13] != 0x00)
    return true;  // (not IPv4: not this check's)
  const std::uint8_t* ip = data + 14;
  const std::size_t header = static_cast<std::size_t>(ip[0] & 0x0F) * 4;
  if (header < 20 || size < 14 + header + 8 || !adds_up(sum16(ip, header)))
    return false;
  const std::uint8_t* udp = ip + header;
  const std::size_t length = static_cast<std::size_t>(udp[4] << 8 | udp[5]);
  if ((udp[6] | udp[7]) == 0)
    return true;  // (none computed, which IPv4 allows)
  if (length < 8 || size < 14 + header + length)
    return false;
  const std::uint8_t pseudo[12] = {ip[12], ip[13], ip[14], ip[15], ip[16], ip[17], ip[18], ip[19],
                                   0, 17, static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
  return adds_up(sum16(udp, length, sum16(pseudo, sizeof pseudo)));
}

// The lives the fuzzer's target holds: its name's, its service's PTR
// and TXT, its SRV; none the default, so that one put in their place
// shows.
constexpr std::uint32_t kNameLife = 4500;
constexpr std::uint32_t kServiceLife = 4501;
constexpr std::uint32_t kSrvLife = 4502;

// Each record of an answer `back` with a life the relay holds: its
// addresses its name's, the rest one of the three; a legacy resolver's
// all ten seconds at most.
bool lives_kept(const dns_message& back, bool legacy) {
  for (std::size_t i = 0; i < back.record_count; ++i) {
    const dns_record& d = back.records[i];
    if (legacy ? d.ttl > 10
               : (d.type == kTypeA || d.type == kTypeAaaa) ? d.ttl != kNameLife
                                                           : d.ttl != kNameLife && d.ttl != kServiceLife &&
                                                                 d.ttl != kSrvLife)
      return false;
  }
  return true;
}

// A SYN's IPv4 options in this frame (counted here apart from the
// decoder): a list that ends within the header, no source route in it.
bool options_plain4(const std::uint8_t* data, std::size_t size) {
  if (size < 14 + 20 || data[12] != 0x08 || data[13] != 0x00)
    return true;  // (not IPv4: not this check's)
  const std::size_t end = 14 + static_cast<std::size_t>(data[14] & 0x0F) * 4;
  for (std::size_t i = 14 + 20; i < end && data[i] != 0;) {
    if (data[i] == 1) {
      ++i;
      continue;
    }
    if (i + 1 >= end || data[i + 1] < 2 || data[i + 1] > end - i || data[i] == 131 || data[i] == 137)
      return false;
    i += data[i + 1];
  }
  return true;
}

// A SYN's IPv6 extension headers in this frame: hop-by-hop first if at
// all, no routing header with a segment left, no fragment but a whole
// packet's, TCP within kMaxExtensionHeaders.
bool chain_plain6(const std::uint8_t* data, std::size_t size) {
  if (size < 14 + 40 || data[12] != 0x86 || data[13] != 0xDD)
    return true;
  std::uint8_t next = data[14 + 6];
  std::size_t at = 14 + 40;
  for (std::size_t n = 0; next != 6; ++n) {
    if (n == 8 || size - at < 8 || (next == 0 && n != 0) || (next == 43 && data[at + 3] != 0) ||
        (next == 44 && (data[at + 2] != 0 || (data[at + 3] & 0xF9) != 0)) ||
        (next != 0 && next != 43 && next != 44 && next != 60))
      return false;
    const std::size_t length = next == 44 ? 8 : (data[at + 1] + 1U) * 8;
    next = data[at];
    at += length;
    if (at > size)
      return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  (void)parse_request({data, size});
  const segment_frame frame = decode_segment_frame({data, size});
  if (frame.kind != link_kind::other && size < 42)
    std::abort();  // nothing shorter than an ARP frame's 42 octets is read
  // The busy link's shortcut skips only what decoding takes for nothing.
  if (plain_datagram4({data, size}) && frame.kind != link_kind::other)
    std::abort();
  // A connection attempt only as the kernel would take one: no source
  // route, no extension header it drops.
  if (frame.kind == link_kind::tcp_syn && (!options_plain4(data, size) || !chain_plain6(data, size)))
    std::abort();
  // A datagram the stand-in would answer: only one whose checksums add up.
  if ((frame.kind == link_kind::mdns || frame.kind == link_kind::llmnr) && !frame.cut && !checksums_add_up4(data, size))
    std::abort();
  // One too large to read whole (the first of its fragments) carries no message to read.
  if (frame.cut && (frame.payload_length != 0 || frame.kind == link_kind::other))
    std::abort();
  // Neighbour discovery only whole (its checksum read), never routed.
  if ((frame.kind == link_kind::solicit || frame.kind == link_kind::advert) && (size < 14 + 40 + 24 || frame.hop_limit != 255))
    std::abort();
  // What the stand-in would answer it with reads back as it was built.
  if (frame.kind == link_kind::solicit) {
    nd_fields n;
    n.type = kAdvert;
    n.source = n.target = frame.nd_target;
    n.dest = frame.source_ip;
    n.flags = kOverrideFlag;
    std::array<std::uint8_t, kNdFrame> out{};
    const std::size_t length = build_nd(out, n);
    const segment_frame back = decode_segment_frame({out.data(), length});
    if (back.kind != link_kind::advert || back.nd_target != frame.nd_target || back.nd_flags != kOverrideFlag)
      std::abort();
  }
  // As a multicast DNS message: what is read stays within its bounds,
  // and an answer for nas.local never outgrows kAnswerFactor times it.
  static dns_message message;
  if (decode_dns({data, size}, message)) {
    if (message.question_count > kMaxQuestions || message.record_count > kMaxRecords ||
        message.answer_count + message.authority_count > message.record_count)
      std::abort();
    for (std::size_t i = 0; i < message.record_count; ++i)
      if (message.records[i].data_at > size || size - message.records[i].data_at < message.records[i].raw_length)
        std::abort();
    for (std::size_t i = 0; i < message.question_count; ++i)
      if (message.questions[i].name.length > 255 || message.questions[i].name.length == 0 ||
          message.questions[i].name.octets[message.questions[i].name.length - 1] != 0)
        std::abort();
    // Condensed (its questions and the known answers that bear on them),
    // it reads back with the same questions, no more known answers than
    // kMaxRecords, each for a name it asks about.
    static std::array<std::uint8_t, 6144> asked;
    dns_writer w{asked, asked.size()};
    static dns_message reread;
    if (build_dns_condensed({data, size}, message, w)) {
      if (!decode_dns({asked.data(), w.length}, reread) || reread.question_count != message.question_count ||
          reread.answer_count > kMaxRecords || reread.record_count != reread.answer_count)
        std::abort();
      for (std::size_t i = 0; i < reread.question_count; ++i)
        if (!(reread.questions[i].name == message.questions[i].name) ||
            reread.questions[i].unicast != message.questions[i].unicast)
          std::abort();
      for (std::size_t i = 0; i < reread.answer_count; ++i)
        if (std::none_of(reread.questions.begin(), reread.questions.begin() + static_cast<long>(reread.question_count),
                         [&](const dns_question& q) { return q.name == reread.records[i].name; }))
          std::abort();
    }
    target_names t;
    t.count = dns_name_of("nas.local", t.names[0]) ? 1 : 0;
    t.ttl[0] = kNameLife;
    t.has_v4 = true;
    t.v4 = {192, 0, 2, 20};
    t.v6_count = 1;
    t.v6[0] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20};
    // (And a service of its, as the message may announce one or ask for
    // it.)
    static std::array<dns_service, kMaxServices> services;
    services[0] = dns_service{};
    (void)dns_name_of("nas.local", services[0].host);
    services[0].port = 445;
    services[0].ttl = kServiceLife;
    services[0].srv_ttl = kSrvLife;
    const std::size_t learnt = target_services({data, size}, message, t, {}, services);
    if (learnt > kMaxServices)
      std::abort();
    if (learnt == 0) {
      const std::array<std::uint8_t, 21> instance = {3, 'n', 'a', 's', 4, '_', 's', 'm', 'b', 4, '_',
                                                     't', 'c', 'p', 5, 'l', 'o', 'c', 'a', 'l', 0};
      std::memcpy(services[0].instance.octets.data(), instance.data(), 21);
      services[0].instance.length = 21;
    }
    t.services[0] = &services[0];
    t.service_count = 1;
    static std::array<std::uint8_t, 9000> answer;
    const names_reply r = answer_names(message, {data, size}, 5353, t, answer);
    if (r.length > size * kAnswerFactor)
      std::abort();
    dns_message back;
    if (r.to != names_to::nobody && !decode_dns({answer.data(), r.length}, back))
      std::abort();  // what the relay answers, a resolver reads
    // From the group's port: to the group, or to the asker where a
    // question asked for a unicast response (QU); never as to a legacy
    // resolver; each record with the life the relay holds.
    const bool qu = std::any_of(message.questions.begin(), message.questions.begin() + message.question_count,
                                [](const dns_question& q) { return q.unicast; });
    if (r.to == names_to::legacy || (r.to == names_to::asker && !qu) ||
        (r.to != names_to::nobody && !lives_kept(back, false)))
      std::abort();
    // From another port (a legacy resolver's): to it alone, ten seconds'
    // lives at most.
    const names_reply legacy = answer_names(message, {data, size}, 40000, t, answer);
    if (legacy.to != names_to::nobody &&
        (legacy.to != names_to::legacy || !decode_dns({answer.data(), legacy.length}, back) || !lives_kept(back, true)))
      std::abort();
    const std::size_t l = answer_llmnr(message, size, t, answer);
    if (l > size * kAnswerFactor || (l != 0 && !decode_dns({answer.data(), l}, back)))
      std::abort();
    (void)contested_name(message, t);
    (void)contested_service({data, size}, message, {t.services.data(), t.service_count});
  }
  // The same octets as a tunnel's packet (IP alone): a connection attempt
  // is never shorter than its two headers.
  if (decode_routed_packet({data, size}).kind != link_kind::other && size < 40)
    std::abort();
  static relay_policy policy, again, learnt_policy;  // large: one for every run
  static std::array<char, 1 << 16> first, second;
  config_error error;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (standin_status st; parse_state_line(text, st)) {
    text_writer w{first.data(), first.data() + first.size()};
    format_state_line(w, st);
    const std::string_view written(first.data(), static_cast<std::size_t>(w.at - first.data()));
    standin_status back;
    if (!parse_state_line(written, back))
      std::abort();  // what the relay writes, --status reads
    text_writer v{second.data(), second.data() + second.size()};
    format_state_line(v, back);
    if (std::string_view(second.data(), static_cast<std::size_t>(v.at - second.data())) != written)
      std::abort();
  }
  // As the learnt state read at the start: within what it was given,
  // and what it takes written back reads again, the same.
  {
    static const bool parsed = parse_policy(
        "target 02:00:00:00:00:20 interface br0 stand-in 192.0.2.20 ports 22\n", "", "/etc/ethers", learnt_policy,
        error);
    static standin_table table, reread;
    static std::array<char, 1 << 16> kept, again_kept;
    if (!parsed)
      std::abort();
    standin_adopt(table, learnt_policy, 1000000);
    if (read_learnt({reinterpret_cast<const char*>(data), size}, table, learnt_policy, 1000000, 1800000000).ok) {
      const std::size_t k = learnt_text(table, learnt_policy, 1000000, 1800000000, kept);
      standin_adopt(reread, learnt_policy, 1000000);
      if (!read_learnt({kept.data(), k}, reread, learnt_policy, 1000000, 1800000000).ok)
        std::abort();  // what the relay writes, it reads back
      if (learnt_text(reread, learnt_policy, 1000000, 1800000000, again_kept) != k ||
          std::memcmp(kept.data(), again_kept.data(), k) != 0)
        std::abort();
    }
  }
  if (!parse_policy(text, "02:00:00:00:00:07 desk\n", "/etc/ethers", policy, error)) {
    if (error.cause[0] == '\0')
      std::abort();  // a refusal always says why
    return 0;
  }
  const std::size_t n = format_policy(policy, first.data(), first.size());
  if (n + 1 >= first.size())
    return 0;  // cut: nothing to compare
  if (!parse_policy({first.data(), n}, "", "/etc/ethers", again, error))
    std::abort();
  const std::size_t m = format_policy(again, second.data(), second.size());
  if (m != n || std::memcmp(first.data(), second.data(), n) != 0)
    std::abort();
  return 0;
}
