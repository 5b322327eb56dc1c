#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Instructions per call of the control path, from callgrind's totals for two
# run lengths (start-up cancels out). Usage: bench/callgrind.sh BUILD_DIR
set -euo pipefail
prog=${1:-build/linux}/bench/kovra_control_count
count() {
    local out
    out=$(mktemp)
    valgrind --tool=callgrind --callgrind-out-file="$out" "$prog" "$1" "$2" >/dev/null 2>&1
    awk '/^totals:/ {print $2}' "$out"
    rm -f "$out"
}
for kind in command status; do
    small=$(count 1000 "$kind")
    large=$(count 11000 "$kind")
    echo "$kind: $(( (large - small) / 10000 )) instructions per call"
done
