// SPDX-License-Identifier: MIT
// The relay's parts that need no network: what counts as a request, the
// files it takes for its own, and the key files' modes.  The policy,
// keyed requests, rate limits and the frame it sends have their own
// sources beside this one (one program, relay_unit_test).
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "lib/read_file.hpp"
#include "lib/wake_payload.hpp"
#include "relay/forward/decide.hpp"
#include "relay/forward/egress_frame.hpp"
#include "relay/keyed/keyed.hpp"
#include "relay/files/own_file.hpp"
#include "relay/policy/policy.hpp"
#include "relay/rate_limit.hpp"
#include "relay/forward/request.hpp"

#include "relay_cases.hpp"

namespace {

// A keyed request's 49 octets: version, key id, time, nonce, MAC.
bytes auth_octets(std::uint8_t version = 1) {
  bytes a(49, 0);
  a[0] = version;
  a[9 + 7] = 0x2A;  // time 42
  return a;
}

TEST(Request, Table) {
  bytes one_copy_differs = wake(kTarget);
  one_copy_differs[6 + 6 * 7] ^= 1;
  bytes last_copy_differs = wake(kTarget);
  last_copy_differs[101] ^= 0x80;
  bytes cut = wake(kTarget);
  cut.pop_back();
  const struct {
    const char* name;
    bytes payload;
    int password;  // -1: not a request
  } cases[] = {
      {"a wake-up alone", wake(kTarget), 0},
      {"with four octets of password", wake(kTarget) + bytes{1, 2, 3, 4}, 4},
      {"with six", wake(kTarget) + bytes{1, 2, 3, 4, 5, 6}, 6},
      {"five octets after", wake(kTarget) + bytes{1, 2, 3, 4, 5}, -1},
      {"one octet after", wake(kTarget) + bytes{1}, -1},
      {"two wake-ups", wake(kTarget) + wake(kTarget), -1},
      {"an octet before", bytes{0} + wake(kTarget), -1},
      {"a copy differs", one_copy_differs, -1},
      {"the sixteenth copy differs", last_copy_differs, -1},
      {"keyed", wake(kTarget) + auth_octets(), 0},
      {"keyed, with four octets of password", wake(kTarget) + bytes{1, 2, 3, 4} + auth_octets(), 4},
      {"keyed, with six", wake(kTarget) + bytes{1, 2, 3, 4, 5, 6} + auth_octets(), 6},
      {"keyed, five octets of password", wake(kTarget) + bytes{1, 2, 3, 4, 5} + auth_octets(), -1},
      {"an authenticator of another version", wake(kTarget) + auth_octets(2), -1},
      {"an authenticator cut short", wake(kTarget) + bytes(48, 1), -1},
      {"cut short", cut, -1},
      {"empty", bytes{}, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<wake_request> r = parse_request(c.payload);
    ASSERT_EQ(r.has_value(), c.password >= 0);
    if (r) {
      EXPECT_EQ(r->keyed, c.payload.size() > 108);
      if (r->keyed) {
        EXPECT_EQ(r->auth.time, 42U);
        EXPECT_EQ(r->auth.signed_length, c.payload.size() - 16);
      }
      EXPECT_EQ(r->target, kTarget);
      EXPECT_EQ(r->password_length, static_cast<std::size_t>(c.password));
      if (c.password > 0) {
        EXPECT_EQ(r->password[0], 1);
      }
    }
  }
}

}  // namespace

// A key file group or others may read or write is refused, by the relay
// and the waker alike, with its mode in the message: whichever bit it is.
// What the relay takes for a file of its own beside its state, in a
// directory others may write: what it made, or one of its user's (or
// root's) that only it may write; anything else is refused, and said.
TEST(OwnFile, OnlyTheRelaysOwnIsTaken) {
  std::array<char, 64> dir{};
  std::strcpy(dir.data(), "/tmp/tambrisk-own-XXXXXX");
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const std::string path = std::string(dir.data()) + "/f";
  const std::string other = std::string(dir.data()) + "/g";
  const auto made = [&](unsigned mode) {
    const int fd = open(other.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
    return fd >= 0 && close(fd) == 0 && chmod(other.c_str(), mode) == 0;
  };
  const bool root = geteuid() == 0;
  const struct {
    const char* name;
    std::function<bool()> put;  // what stands at `path` (false: could not be put there)
    long uid;
    const char* why;  // nullptr: taken
  } rows[] = {
      {"nothing: made", [] { return true; }, -1, nullptr},
      {"its own, mode 0644", [&] { return made(0644) && rename(other.c_str(), path.c_str()) == 0; }, -1, nullptr},
      {"its own, writable by others", [&] { return made(0666) && rename(other.c_str(), path.c_str()) == 0; }, -1,
       "writable by others (mode 0666)"},
      {"its own, writable by its group", [&] { return made(0620) && rename(other.c_str(), path.c_str()) == 0; },
       -1, "writable by others (mode 0620)"},
      {"a symbolic link to its own", [&] { return made(0600) && symlink(other.c_str(), path.c_str()) == 0; }, -1,
       "a symbolic link"},
      {"a hard link to its own", [&] { return made(0600) && link(other.c_str(), path.c_str()) == 0; }, -1,
       "a file with another name (a hard link)"},
      {"a FIFO", [&] { return mkfifo(path.c_str(), 0600) == 0; }, -1, "a FIFO"},
      {"a directory", [&] { return mkdir(path.c_str(), 0700) == 0; }, -1, "something other than a file"},
      // (Another user's: where the test may give a file away.)
      {"another user's", [&] { return root && made(0600) && chown(other.c_str(), 4242, 4242) == 0 &&
                                      rename(other.c_str(), path.c_str()) == 0; },
       -1, "owned by uid 4242, neither root nor the relay's user"},
      {"the user's the relay becomes", [&] { return root && made(0600) && chown(other.c_str(), 4242, 4242) == 0 &&
                                                   rename(other.c_str(), path.c_str()) == 0; },
       4242, nullptr},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    (void)rmdir(path.c_str());
    (void)unlink(path.c_str());
    (void)unlink(other.c_str());
    if (!r.put()) {
      EXPECT_FALSE(root) << "could not be put there";
      continue;
    }
    std::array<char, 128> why{};
    why[0] = 'x';
    const int fd = open_own_file(path.c_str(), 0600, r.uid, why);
    if (r.why == nullptr) {
      EXPECT_GE(fd, 0);
      EXPECT_EQ(std::string(why.data()), "");
    } else {
      EXPECT_EQ(fd, -1);
      EXPECT_EQ(errno, EPERM);
      EXPECT_EQ(std::string(why.data()), r.why);
    }
    if (fd >= 0)
      (void)close(fd);
  }
  struct stat st {};
  EXPECT_TRUE(lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) << "left where it stood";
  (void)unlink(path.c_str());
  (void)unlink(other.c_str());
  (void)rmdir(dir.data());
}

TEST(Keys, AnyModeOpenToOthersIsSeen) {
  std::array<char, 64> dir{};
  std::strcpy(dir.data(), "/tmp/tambrisk-keys-XXXXXX");
  ASSERT_NE(mkdtemp(dir.data()), nullptr);
  const std::string path = std::string(dir.data()) + "/key";
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  (void)close(fd);
  for (const unsigned mode : {0600U, 0400U, 0640U, 0660U, 0644U, 0604U, 0620U, 0602U, 0610U}) {
    ASSERT_EQ(chmod(path.c_str(), mode), 0);
    EXPECT_EQ(open_to_others(path.c_str()), (mode & 077) != 0 ? mode : 0U) << std::oct << mode;
  }
  (void)unlink(path.c_str());
  (void)rmdir(dir.data());
}
