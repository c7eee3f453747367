// SPDX-License-Identifier: MIT
// The one fortified call that Debian's Nettle archive makes, for a
// static build against musl, which has only the plain call.  Nettle
// makes it only to say which code it picked for this processor, when
// NETTLE_FAT_VERBOSE is set.
#include <stdarg.h>
#include <stdio.h>

int __fprintf_chk(FILE* stream, int flag, const char* format, ...);

int __fprintf_chk(FILE* stream, int flag, const char* format, ...) {
  (void)flag;
  va_list values;
  va_start(values, format);
  const int n = vfprintf(stream, format, values);
  va_end(values);
  return n;
}
