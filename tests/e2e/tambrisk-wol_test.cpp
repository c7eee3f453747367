// SPDX-License-Identifier: MIT
// The built tool, run in network namespaces of the test's own: what it
// prints, its exit status, the system calls it makes on its socket, and
// the datagrams that arrive at the far end of a veth pair.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "sandbox.hpp"

namespace {

std::string tool_path() {
  const char* path = std::getenv("TAMBRISK_WOL");
  return path != nullptr ? path : TAMBRISK_WOL_PATH;
}

// What runs the tool: the given wrapper (strace, valgrind), if any, then
// the emulator in a cross build.
std::vector<std::string> runner(std::vector<std::string> wrapper = {}) {
  const std::string emulator = TAMBRISK_WOL_EMULATOR;
  if (!emulator.empty())
    wrapper.push_back(emulator);
  return wrapper;
}

// The system's words for an error, as the tool's C library puts them.
struct reasons {
  const char* no_descriptors;
  const char* unreachable;
};
constexpr reasons kReasons = TAMBRISK_WOL_MUSL
    ? reasons{"No file descriptors available", "Network unreachable"}
    : reasons{"Too many open files", "Network is unreachable"};
const std::string kNoSocket = std::string("socket: ") + kReasons.no_descriptors + "\n";
const std::string kUnreachable = std::string("sendto: ") + kReasons.unreachable + "\n";

// How the sender's namespace is set up.
enum class road {
  veth,         // default route over a veth pair to the receiver
  no_route,     // only loopback up: nothing leaves
  no_socket,    // as veth, but inet sockets cannot be created
  no_stdin,     // as veth, started with standard input closed
  drop_port_7,  // as veth, with a packet filter dropping UDP to port 7
  drop_port_9,  // as veth, with a packet filter dropping UDP to port 9
};

struct wake_case {
  const char* name;
  road net;
  std::vector<std::string> args;  // after the program name
  int status;
  std::string out;
  std::string err;
  std::vector<std::string> arrivals;  // destinations, in order of arrival
  std::vector<std::string> calls;     // see socket_calls()
  std::vector<std::uint8_t> octets = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
};

void PrintTo(const wake_case& c, std::ostream* os) { *os << c.name; }

const std::string kMac = "aa:bb:cc:dd:ee:ff";
const std::string kUsage = "usage: tambrisk-wol aa:bb:cc:dd:ee:ff [broadcast] [port]\n";
const std::string kLong(100000, 'x');

// Short names for the expected system calls.
const std::string kSocket = "socket";
const std::string kBroadcastOn = "setsockopt SOL_SOCKET, SO_BROADCAST, [1], 4";
const std::string kClose = "close";
const std::string kOut = "write 1";
const std::string kErr = "write 2";
std::string send(const std::string& to) { return "sendto " + to + " 102 0 16"; }
std::string send_fails(const std::string& to) { return send(to) + " fails"; }

// A send that succeeds and is followed by a close and the success line.
std::vector<std::string> sent(std::vector<std::string> destinations) {
  std::vector<std::string> calls = {kSocket, kBroadcastOn};
  for (const std::string& to : destinations)
    calls.push_back(send(to));
  calls.push_back(kClose);
  calls.push_back(kOut);
  return calls;
}

const std::string kAll = "255.255.255.255";
const std::vector<std::string> kDefaultRoad = {kAll + ":9", kAll + ":7"};

const wake_case kCases[] = {
    {"Default", road::veth, {kMac}, 0, "sent aa:bb:cc:dd:ee:ff via 255.255.255.255:9\n", "",
     kDefaultRoad, sent(kDefaultRoad)},
    {"DirectedBroadcastPrintedAsTyped", road::veth, {"AA-bb-CC-dd-EE-ff", "192.0.2.255"}, 0,
     "sent AA-bb-CC-dd-EE-ff via 192.0.2.255:9\n", "",
     {"192.0.2.255:9", "192.0.2.255:7"}, sent({"192.0.2.255:9", "192.0.2.255:7"})},
    {"UnicastPort7", road::veth, {"01:02:03:04:05:06", "192.0.2.2", "7"}, 0,
     "sent 01:02:03:04:05:06 via 192.0.2.2:7\n", "", {"192.0.2.2:7"}, sent({"192.0.2.2:7"}),
     {1, 2, 3, 4, 5, 6}},
    {"UnreadTailEchoed", road::veth, {"aa:bb:cc:dd:ee:ff-zz", kAll, "7"}, 0,
     "sent aa:bb:cc:dd:ee:ff-zz via 255.255.255.255:7\n", "", {kAll + ":7"}, sent({kAll + ":7"})},
    {"Port9Text", road::veth, {kMac, kAll, "9"}, 0, "sent aa:bb:cc:dd:ee:ff via 255.255.255.255:9\n",
     "", kDefaultRoad, sent(kDefaultRoad)},
    {"Port9LeadingZeros", road::veth, {kMac, kAll, "0009"}, 0,
     "sent aa:bb:cc:dd:ee:ff via 255.255.255.255:9\n", "", kDefaultRoad, sent(kDefaultRoad)},
    {"Port9LeadingBlankAndPlus", road::veth, {kMac, kAll, " +9"}, 0,
     "sent aa:bb:cc:dd:ee:ff via 255.255.255.255:9\n", "", kDefaultRoad, sent(kDefaultRoad)},
    {"PortTwoTo32Plus9", road::veth, {kMac, kAll, "4294967305"}, 0,
     "sent aa:bb:cc:dd:ee:ff via 255.255.255.255:9\n", "", kDefaultRoad, sent(kDefaultRoad)},
    {"PortMinus1", road::veth, {kMac, kAll, "-1"}, 0,
     "sent aa:bb:cc:dd:ee:ff via 255.255.255.255:-1\n", "", {kAll + ":65535"},
     sent({kAll + ":65535"})},
    {"PortSaturates", road::veth, {kMac, kAll, "99999999999999999999"}, 0,
     "sent aa:bb:cc:dd:ee:ff via 255.255.255.255:-1\n", "", {kAll + ":65535"},
     sent({kAll + ":65535"})},
    {"PortLow16Bits9NoRepeat", road::veth, {kMac, kAll, "65545"}, 0,
     "sent aa:bb:cc:dd:ee:ff via 255.255.255.255:65545\n", "", {kAll + ":9"}, sent({kAll + ":9"})},
    {"NegativePortLow16Bits9NoRepeat", road::veth, {kMac, kAll, "-65527"}, 0,
     "sent aa:bb:cc:dd:ee:ff via 255.255.255.255:-65527\n", "", {kAll + ":9"},
     sent({kAll + ":9"})},
    {"ArgumentsAfterThirdIgnored", road::veth, {kMac, "192.0.2.2", "7", "9", "junk"}, 0,
     "sent aa:bb:cc:dd:ee:ff via 192.0.2.2:7\n", "", {"192.0.2.2:7"}, sent({"192.0.2.2:7"})},
    {"PortBelowMinimumSaturatesToPort0", road::veth, {kMac, kAll, "-99999999999999999999"}, 1, "",
     "sendto: Invalid argument\n", {}, {kSocket, kBroadcastOn, send_fails(kAll + ":0"), kErr, kClose}},
    {"PortTextNotANumberIsPort0", road::veth, {kMac, kAll, "abc"}, 1, "",
     "sendto: Invalid argument\n", {}, {kSocket, kBroadcastOn, send_fails(kAll + ":0"), kErr, kClose}},
    {"PortHexIsPort0", road::veth, {kMac, kAll, "0x9"}, 1, "", "sendto: Invalid argument\n", {},
     {kSocket, kBroadcastOn, send_fails(kAll + ":0"), kErr, kClose}},
    {"EmptyPortIsPort0", road::veth, {kMac, kAll, ""}, 1, "", "sendto: Invalid argument\n", {},
     {kSocket, kBroadcastOn, send_fails(kAll + ":0"), kErr, kClose}},
    {"NoArgument", road::veth, {}, 2, "", kUsage, {}, {kErr}},
    {"MalformedMac", road::veth, {"aa:bb:cc:dd:ee"}, 2, "", "bad_mac: aa:bb:cc:dd:ee\n", {}, {kErr}},
    {"EmptyMac", road::veth, {""}, 2, "", "bad_mac: \n", {}, {kErr}},
    {"BadMacReportedBeforeBadBroadcast", road::veth, {"aabbccddeeff", "localhost", "7"}, 2, "",
     "bad_mac: aabbccddeeff\n", {}, {kErr}},
    {"LongMacEchoedWhole", road::veth, {"aa:bb:cc:dd:ee:" + kLong}, 2, "",
     "bad_mac: aa:bb:cc:dd:ee:" + kLong + "\n", {}, {kErr}},
    {"BroadcastHostName", road::veth, {kMac, "localhost"}, 2, "", "bad_broadcast: localhost\n", {},
     {kSocket, kBroadcastOn, kErr, kClose}},
    {"BroadcastIpv6", road::veth, {kMac, "::1"}, 2, "", "bad_broadcast: ::1\n", {},
     {kSocket, kBroadcastOn, kErr, kClose}},
    {"BroadcastThreeParts", road::veth, {kMac, "1.2.3", "7"}, 2, "", "bad_broadcast: 1.2.3\n", {},
     {kSocket, kBroadcastOn, kErr, kClose}},
    {"BroadcastPartTooLarge", road::veth, {kMac, "256.1.1.1"}, 2, "", "bad_broadcast: 256.1.1.1\n",
     {}, {kSocket, kBroadcastOn, kErr, kClose}},
    {"BroadcastEmpty", road::veth, {kMac, ""}, 2, "", "bad_broadcast: \n", {},
     {kSocket, kBroadcastOn, kErr, kClose}},
    {"LongBroadcastEchoedWhole", road::veth, {kMac, kLong}, 2, "", "bad_broadcast: " + kLong + "\n",
     {}, {kSocket, kBroadcastOn, kErr, kClose}},
    {"LongMacTailEchoedWhole", road::veth, {"aa:bb:cc:dd:ee:ff:" + kLong, "192.0.2.2", "7"}, 0,
     "sent aa:bb:cc:dd:ee:ff:" + kLong + " via 192.0.2.2:7\n", "", {"192.0.2.2:7"},
     sent({"192.0.2.2:7"})},
    {"SocketFails", road::no_socket, {kMac}, 1, "", kNoSocket, {}, {"socket fails", kErr}},
    {"SocketFailureBeforeBadBroadcast", road::no_socket, {kMac, "localhost"}, 1, "", kNoSocket,
     {}, {"socket fails", kErr}},
    {"StandardInputClosed", road::no_stdin, {kMac}, 0,
     "sent aa:bb:cc:dd:ee:ff via 255.255.255.255:9\n", "", kDefaultRoad, sent(kDefaultRoad)},
    {"NoRoute", road::no_route, {kMac}, 1, "", kUnreachable, {},
     {kSocket, kBroadcastOn, send_fails(kAll + ":9"), kErr, kClose}},
    {"FirstSendDropped", road::drop_port_9, {kMac}, 1, "", "sendto: Operation not permitted\n", {},
     {kSocket, kBroadcastOn, send_fails(kAll + ":9"), kErr, kClose}},
    {"RepeatDroppedStillSuccess", road::drop_port_7, {kMac}, 0,
     "sent aa:bb:cc:dd:ee:ff via 255.255.255.255:9\n", "", {kAll + ":9"},
     {kSocket, kBroadcastOn, send(kAll + ":9"), send_fails(kAll + ":7"), kClose, kOut}},
};

std::vector<std::uint8_t> magic(const std::vector<std::uint8_t>& octets) {
  std::vector<std::uint8_t> packet(6, 0xFF);
  for (int copy = 0; copy < 16; ++copy)
    packet.insert(packet.end(), octets.begin(), octets.end());
  return packet;
}

// Skips the test, or fails it where namespace tests must run, when this
// process cannot make network namespaces.
void need_namespaces() {
  const std::string why = namespaces_available();
  if (why.empty())
    return;
  if (namespaces_required())
    FAIL() << why;
  GTEST_SKIP() << why;
}

std::vector<std::string> command_line(const wake_case& c) {
  std::vector<std::string> argv = {"tambrisk-wol"};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  return argv;
}

// A file name of this test process's own, for a trace or a report.
std::string scratch_file(const char* suffix) {
  return testing::TempDir() + "tambrisk-wol-" + std::to_string(getpid()) + suffix;
}

// A sender and a receiver joined by a veth pair, 192.0.2.1/24 and
// 192.0.2.2/24, plus a namespace with nothing but loopback.
class Wake : public testing::TestWithParam<wake_case> {
 protected:
  void SetUp() override {
    need_namespaces();
    if (IsSkipped() || HasFatalFailure())
      return;
    sender_ = new_netns();
    isolated_ = new_netns();
    receiver_ = new_netns();
    ASSERT_GE(sender_, 0);
    ASSERT_GE(isolated_, 0);
    ASSERT_GE(receiver_, 0);
    ASSERT_EQ(ip_batch(isolated_, "link set lo up\n"), "");
    ASSERT_EQ(ip_batch(sender_, "link set lo up\n"
                                "link add veth0 type veth peer name veth1 netns " +
                                    netns_path(receiver_) + "\n"
                                "addr add 192.0.2.1/24 dev veth0\n"
                                "link set veth0 up\n"
                                "route add default dev veth0\n"),
              "");
    ASSERT_EQ(ip_batch(receiver_, "link set lo up\n"
                                  "addr add 192.0.2.2/24 dev veth1\n"
                                  "link set veth1 up\n"),
              "");
    enter_netns(receiver_);
    capture_ = open_capture("veth1");
    ASSERT_GE(capture_, 0);
  }

