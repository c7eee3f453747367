// SPDX-License-Identifier: MIT
// Running programs inside network namespaces that belong to the test
// process.  A namespace lives only as long as a descriptor or a process
// holds it, so every one made here vanishes with the test process,
// however the test ends: there is nothing to tear down by hand.
#ifndef TAMBRISK_WOL_TESTS_SANDBOX_HPP
#define TAMBRISK_WOL_TESTS_SANDBOX_HPP

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct run_result {
  int status = -1;  // exit status, or 128 + the signal that ended it
  std::string out;
  std::string err;
};

struct run_options {
  int netns = -1;                    // network namespace to run in
  std::vector<std::string> wrapper;  // a command that runs the program, e.g. strace
  std::string input;                 // its standard input
  bool close_stdin = false;          // start it with descriptor 0 closed instead
};

// Runs path with the argument vector argv (argv[0] included; it may be
// empty) and waits for it.
run_result run(const std::string& path, const std::vector<std::string>& argv,
               const run_options& options = {});

// Runs argv, with argv[0] looked up in PATH.
run_result run(const std::vector<std::string>& argv, const run_options& options = {});

// Whether this process may make network namespaces; as an ordinary
// user it becomes root of a user namespace of its own first.  Returns
// an empty string, or the reason why it cannot.
std::string namespaces_available();

// Whether namespace tests must run rather than skip: they must in a
// strict build, as CI's.
bool namespaces_required();

// Makes a new network namespace, moves this process into it and
// returns a descriptor that keeps it alive.
int new_netns();
void enter_netns(int netns);

// A path naming the namespace, for ip's "netns" argument.
std::string netns_path(int netns);

// Feeds commands to `ip -batch -` in the namespace; returns ip's
// complaints, or an empty string when all went well.
std::string ip_batch(int netns, const std::string& commands);

// A UDP datagram seen on an interface: destination and payload.
struct datagram {
  std::string to;  // "a.b.c.d:port"
  std::vector<std::uint8_t> payload;
};

// Opens a socket that sees every IPv4 packet arriving on the interface
// ifname of the namespace this process is in.
int open_capture(const char* ifname);

// Waits until `expected` datagrams have arrived (two seconds at most),
// then a little longer for any that should not have.
std::vector<datagram> receive(int capture, std::size_t expected);

// A wrapper that records the program's system calls in trace_file.
std::vector<std::string> strace_wrapper(const std::string& trace_file);

// The calls a traced run made on its one inet socket, and its writes to
// standard output and standard error, as short lines: "socket",
// "setsockopt SOL_SOCKET, SO_BROADCAST, [1], 4",
// "sendto 192.0.2.4:9 102 0 16", "close", "write 2" (each write or
// writev on its own: a line must take exactly one);
// " fails" is added
// to a call that failed.
std::vector<std::string> socket_calls(const std::string& trace_file);

// The descriptor a traced run's inet socket got, or -1 without one.
int socket_descriptor(const std::string& trace_file);

#endif  // TAMBRISK_WOL_TESTS_SANDBOX_HPP
