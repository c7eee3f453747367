// SPDX-License-Identifier: MIT
#include "sandbox.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <regex>

namespace {

// The child inherits this descriptor's file offset along with it, so without the rewind it would
// start reading its input at the end. Being a file and not a pipe, it also lets a program print
// more than a pipe holds while run() sits in waitpid().
int memfd_with(const std::string& content) {
  const int fd = memfd_create("sandbox", MFD_CLOEXEC);
  if (fd >= 0 && !content.empty()) {
    (void)!write(fd, content.data(), content.size());
    (void)lseek(fd, 0, SEEK_SET);
  }
  return fd;
}

// Reads at explicit offsets because the shared file position stands wherever the child's writes
// left it, at the end of the text. An error ends the loop just as end of file does, so a
// descriptor of -1 yields an empty string.
std::string read_all(int fd) {
  std::string text;
  char buffer[4096];
  off_t at = 0;
  for (;;) {
    const ssize_t n = pread(fd, buffer, sizeof buffer, at);
    if (n <= 0)
      break;
    text.append(buffer, static_cast<std::size_t>(n));
    at += n;
  }
  return text;
}

// Opens without O_CREAT, so the file must exist. The text goes out in one write, as the kernel
// requires for the ID maps in /proc, and a short write counts as failure.
bool write_file(const char* path, const std::string& text) {
  const int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0)
    return false;
  const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  (void)close(fd);
  return ok;
}

// Runs in the forked child and never returns: 126 means the setup failed, 127 that the exec did.
// The order matters: dup2 must come first, since its copies lose the close-on-exec flag and
// survive, and setns must come before close_range, which closes the namespace descriptor too.
[[noreturn]] void exec_child(const std::string& path, const std::vector<std::string>& argv,
                             const run_options& options, int in, int out, int err) {
  if (dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0)
    _exit(126);
  if (options.close_stdin)
    (void)close(0);
  if (options.netns >= 0 && setns(options.netns, CLONE_NEWNET) != 0)
    _exit(126);
  // Only the three standard streams go to the program.
  (void)close_range(3, ~0U, 0);

  std::string program = path;
  std::vector<std::string> args = argv;
  // The wrapper's own arguments come first, then path in place of argv[0], then the rest: wrapper
  // {"strace", "--"} with argv {"tool", "7"} runs `strace -- path 7`. An empty argv has no name to
  // skip, hence the 0.
  if (!options.wrapper.empty()) {
    program = options.wrapper.front();
    args = options.wrapper;
    args.push_back(path);
    args.insert(args.end(), argv.begin() + (argv.empty() ? 0 : 1), argv.end());
  }
  // These point into the strings of args, which must not change from here on. With no wrapper and
  // an empty argv the list is just the null pointer.
  std::vector<char*> pointers;
  for (std::string& arg : args)
    pointers.push_back(arg.data());
  pointers.push_back(nullptr);
  if (program.find('/') == std::string::npos)
    execvp(program.c_str(), pointers.data());
  else
    execv(program.c_str(), pointers.data());
  // _exit, not exit: the child must not run the test process's exit handlers or flush its copied
  // stdio buffers.
  _exit(127);
}

}  // namespace

run_result run(const std::string& path, const std::vector<std::string>& argv,
               const run_options& options) {
  run_result result;
  const int in = memfd_with(options.input);
  const int out = memfd_with("");
  const int err = memfd_with("");
  const pid_t pid = fork();
  if (pid == 0)
    exec_child(path, argv, options, in, out, err);
  int status = 0;
  // If fork or waitpid fails, the status keeps its initial -1, which no program that ran can
  // produce. A death by SIGSEGV (11) gives 139.
  if (pid > 0 && waitpid(pid, &status, 0) == pid)
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = read_all(out);
  result.err = read_all(err);
  (void)close(in);
  (void)close(out);
  (void)close(err);
  return result;
}

run_result run(const std::vector<std::string>& argv, const run_options& options) {
  // at() throws on an empty argv, which this overload cannot run, having no program name.
  return run(argv.at(0), argv, options);
}

