#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Checks that a binary needs exactly the shared libraries named, in order.
# Usage: tests/package/runtime_libraries.sh BINARY [LIBRARY...]
set -euo pipefail
binary=$1
shift
needed=$(readelf -dW "$binary" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | xargs)
echo "needs: ${needed:-nothing}"
[[ $needed == "$*" ]] || { echo "FAIL: want: ${*:-nothing}"; exit 1; }
