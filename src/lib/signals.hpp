// SPDX-License-Identifier: MIT
// Signals as readable data: the loop ends or acts between datagrams or
// frames, never in a handler.  SIGPIPE is ignored, so that write()
// reports a reader gone.
#ifndef TAMBRISK_WOL_SIGNALS_HPP
#define TAMBRISK_WOL_SIGNALS_HPP

#include <initializer_list>

// Blocks `signals` and returns a descriptor that reads them
// (non-blocking, close-on-exec), or -1 with errno set.
int signal_descriptor(std::initializer_list<int> signals);

#endif  // TAMBRISK_WOL_SIGNALS_HPP
