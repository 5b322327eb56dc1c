#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The installed tree, as its users get it.
#   package_test.sh install SOURCE_DIR BUILD_DIR VERSION LIBDIR
#     installs into a temporary prefix and checks each file; builds a C host
#     against it with find_package and with pkg-config, and runs both.
#     LIBDIR is the build's CMAKE_INSTALL_LIBDIR (lib, or lib/<triplet>).
# (The Debian packages have a test of their own: tests/debian_test.sh.)
set -euo pipefail
mode=$1 src=$2 build=$3 version=$4 lib=$5
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

case $mode in
install)
    prefix=$tmp/prefix
    cmake --install "$build" --prefix "$prefix" >/dev/null
    for f in include/kovra.h "$lib/libkovra.so" "$lib/libkovra.so.1" "$lib/libkovra.so.$version" \
             bin/kovra "$lib/cmake/kovra/kovraConfig.cmake" \
             "$lib/cmake/kovra/kovraConfigVersion.cmake" "$lib/cmake/kovra/kovraTargets.cmake" \
             "$lib/pkgconfig/kovra.pc" \
             lib/udev/rules.d/60-kovra.rules share/man/man1/kovra.1 \
             share/bash-completion/completions/kovra; do
        [ -e "$prefix/$f" ] || fail "the install lacks $f"
    done
    soname=$(readelf -d "$prefix/$lib/libkovra.so.$version" | sed -n 's/.*soname: \[\(.*\)\]/\1/p')
    [ "$soname" = "libkovra.so.${version%%.*}" ] || fail "SONAME is '$soname'"
    rule='KERNEL=="hidraw*", KERNELS=="0003:134A:9020.*", MODE="0660", GROUP="plugdev", '
    rule+='TAG+="uaccess"'
    grep -qxF "$rule" "$prefix/lib/udev/rules.d/60-kovra.rules" ||
        fail "the udev rule is not the adapter's"
    # The header carries the version that pkg-config and CMake give.
    grep -qxF "#define KOVRA_VERSION_STRING \"$version\"" "$prefix/include/kovra.h" \
        || fail "the installed header's version is not $version"
    # The man page: every command of the help, and no complaint from man.
    for cmd in status pulse assert deassert led reset list demo help; do
        grep -q "^$cmd" "$prefix/share/man/man1/kovra.1" || fail "the man page lacks $cmd"
    done
    if command -v man >/dev/null; then
        warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
            man --warnings -E UTF-8 -l -Tutf8 -Z "$prefix/share/man/man1/kovra.1" 2>&1 >/dev/null)
        [ -z "$warnings" ] || fail "man warns about kovra.1: $warnings"
    fi

    # The tool carries its own copy of the library code.
    if readelf -d "$prefix/bin/kovra" | grep -q 'libkovra'; then fail "the tool needs libkovra.so"; fi
    [ "$("$prefix/bin/kovra" --version | head -n1)" = "kovra $version" ] ||
        fail "the tool's version"
    "$prefix/bin/kovra" --virtual status >/dev/null || fail "the installed tool does not run"

    # A CMake host.
    cmake -S "$src/tests/consumer" -B "$tmp/cmake-host" -DCMAKE_PREFIX_PATH="$prefix" \
        -DKOVRA_WANTED_VERSION="$version" >"$tmp/log" 2>&1 || { cat "$tmp/log"; fail "find_package(kovra)"; }
    cmake --build "$tmp/cmake-host" >"$tmp/log" 2>&1 || { cat "$tmp/log"; fail "building the CMake host"; }
    "$tmp/cmake-host/consumer" || fail "the CMake host did not run"
    # The version file turns away a host that wants the next major version.
    if cmake -S "$src/tests/consumer" -B "$tmp/cmake-host-next" -DCMAKE_PREFIX_PATH="$prefix" \
        -DKOVRA_WANTED_VERSION="$(( ${version%%.*} + 1 )).0" >/dev/null 2>&1; then
        fail "find_package accepted a version from another major"
    fi

    # A pkg-config host.
    export PKG_CONFIG_PATH=$prefix/$lib/pkgconfig
    [ "$(pkg-config --modversion kovra)" = "$version" ] || fail "pkg-config's version"
    # shellcheck disable=SC2046
    cc -o "$tmp/pc-host" "$src/tests/consumer/consumer.c" $(pkg-config --cflags --libs kovra) \
        || fail "building the pkg-config host"
    LD_LIBRARY_PATH=$prefix/$lib "$tmp/pc-host" || fail "the pkg-config host did not run"
    ;;
*)
    fail "unknown mode $mode"
    ;;
esac
echo "ok: $mode"
