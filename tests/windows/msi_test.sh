#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Windows Installer packages under Wine, each in a fresh prefix, as a user
# installs them with msiexec:
#   - 64-bit prefix: the package installs; a 32-bit and a 64-bit host
#     program, each in a folder of its own, load the DLL by name alone and
#     find its exports by name and by ordinal; `kovra --version` runs by name
#     from cmd; msiexec /x removes every file, the PATH entry and the
#     product, and the hosts no longer load the DLL. Then an older version
#     installs, the current one replaces it, a rebuilt package of the same
#     version replaces that (one product listed each time), the older one
#     refuses to go back over it, the 32-bit package refuses 64-bit Windows,
#     and the hosts and the removal are checked again.
#   - 32-bit prefix: the 32-bit package, the same for its one host.
#
#   tests/windows/msi_test.sh [MSI_DIR [X86_BUILD X64_BUILD]]
#
# MSI_DIR is scripts/build-msi's output (default build/msi); the builds give
# the host programs (default build/windows-x86 and build/windows-x64).
# KOVRA_MSI_KEEP=1 keeps the prefixes for a look afterwards.
#
# What Wine cannot show: Windows' Settings app (Wine's own list of installed
# programs, `uninstaller --list`, reads the same registry entries); a console
# opened from the desktop after the install (a program started here reads the
# system PATH from the registry afresh, as a new console on Windows does once
# the installer has told Explorer of the change); and a reboot.
set -euo pipefail
cd "$(dirname "$0")/../.."
msi_dir=$(cd "${1:-build/msi}" && pwd)
x86_build=$(cd "${2:-build/windows-x86}" && pwd)
x64_build=$(cd "${3:-build/windows-x64}" && pwd)
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$x64_build/CMakeCache.txt")
old_version=0.9.0
new64=$msi_dir/kovra-$version-x64.msi new32=$msi_dir/kovra-$version-x86.msi
for file in "$new64" "$new32"; do
    [ -f "$file" ] || { echo "FAIL: no $file (run scripts/build-msi first)"; exit 1; }
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/kovra-msi.XXXXXX")
prefix64=$scratch/prefix64 prefix32=$scratch/prefix32
cleanup() {
    for prefix in "$prefix64" "$prefix32"; do
        [ -d "$prefix" ] && WINEPREFIX=$prefix wineserver -k 2>/dev/null || true
    done
    if [ "${KOVRA_MSI_KEEP:-0}" = 1 ]; then echo "kept $scratch"; else rm -rf "$scratch"; fi
}
trap cleanup EXIT

export WINEDEBUG=-all WINEDLLOVERRIDES='mscoree,mshtml=;winemenubuilder.exe=d'
unset DISPLAY WAYLAND_DISPLAY
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}
pass() { echo "ok: $*"; }

