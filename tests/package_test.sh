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
    cmake --install "$build" --prefix "$prefix" >"$tmp/install.log"
    # udev reads no rule below this prefix: the install says what to run.
    for line in "sudo cp $prefix/lib/udev/rules.d/60-kovra.rules /etc/udev/rules.d/" \
                "sudo udevadm control --reload && sudo udevadm trigger"; do
        grep -qxF "  $line" "$tmp/install.log" || fail "the install does not print '$line'"
    done
    for f in include/kovra.h "$lib/libkovra.so" "$lib/libkovra.so.1" "$lib/libkovra.so.$version" \
             bin/kovra "$lib/cmake/kovra/kovraConfig.cmake" \
             "$lib/cmake/kovra/kovraConfigVersion.cmake" "$lib/cmake/kovra/kovraTargets.cmake" \
             "$lib/pkgconfig/kovra.pc" \
             lib/udev/rules.d/60-kovra.rules share/man/man1/kovra.1 \
             share/bash-completion/completions/kovra share/man/man3/kovra.3 \
             lib/systemd/system/kovra-serve.service etc/default/kovra-serve; do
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
    # The man page: a section for every command of the help, and no complaint
    # from man.
    for cmd in status pulse assert deassert led reset list demo serve help; do
        grep -q "^\.SS $cmd\$" "$prefix/share/man/man1/kovra.1" || fail "the man page lacks $cmd"
    done
    # serve's options, the exit status, the files and the examples are there too.
    for text in '^\.B \\-\\-bind' '^\.B \\-\\-guide\\-rate' '^\.B \\-\\-max\\-pulse' \
                '^\.SH EXIT STATUS' '^\.SH FILES' '^\.SH EXAMPLES' '^\.B kovra pulse east'; do
        grep -q "$text" "$prefix/share/man/man1/kovra.1" || fail "the man page lacks $text"
    done
    # kovra(3): every function of the export list, with its declaration.
    for name in $(sed -n 's/^ *\(KOVRA_[A-Za-z]*\) *@[0-9]*.*/\1/p' "$src/HarrowfenKOVRA_DLL.def"); do
        grep -q "^\.B [a-z ]*$name(" "$prefix/share/man/man3/kovra.3" ||
            fail "kovra(3) lacks $name"
        # And a page of its own, which man follows to kovra(3).
        [ "$(cat "$prefix/share/man/man3/$name.3" 2>/dev/null)" = ".so man3/kovra.3" ] ||
            fail "man $name does not lead to kovra(3)"
    done
    for section in "LINES AND THE MOUNT" "TIME BOUNDS" "CALLING CONVENTION"; do
        grep -q "^\.SH $section\$" "$prefix/share/man/man3/kovra.3" || fail "kovra(3) lacks $section"
    done
    if command -v man >/dev/null; then
        for page in man1/kovra.1 man3/kovra.3; do
            warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 \
                man --warnings -E UTF-8 -l -Tutf8 -Z "$prefix/share/man/$page" 2>&1 >/dev/null)
            [ -z "$warnings" ] || fail "man warns about $page: $warnings"
        done
    fi

    # The service runs the installed tool, and systemd finds nothing wrong in it.
    unit=$prefix/lib/systemd/system/kovra-serve.service
    grep -qxF "ExecStart=$prefix/bin/kovra serve \$KOVRA_SERVE_OPTIONS" "$unit" ||
        fail "the unit does not start $prefix/bin/kovra"
    if command -v systemd-analyze >/dev/null; then
        systemd-analyze verify --man=no "$unit" >"$tmp/verify" 2>&1 ||
            fail "systemd-analyze verify: $(cat "$tmp/verify")"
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
    # The prefix written plainly, so that pkg-config can drop system folders.
    [ "$(pkg-config --variable=includedir kovra)" = "$prefix/include" ] ||
        fail "pkg-config's includedir is $(pkg-config --variable=includedir kovra)"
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