std::string namespaces_available() {
  // The static makes the check run once per process and keeps its verdict; the namespaces it
  // enters stay in force for the calls that follow.
  static const std::string reason = [] () -> std::string {
    if (geteuid() != 0) {
      // Both IDs are read before unshare, because in a new user namespace without a map they read
      // as the overflow ID.
      const uid_t uid = geteuid();
      const gid_t gid = getegid();
      if (unshare(CLONE_NEWUSER) != 0)
        return std::string("cannot make a user namespace: ") + strerror(errno);
      // An ordinary user may write gid_map only after setgroups is denied, so the order is fixed.
      // For uid 1000 the map is "0 1000 1": root inside is 1000 outside, for one ID.
      if (!write_file("/proc/self/setgroups", "deny") ||
          !write_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
          !write_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"))
        return std::string("cannot map root in the user namespace: ") + strerror(errno);
    }
    const int probe = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (probe < 0)
      return std::string("cannot open /proc/self/ns/net: ") + strerror(errno);
    const bool ok = unshare(CLONE_NEWNET) == 0;
    // The message is built before the close below, which could overwrite errno.
    const std::string why = ok ? "" : std::string("cannot make a network namespace: ") + strerror(errno);
    (void)close(probe);
    return why;
  }();
  return reason;
}

bool namespaces_required() { return TAMBRISK_STRICT != 0; }

int new_netns() {
  // The caller moves too: after several calls it stands in the last namespace made, and the
  // earlier ones live on through their descriptors.
  if (unshare(CLONE_NEWNET) != 0)
    return -1;
  return open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
}

void enter_netns(int netns) { (void)setns(netns, CLONE_NEWNET); }

std::string netns_path(int netns) {
  // Spelled with this process's number because ip opens the path itself, where /proc/self would
  // mean ip. It holds while the descriptor stays open here.
  return "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(netns);
}

std::string ip_batch(int netns, const std::string& commands) {
  run_options options;
  options.netns = netns;
  options.input = commands;
  const run_result r = run({"ip", "-batch", "-"}, options);
  if (r.status == 0)
    return "";
  return "ip exited with " + std::to_string(r.status) + ": " + r.err;
}

int open_capture(const char* ifname) {
  // SOCK_DGRAM strips the link-layer header, so receive() finds the IPv4 header at byte 0.
  const int fd = socket(AF_PACKET, SOCK_DGRAM | SOCK_CLOEXEC, htons(ETH_P_IP));
  if (fd < 0)
    return -1;
  sockaddr_ll at{};
  at.sll_family = AF_PACKET;
  at.sll_protocol = htons(ETH_P_IP);
  at.sll_ifindex = static_cast<int>(if_nametoindex(ifname));
  // Index 0 means there is no such interface; bound with it, the socket would listen on every
  // interface.
  if (at.sll_ifindex == 0 || bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    (void)close(fd);
    return -1;
  }
  return fd;
}

std::vector<datagram> receive(int capture, std::size_t expected) {
  using clock = std::chrono::steady_clock;
  std::vector<datagram> seen;
  const auto deadline = clock::now() + std::chrono::seconds(2);
  for (;;) {
    const bool enough = seen.size() >= expected;
    const auto now = clock::now();
    if (!enough && now >= deadline)
      break;
    // Once enough have come, each further packet starts a fresh 150 ms of quiet, so surplus
    // datagrams are collected too. With expected 0 that is the whole wait.
    const int wait_ms = enough ? 150 : static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count());
    pollfd p{capture, POLLIN, 0};
    if (poll(&p, 1, wait_ms) <= 0)
      break;

    std::uint8_t packet[2048];
    sockaddr_ll from{};
    socklen_t from_len = sizeof from;
    const ssize_t n = recvfrom(capture, packet, sizeof packet, 0,
                               reinterpret_cast<sockaddr*>(&from), &from_len);
    // 20 bytes is the shortest IPv4 header; the test also catches a failed recvfrom. Packet
    // sockets see the host's own outgoing packets as well, which are no arrivals.
    if (n < 20 || from.sll_pkttype == PACKET_OUTGOING)
      continue;
    // The low four bits count 32-bit words: 0x45 gives 5 * 4 = 20 bytes.
    const std::size_t header = static_cast<std::size_t>(packet[0] & 0x0F) * 4;
    if (packet[9] != IPPROTO_UDP || static_cast<std::size_t>(n) < header + 8)
      continue;
    const std::uint8_t* udp = packet + header;
    // The UDP length includes its 8-byte header: a 102-byte payload reads as 110. The payload is
    // cut by this and not by n, which may include link padding.
    const std::size_t udp_len = static_cast<std::size_t>(udp[4] << 8 | udp[5]);
    if (udp_len < 8 || header + udp_len > static_cast<std::size_t>(n))
      continue;
    char address[INET_ADDRSTRLEN];
    (void)inet_ntop(AF_INET, packet + 16, address, sizeof address);
    datagram d;
    d.to = std::string(address) + ":" + std::to_string(udp[2] << 8 | udp[3]);
    d.payload.assign(udp + 8, udp + udp_len);
    seen.push_back(std::move(d));
  }
  return seen;
}