# Runs a Windows program in prefix $1 from Unix folder $2; its output goes to
# $scratch/out (Wine's helper processes would hold a pipe open), then to ours.
# Returns the program's exit code.
run() {
    local prefix=$1 folder=$2 status=0
    shift 2
    (cd "$folder" && WINEPREFIX=$prefix wine "$@" </dev/null >"$scratch/out" 2>&1) || status=$?
    tr -d '\r' <"$scratch/out" | sed 's/^/    /'
    return "$status"
}
# msiexec ACTION PACKAGE, quiet, as an administrator runs it unattended.
msiexec() {
    run "$1" "$scratch" msiexec "$2" "Z:${3//\//\\}" /qn
}
product_code() { msiinfo export "$1" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductCode" { print $2 }'; }
# The installed programs Wine lists, as Apps and features does on Windows.
installed() {
    run "$1" "$scratch" uninstaller --list >/dev/null || true
    tr -d '\r' <"$scratch/out" | grep -i '|||kovra$' | cut -d'|' -f1 | sort || true
}
system_path() {
    run "$1" "$scratch" reg query 'HKLM\System\CurrentControlSet\Control\Session Manager\Environment' \
        /v PATH >/dev/null || true
    tr -d '\r' <"$scratch/out" | sed -n 's/^ *PATH *REG_[A-Z_]* *//p'
}
# A host program in a folder of its own below C:\hosts, with the .def to
# check the exports against.
host() {
    local prefix=$1 arch=$2 build=$3
    mkdir -p "$prefix/drive_c/hosts/$arch"
    cp "$build/tests/windows/kovra-installed-host.exe" "$prefix/drive_c/hosts/$arch/"
    cp HarrowfenKOVRA_DLL.def "$prefix/drive_c/hosts/"
}
# Whether the host of arch loads the DLL by name and finds every export.
host_loads() {
    local prefix=$1 arch=$2
    run "$prefix" "$prefix/drive_c/hosts/$arch" kovra-installed-host.exe 'C:\hosts\HarrowfenKOVRA_DLL.def'
}
# The machine a PE file is built for: 4c01 for i386, 6486 for x86-64.
machine() {
    [ -f "$1" ] || return 0
    od -An -tx1 -j $(($(od -An -tu4 -j60 -N4 "$1") + 4)) -N2 "$1" | tr -d ' \n'
}
# kovra, run by name from a new cmd in a folder that does not hold it.
tool_by_name() {
    local status=0
    run "$1" "$scratch" cmd /c kovra --version || status=$?
    if [ "$status" = 0 ] && tr -d '\r' <"$scratch/out" | grep -q "^kovra $version\$"; then
        pass "kovra --version runs by name from cmd"
    else
        fail "kovra --version from cmd: exit $status"
    fi
}

# The older package: the same files under a lower version; and the current
# version built again, as a rebuilt package has a product code of its own.
scripts/build-msi --version "$old_version" --out "$scratch/old" >/dev/null
old64=$scratch/old/kovra-$old_version-x64.msi
scripts/build-msi --version "$version" --out "$scratch/again" >/dev/null
again64=$scratch/again/kovra-$version-x64.msi

# The two prefixes, made side by side (each has its own wineserver).
make_prefix() {
    WINEPREFIX=$1 WINEARCH=$2 wineboot --init >"$1.log" 2>&1 </dev/null &&
        WINEPREFIX=$1 wineserver -w
}
started=$SECONDS
make_prefix "$prefix64" win64 &
made64=$!
make_prefix "$prefix32" win32 &
made32=$!
wait "$made64" || { echo "FAIL: wineboot (win64)"; cat "$prefix64.log"; exit 1; }
wait "$made32" || { echo "FAIL: wineboot (win32)"; cat "$prefix32.log"; exit 1; }
echo "prefixes made in $((SECONDS - started)) s"

echo "== 64-bit Windows: $(basename "$new64")"
p=$prefix64 c=$prefix64/drive_c
sys32=$c/windows/system32 wow64=$c/windows/syswow64 folder="$c/Program Files/kovra"
host "$p" x86 "$x86_build"
host "$p" x64 "$x64_build"

# What an install of the 64-bit package $1 must have put in place.
check_installed64() {
    [ "$(installed "$p")" = "$(product_code "$1")" ] ||
        fail "listed as installed: '$(installed "$p" | tr '\n' ' ')', not $(product_code "$1") alone"
    [ "$(machine "$wow64/HarrowfenKOVRA_DLL.dll")" = 4c01 ] &&
        [ "$(machine "$sys32/HarrowfenKOVRA_DLL.dll")" = 6486 ] &&
        pass "the 32-bit DLL is in SysWOW64, the 64-bit one in System32" ||
        fail "SysWOW64 holds a DLL for '$(machine "$wow64/HarrowfenKOVRA_DLL.dll")', System32 for '$(machine "$sys32/HarrowfenKOVRA_DLL.dll")'"
    [ "$(machine "$folder/kovra.exe")" = 6486 ] && [ -f "$folder/README.txt" ] &&
        [ -f "$folder/LICENSE.txt" ] && pass "the 64-bit kovra.exe, README.txt and LICENSE.txt in Program Files\\kovra" ||
        fail "Program Files\\kovra holds: $(ls "$folder" 2>&1 | tr '\n' ' ')"
    for arch in x86 x64; do
        if host_loads "$p" $arch; then pass "the $arch host loads the DLL by name"; else fail "the $arch host did not load the DLL"; fi
    done
    case ";$(system_path "$p");" in
    *';C:\Program Files\kovra\;'*) pass "Program Files\\kovra is on the system PATH" ;;
    *) fail "the system PATH is $(system_path "$p")" ;;
    esac
}
# What msiexec /x must have taken away.
check_removed64() {
    [ -z "$(installed "$p")" ] || fail "still listed as installed: $(installed "$p")"
    left=$(ls -d "$wow64/HarrowfenKOVRA_DLL.dll" "$sys32/HarrowfenKOVRA_DLL.dll" "$folder" 2>/dev/null || true)
    [ -z "$left" ] && pass "every file and the folder removed" || fail "left behind: $left"
    case ";$(system_path "$p");" in
    *kovra*) fail "the system PATH still names kovra: $(system_path "$p")" ;;
    *) pass "the PATH entry removed" ;;
    esac
    for arch in x86 x64; do
        status=0
        host_loads "$p" $arch >/dev/null || status=$?
        [ "$status" = 2 ] && pass "the $arch host no longer loads the DLL" || fail "the $arch host: exit $status after the uninstall"
    done
}

