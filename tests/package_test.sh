#!/usr/bin/env bash
# The installed tree and the Debian package, as their users get them.
#   package_test.sh install SOURCE_DIR BUILD_DIR VERSION
#     installs into a temporary prefix and checks each file; builds a C host
#     against it with find_package and with pkg-config, and runs both.
#   package_test.sh deb SOURCE_DIR BUILD_DIR VERSION
#     makes the .deb and checks that it holds what an install to /usr puts
#     in place, nothing more or less.
set -euo pipefail
mode=$1 src=$2 build=$3 version=$4
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

case $mode in
install)
    prefix=$tmp/prefix
    cmake --install "$build" --prefix "$prefix" >/dev/null
    for f in include/kovra.h lib/libkovra.so lib/libkovra.so.1 "lib/libkovra.so.$version" \
             bin/kovra lib/cmake/kovra/kovraConfig.cmake lib/cmake/kovra/kovraConfigVersion.cmake \
             lib/cmake/kovra/kovraTargets.cmake lib/pkgconfig/kovra.pc \
             lib/udev/rules.d/60-kovra.rules; do
        [ -e "$prefix/$f" ] || fail "the install lacks $f"
    done
    soname=$(readelf -d "$prefix/lib/libkovra.so.$version" | sed -n 's/.*soname: \[\(.*\)\]/\1/p')
    [ "$soname" = "libkovra.so.${version%%.*}" ] || fail "SONAME is '$soname'"
    grep -qxF 'KERNEL=="hidraw*", ATTRS{idVendor}=="134a", ATTRS{idProduct}=="9020", TAG+="uaccess"' \
        "$prefix/lib/udev/rules.d/60-kovra.rules" || fail "the udev rule is not the adapter's"

    # The tool carries its own copy of the library code.
    if readelf -d "$prefix/bin/kovra" | grep -q 'libkovra'; then fail "the tool needs libkovra.so"; fi
    [ "$("$prefix/bin/kovra" --version)" = "kovra $version" ] || fail "the tool's version"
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
    export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
    [ "$(pkg-config --modversion kovra)" = "$version" ] || fail "pkg-config's version"
    # shellcheck disable=SC2046
    cc -o "$tmp/pc-host" "$src/tests/consumer/consumer.c" $(pkg-config --cflags --libs kovra) \
        || fail "building the pkg-config host"
    LD_LIBRARY_PATH=$prefix/lib "$tmp/pc-host" || fail "the pkg-config host did not run"
    ;;
deb)
    DESTDIR=$tmp/root cmake --install "$build" --prefix /usr >/dev/null
    (cd "$tmp/root" && find . ! -type d | sort) >"$tmp/installed"
    cpack -G DEB --config "$build/CPackConfig.cmake" -B "$tmp/deb" >"$tmp/log" 2>&1 \
        || { cat "$tmp/log"; fail "cpack"; }
    deb=$(ls "$tmp"/deb/*.deb)
    dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort >"$tmp/packaged"
    diff -u "$tmp/installed" "$tmp/packaged" || fail "the package and the install differ"
    [ "$(dpkg-deb -f "$deb" Package)" = kovra ] || fail "package name"
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version"
    ;;
*)
    fail "unknown mode $mode"
    ;;
esac
echo "ok: $mode"