  void TearDown() override {
    for (int fd : {capture_, sender_, isolated_, receiver_})
      if (fd >= 0)
        (void)close(fd);
  }

  // Prepares the sender's side for the road.
  void prepare(road net) {
    if (net == road::drop_port_7) {
      ASSERT_NO_FATAL_FAILURE(drop(7));
    }
    if (net == road::drop_port_9) {
      ASSERT_NO_FATAL_FAILURE(drop(9));
    }
  }

  // How to run the tool on the road, under the given wrapper (strace,
  // valgrind) if any.
  run_options on(road net, const std::vector<std::string>& wrapper = {}) const {
    run_options options;
    options.netns = net == road::no_route ? isolated_ : sender_;
    options.close_stdin = net == road::no_stdin;
    if (net == road::no_socket)
      options.wrapper.emplace_back(TAMBRISK_NO_INET_SOCKET);
    const std::vector<std::string> run_by = runner(wrapper);
    options.wrapper.insert(options.wrapper.end(), run_by.begin(), run_by.end());
    return options;
  }

  // Drops UDP datagrams to the port in the sender's output path.
  void drop(int port) {
    run_options options;
    options.netns = sender_;
    const run_result r = run({"nft", "add table ip wake_test; "
                                     "add chain ip wake_test out { type filter hook output "
                                     "priority 0; }; "
                                     "add rule ip wake_test out udp dport " +
                                         std::to_string(port) + " drop"},
                             options);
    ASSERT_EQ(r.status, 0) << r.err;
  }

