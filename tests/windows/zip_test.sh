#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Makes the Windows zip with cpack and checks that it holds both DLLs, each
# with the tool, in x86/ and x64/, and the header, the .def, the licence and
# the text that says where each DLL goes once.
set -euo pipefail
build=$1 x86_build=$2 version=$3

if [ -z "$x86_build" ] || [ ! -f "$x86_build/HarrowfenKOVRA_DLL.dll" ]; then
    echo "skipped: no 32-bit build beside this one (build the windows-x86 preset first)"
    exit 77
fi
cd "$build"
cpack -G ZIP >/dev/null
top=kovra-$version-windows
listing=$(cmake -E tar tf "$top.zip" | grep -v '/$' | sort)
expected=$(printf '%s\n' "$top/HarrowfenKOVRA_DLL.def" "$top/INSTALL.txt" "$top/LICENSE" \
    "$top/include/kovra.h" \
    "$top/x64/HarrowfenKOVRA_DLL.dll" "$top/x64/kovra.exe" \
    "$top/x86/HarrowfenKOVRA_DLL.dll" "$top/x86/kovra.exe" | sort)
if [ "$listing" != "$expected" ]; then
    echo "FAIL: the zip holds"; echo "$listing"; echo "expected"; echo "$expected"
    exit 1
fi
# Each folder's DLL is the build's own: 32-bit in x86/, 64-bit in x64/.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
(cd "$scratch" && cmake -E tar xf "$build/$top.zip")
machine() { od -An -tx1 -j $(( $(od -An -tu4 -j60 -N4 "$1") + 4 )) -N2 "$1" | tr -d ' '; }
[ "$(machine "$scratch/$top/x86/HarrowfenKOVRA_DLL.dll")" = "4c01" ] || { echo "FAIL: x86 DLL is not i386"; exit 1; }
[ "$(machine "$scratch/$top/x64/HarrowfenKOVRA_DLL.dll")" = "6486" ] || { echo "FAIL: x64 DLL is not x86-64"; exit 1; }
echo "zip holds both DLLs, the tool, the header and the .def"