if msiexec "$p" /i "$new64"; then pass "$version installs"; else fail "$version did not install"; fi
check_installed64 "$new64"
tool_by_name "$p"
if msiexec "$p" /x "$new64"; then pass "msiexec /x"; else fail "msiexec /x failed"; fi
check_removed64

# Whether package $1 is the one product listed.
replaced() {
    if [ "$(installed "$p")" = "$(product_code "$1")" ]; then pass "$2"; else fail "not so: $2"; fi
}

# The upgrade. Wine's msiexec leaves the separator of a removed PATH part
# behind, and Wine's cmd stops its PATH search at an empty entry, so kovra is
# run by name after the clean install above only.
if msiexec "$p" /i "$old64"; then pass "$old_version installs"; else fail "$old_version did not install"; fi
replaced "$old64" "$old_version is the one product listed"
if msiexec "$p" /i "$new64"; then pass "$version installs over $old_version"; else fail "$version did not install over $old_version"; fi
replaced "$new64" "$version replaced $old_version"
if msiexec "$p" /i "$again64"; then pass "a rebuilt $version installs over $version"; else fail "a rebuilt $version did not install"; fi
replaced "$again64" "the rebuilt $version replaced the first"
if msiexec "$p" /i "$old64"; then fail "$old_version installed over $version"; else pass "$old_version refuses to replace $version"; fi
if msiexec "$p" /i "$new32"; then fail "the 32-bit package installed on 64-bit Windows"; else pass "the 32-bit package refuses 64-bit Windows"; fi
check_installed64 "$again64"
if msiexec "$p" /x "$again64"; then pass "msiexec /x"; else fail "msiexec /x failed"; fi
check_removed64

echo "== 32-bit Windows: $(basename "$new32")"
p=$prefix32 c=$prefix32/drive_c
sys32=$c/windows/system32 folder="$c/Program Files/kovra"
host "$p" x86 "$x86_build"
if msiexec "$p" /i "$new32"; then pass "$version installs"; else fail "$version did not install"; fi
[ "$(installed "$p")" = "$(product_code "$new32")" ] || fail "not listed as installed"
[ "$(machine "$sys32/HarrowfenKOVRA_DLL.dll")" = 4c01 ] && [ "$(machine "$folder/kovra.exe")" = 4c01 ] &&
    pass "the DLL is in System32, kovra.exe in Program Files\\kovra" || fail "the files are not in place"
if host_loads "$p" x86; then pass "the x86 host loads the DLL by name"; else fail "the x86 host did not load the DLL"; fi
tool_by_name "$p"
if msiexec "$p" /x "$new32"; then pass "msiexec /x"; else fail "msiexec /x failed"; fi
left=$(ls -d "$sys32/HarrowfenKOVRA_DLL.dll" "$folder" 2>/dev/null || true)
[ -z "$left" ] && [ -z "$(installed "$p")" ] && pass "every file removed, nothing listed" ||
    fail "left behind: $left $(installed "$p")"
status=0
host_loads "$p" x86 >/dev/null || status=$?
[ "$status" = 2 ] && pass "the x86 host no longer loads the DLL" || fail "the x86 host: exit $status after the uninstall"

echo "msi test: $failures failures, $((SECONDS - started)) s after the prefixes were begun"
[ "$failures" = 0 ]