  int sender_ = -1;
  int isolated_ = -1;
  int receiver_ = -1;
  int capture_ = -1;
};

TEST_P(Wake, PrintsSendsAndCloses) {
  const wake_case& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(prepare(c.net));
  const std::vector<std::string> argv = command_line(c);
  const std::string trace = scratch_file(".trace");

  // Once as it is, once under strace to see its system calls.
  for (const bool traced : {false, true}) {
    SCOPED_TRACE(traced ? "traced run" : "plain run");
    const run_options options = on(c.net, traced ? strace_wrapper(trace) : std::vector<std::string>{});
    const run_result r = run(tool_path(), argv, options);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);

    std::vector<std::string> arrived;
    for (const datagram& d : receive(capture_, c.arrivals.size())) {
      arrived.push_back(d.to);
      EXPECT_EQ(d.payload, magic(c.octets)) << "to " << d.to;
    }
    EXPECT_EQ(arrived, c.arrivals);
    if (traced) {
      EXPECT_EQ(socket_calls(trace), c.calls);
      // A closed 0 is opened on /dev/null first: the socket never takes
      // a standard descriptor's number, and gets the next free one.
      // (Under an emulator the emulator's own files come first.)
      if (c.net == road::no_stdin && !TAMBRISK_EMULATED) {
        EXPECT_EQ(socket_descriptor(trace), 3);
      }
    }
  }
  (void)unlink(trace.c_str());
}

