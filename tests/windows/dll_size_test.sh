#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Fails when the DLL, stripped as it is shipped, is larger than the limit.
#   dll_size_test.sh STRIP DLL LIMIT_BYTES
set -euo pipefail
strip=$1 dll=$2 limit=$3
copy=$(mktemp)
trap 'rm -f "$copy"' EXIT
"$strip" -o "$copy" "$dll"
size=$(stat -c %s "$copy")
echo "$(basename "$dll"): $size bytes stripped (at most $limit)"
[ "$size" -le "$limit" ] || { echo "FAIL: the DLL grew past $limit bytes"; exit 1; }