// With `-s 0` strace prints data as "", which sendto_re relies on; `--` ends its options, so the
// program's path can follow.
std::vector<std::string> strace_wrapper(const std::string& trace_file) {
  // LeakSanitizer needs ptrace for itself, which strace already holds.
  return {"env", "ASAN_OPTIONS=detect_leaks=0", "strace", "-qq", "-s", "0", "-e", "trace=socket,setsockopt,sendto,close,write,writev,dup",
          "-o", trace_file, "--"};
}

std::vector<std::string> socket_calls(const std::string& trace_file) {
  static const std::regex socket_re(R"(^socket\(AF_INET, SOCK_DGRAM, IPPROTO_IP\) = (-?\d+))");
  // Splits a line into call, descriptor, remaining arguments and result: `close(3) = 0` gives
  // "close", "3", "" and "0".
  static const std::regex on_fd_re(R"(^(\w+)\((\d+)(?:, (.*))?\) += (-?\d+))");
  static const std::regex sendto_re(
      R"re(^"".*, (\d+), (\w+), \{sa_family=AF_INET, sin_port=htons\((\d+)\), sin_addr=inet_addr\("([\d.]+)"\)\}, (\d+)$)re");
  std::vector<std::string> calls;
  std::ifstream trace(trace_file);
  std::string line;
  std::string sock;         // the socket's descriptor, once made
  std::string stderr_copy;  // a C library may write through a dup of 2
  std::smatch m;
  while (std::getline(trace, line)) {
    if (std::regex_search(line, m, socket_re)) {
      const bool failed = m[1].str().front() == '-';
      calls.emplace_back(failed ? "socket fails" : "socket");
      if (!failed)
        sock = m[1];
      continue;
    }
    if (!std::regex_search(line, m, on_fd_re))
      continue;
    const std::string call = m[1], fd = m[2], args = m[3], result = m[4];
    const std::string fails = result.front() == '-' ? " fails" : "";
    // Writes through the copy are reported as "write 2", so the expected calls do not depend on
    // the C library.
    if (call == "dup") {
      if (fd == "2")
        stderr_copy = result;
    } else if ((call == "write" || call == "writev") &&
               (fd == "1" || fd == "2" || fd == stderr_copy)) {
      // Each write is an event of its own: a line must take one.
      calls.push_back("write " + (fd == "1" ? fd : "2") + fails);
    } else if (!sock.empty() && fd == sock) {
      std::smatch s;
      if (call == "sendto" && std::regex_match(args, s, sendto_re))
        calls.push_back("sendto " + s[4].str() + ":" + s[3].str() + " " + s[1].str() + " " +
                        s[2].str() + " " + s[5].str() + fails);
      else
        calls.push_back(args.empty() ? call + fails : call + " " + args + fails);
      // The number may be reused for another file, whose calls must not be taken for the socket's.
      if (call == "close")
        sock.clear();
    }
    if (call == "close" && fd == stderr_copy)
      stderr_copy.clear();
  }
  return calls;
}

// Takes the first such call in the trace; a failed one reads "= -1 ..." and so also gives -1.
int socket_descriptor(const std::string& trace_file) {
  std::ifstream trace(trace_file);
  const std::string call = "socket(AF_INET, SOCK_DGRAM, IPPROTO_IP) = ";
  for (std::string line; std::getline(trace, line);)
    if (line.rfind(call, 0) == 0)
      return std::atoi(line.c_str() + call.size());
  return -1;
}