INSTANTIATE_TEST_SUITE_P(Cases, Wake, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<wake_case>& param) {
                           return std::string(param.param.name);
                         });

// Memcheck cannot run a sanitized binary, nor one built for another machine.
#if !TAMBRISK_SANITIZED && !TAMBRISK_EMULATED
std::string read_file(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

// Every road again under memcheck: no memory error, no leak, and no
// descriptor left open at exit but those it was given.
TEST_P(Wake, MemcheckFindsNothing) {
  const wake_case& c = GetParam();
  if (c.net == road::no_stdin)
    GTEST_SKIP() << "valgrind loses its own log when it starts with descriptor 0 closed";
  ASSERT_NO_FATAL_FAILURE(prepare(c.net));
  const std::string log = scratch_file(".memcheck");
  const run_result r = run(tool_path(), command_line(c),
                           on(c.net, {"valgrind", "-q", "--error-exitcode=99", "--leak-check=full",
                                      "--show-leak-kinds=all", "--errors-for-leak-kinds=all",
                                      "--track-fds=yes", "--log-file=" + log}));
  const std::string report = read_file(log);
  EXPECT_EQ(r.status, c.status) << report;
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(receive(capture_, c.arrivals.size()).size(), c.arrivals.size());
  // Valgrind lists the descriptors open at exit, and marks those the
  // program did not open itself, its own log among them.
  EXPECT_NE(report.find("FILE DESCRIPTORS:"), std::string::npos) << report;
  EXPECT_EQ(count(report, " Open "), count(report, "<inherited from parent>")) << report;
  (void)unlink(log.c_str());
}
#endif

// A namespace with nothing but loopback, from which nothing can leave.
class Loopback : public testing::Test {
 protected:
  void SetUp() override {
    need_namespaces();
    if (IsSkipped() || HasFatalFailure())
      return;
    options_.netns = new_netns();
    ASSERT_GE(options_.netns, 0);
    options_.wrapper = runner();
  }
  void TearDown() override {
    if (options_.netns >= 0)
      (void)close(options_.netns);
  }

  run_options options_;
};

// Started with no argument vector at all, not even a program name.
TEST_F(Loopback, NoArgvPrintsUsage) {
  if (TAMBRISK_EMULATED)
    GTEST_SKIP() << "an emulator always hands the program its name";
  const run_result r = run(tool_path(), {}, options_);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, kUsage);
}

// The usage line goes out in a single write of its 57 bytes (one write,
// or one gathered writev), so that it cannot interleave with another
// process's output on a shared stream.
TEST_F(Loopback, UsageIsOneWrite) {
  const std::string trace = scratch_file(".trace");
  options_.wrapper = runner(strace_wrapper(trace));
  const run_result r = run(tool_path(), {"tambrisk-wol"}, options_);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, kUsage);
  std::ifstream in(trace);
  std::vector<std::string> writes;  // "descriptor bytes written"
  for (std::string line; std::getline(in, line);)
    if (line.rfind("write(", 0) == 0 || line.rfind("writev(", 0) == 0)
      writes.push_back(line.substr(line.find('(') + 1, line.find(',') - line.find('(') - 1) +
                       " " + line.substr(line.rfind("= ") + 2));
  EXPECT_EQ(writes, std::vector<std::string>{"2 57"});
  (void)unlink(trace.c_str());
}

}  // namespace
