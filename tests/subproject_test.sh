#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The kovra tree added to a host project with add_subdirectory, on the null
# backend (the one of systems without hidraw or Win32):
#   subproject_test.sh SOURCE_DIR
# The host's configure checks that none of our tests or test targets joined
# it (tests/subproject/CMakeLists.txt); here the host and our library and
# tool are built, and the host's own test, our library and the tool run.
set -euo pipefail
src=$1
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake -S "$src/tests/subproject" -B "$tmp/host" -DKOVRA_TREE="$src" -DKOVRA_BACKEND=null \
    -DKOVRA_WERROR=ON >"$tmp/log" 2>&1 || { cat "$tmp/log"; fail "configuring the host"; }
[ ! -e "$tmp/host/CPackConfig.cmake" ] || fail "kovra's cpack configuration is in the host"
[ ! -e "$tmp/host/kovra/DartConfiguration.tcl" ] || fail "kovra set up CTest in the host"
cmake --build "$tmp/host" -j 4 >"$tmp/log" 2>&1 || { cat "$tmp/log"; fail "building the host"; }

# The host's own test is its only one.
listed=$(cd "$tmp/host" && ctest -N | sed -n 's/^Total Tests: //p')
[ "$listed" = 1 ] || fail "the host lists $listed tests, not its one"
(cd "$tmp/host" && ctest --output-on-failure) >"$tmp/log" 2>&1 \
    || { cat "$tmp/log"; fail "the host's test"; }

# On the null backend nothing is found, and the virtual adapter still works.
tool=$tmp/host/kovra/tools/kovra/kovra
if "$tool" status >"$tmp/out" 2>&1; then fail "the null backend found an adapter"; fi
grep -q 'no adapter found' "$tmp/out" || fail "the tool said: $(cat "$tmp/out")"
"$tool" --virtual pulse east 1 >/dev/null || fail "kovra --virtual on the null backend"
echo "host project built and ran with kovra as a subdirectory"
