// SPDX-License-Identifier: MIT
#include "lib/signals.hpp"

#include <signal.h>
#include <sys/signalfd.h>

int signal_descriptor(std::initializer_list<int> signals) {
  sigset_t set;
  (void)sigemptyset(&set);
  for (const int s : signals)
    (void)sigaddset(&set, s);
  if (sigprocmask(SIG_BLOCK, &set, nullptr) != 0)
    return -1;
  (void)signal(SIGPIPE, SIG_IGN);
  return signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
}
