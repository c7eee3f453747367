// SPDX-License-Identifier: MIT
// Descriptors 0, 1 and 2 open before anything else is: a program started
// with one of them closed would otherwise hand that number to the next
// socket or file it opens, and write its messages into it (a packet
// socket on descriptor 2 sends them out as frames).
#ifndef TAMBRISK_WOL_STD_DESCRIPTORS_HPP
#define TAMBRISK_WOL_STD_DESCRIPTORS_HPP

// Opens /dev/null on each of 0, 1 and 2 that is closed.  Returns false
// when that fails; the caller has nowhere to say so and should stop.
bool open_standard_descriptors();

#endif  // TAMBRISK_WOL_STD_DESCRIPTORS_HPP
