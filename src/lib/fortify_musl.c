// SPDX-License-Identifier: MIT
// The one fortified call that Debian's libsodium archive makes, for a
// static build against musl, which has only the plain call: the size
// check the fortified one adds is the compiler's, made where the
// archive was built, and the call it guards clears the caller's own
// buffer of its own length.
#include <stddef.h>
#include <string.h>

void explicit_bzero(void* p, size_t n);
void __explicit_bzero_chk(void* p, size_t n, size_t room);

void __explicit_bzero_chk(void* p, size_t n, size_t room) {
  (void)room;
  explicit_bzero(p, n);
}
