// SPDX-License-Identifier: MIT
// Lines written in one system call each, whatever the C library and
// however long the line, so that the lines of programs sharing a log or
// a pipe never interleave.  (stdio splits them: musl writes perror's
// parts one by one, and any library splits a line longer than its
// buffer.)
#ifndef TAMBRISK_WOL_LINE_WRITE_HPP
#define TAMBRISK_WOL_LINE_WRITE_HPP

#include <initializer_list>

// Writes the parts, then a newline, to fd in a single gathered write.
void write_line(int fd, std::initializer_list<const char*> parts);

// "what: text" on standard error.
void error_line(const char* what, const char* text);

// "what: " and the system's reason for errno, as perror would say it.
void error_line_errno(const char* what);

#endif  // TAMBRISK_WOL_LINE_WRITE_HPP
