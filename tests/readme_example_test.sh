#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The README's C example is the program the build compiles, line for line
# (the file's licence line aside), so the README never shows code that does
# not build.
#   readme_example_test.sh README.md EXAMPLE.c
set -euo pipefail
readme=$1 example=$2
shown=$(awk '/^```c$/ { inside = 1; next } inside && /^```$/ { exit } inside' "$readme")
built=$(grep -v 'SPDX-License-Identifier' "$example")
if [ "$shown" != "$built" ]; then
    echo "FAIL: the README's C example differs from $example:"
    diff <(echo "$shown") <(echo "$built")
    exit 1
fi
echo "ok: the README shows $example"
