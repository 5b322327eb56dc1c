#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The Debian packages as a user and a packager get them, after
# scripts/build-debs: for each architecture the three packages hold exactly
# the files Debian expects, their Architecture is the machine of the code
# inside, the library carries its shlibs, symbols and ldconfig trigger, and
# lintian finds nothing in them nor in the source package. Then all of them
# go into one scratch root with dpkg, the libraries of every architecture
# side by side, and a host is built against the installed development files.
#   tests/debian_test.sh DEB_FOLDER ARCH...   (the .debs are in DEB_FOLDER/ARCH/)
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
debs=$1
shift
# The packages' version (the changelog's), and the tree's own, which names the
# library and which the tool prints.
version=$(cd "$src" && dpkg-parsechangelog -S Version)
upstream=$(sed -n 's/^project(kovra VERSION \([0-9.]*\).*/\1/p' "$src/CMakeLists.txt")
[ "${version%-*}" = "$upstream" ] || { echo "debian/changelog's $version is not $upstream" >&2; exit 1; }
native=$(dpkg --print-architecture)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The ELF machine and class each Debian architecture must carry.
declare -A machine=([amd64]=62 [i386]=3 [arm64]=183 [armhf]=40)
declare -A class=([amd64]=2 [i386]=1 [arm64]=2 [armhf]=1)
# lint FILE...: lintian's tags (errors, warnings, info, pedantic, experimental)
# that no override explains, on stdout. As an ordinary user: as root lintian
# only warns that it runs as root and checks nothing. Overrides are read
# from the packages themselves.
lint() {
    local dir=$tmp/lint
    rm -rf "$dir"
    mkdir -p "$dir"
    cp "$@" "$dir/"
    local run=()
    if [ "$(id -u)" -eq 0 ]; then
        chmod 755 "$tmp"
        chown -R nobody: "$dir"
        run=(runuser -u nobody -- env HOME="$dir" TMPDIR="$dir")
    fi
    local rc=0
    # The packages and the .dsc; the tarballs beside the .dsc are read through it.
    local names=() f
    for f in "$@"; do
        case $f in *.deb | *.dsc | *.changes) names+=("${f##*/}") ;; esac
    done
    (cd "$dir" && "${run[@]}" lintian -EvI --pedantic --tag-display-limit 0 "${names[@]}") \
        >"$tmp/lintian.out" 2>&1 || rc=$?
    # 1: tags were found; anything above, lintian did not finish.
    [ "$rc" -le 1 ] || { echo "lintian exited with $rc: $(tail -n 5 "$tmp/lintian.out")"; return; }
    grep -E '^[EWIPX]: ' "$tmp/lintian.out" || true
}
elf_machine() { od -An -tu2 -j18 -N2 "$1" | tr -d ' '; }
elf_class() { od -An -tu1 -j4 -N1 "$1" | tr -d ' '; }

# The 23 exported functions, from the .def.
exports=$(sed -n 's/^ *\(KOVRA_[A-Za-z]*\) *@[0-9]*.*/\1/p' "$src/HarrowfenKOVRA_DLL.def" | sort)
[ "$(wc -l <<<"$exports")" -eq 23 ] || fail "the .def lists $(wc -l <<<"$exports") functions"

for arch in "$@"; do
    t=$(dpkg-architecture -a "$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
    for p in libkovra1 libkovra-dev kovra; do
        deb=$debs/$arch/${p}_${version}_$arch.deb
        [ -f "$deb" ] || { fail "$deb is missing"; continue; }
        [ "$(dpkg-deb -f "$deb" Architecture)" = "$arch" ] || fail "$p: Architecture is not $arch"
        [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "$p: Version is not $version"
        dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort >"$tmp/$p.$arch.files"
    done

    # Exactly these files, where Debian expects them.
    # The Debian changelog, the copyright and lintian's overrides.
    doc() {
        printf './usr/share/doc/%s/changelog.Debian.gz\n./usr/share/doc/%s/copyright\n' "$1" "$1"
        echo "./usr/share/lintian/overrides/$1"
    }
    { doc libkovra1
      printf '%s\n' "./usr/lib/$t/libkovra.so.1" "./usr/lib/$t/libkovra.so.$upstream"; } |
        sort >"$tmp/want.libkovra1"
    # The README and NEWS for users and programmers, the examples for programmers.
    docs() { printf './usr/share/doc/%s/README.md.gz\n./usr/share/doc/%s/NEWS.gz\n' "$1" "$1"; }
    { doc libkovra-dev
      docs libkovra-dev
      printf '%s\n' ./usr/include/kovra.h "./usr/lib/$t/libkovra.so" \
          "./usr/lib/$t/pkgconfig/kovra.pc" ./usr/share/man/man3/kovra.3.gz \
          ./usr/share/doc/libkovra-dev/examples/open_close.c \
          ./usr/share/doc/libkovra-dev/examples/pulse_east.c
      sed -n 's|^ *\(KOVRA_[A-Za-z]*\) *@.*|./usr/share/man/man3/\1.3.gz|p' "$src/HarrowfenKOVRA_DLL.def"
      for f in kovraConfig kovraConfigVersion kovraTargets kovraTargets-none; do
          echo "./usr/lib/$t/cmake/kovra/$f.cmake"
      done; } | sort >"$tmp/want.libkovra-dev"
    { doc kovra
      docs kovra
      printf '%s\n' ./usr/lib/systemd/system/kovra-serve.service ./etc/default/kovra-serve
      printf '%s\n' ./usr/bin/kovra ./usr/lib/udev/rules.d/60-kovra.rules \
          ./usr/share/bash-completion/completions/kovra ./usr/share/man/man1/kovra.1.gz; } |
        sort >"$tmp/want.kovra"
    for p in libkovra1 libkovra-dev kovra; do
        [ -f "$tmp/$p.$arch.files" ] || continue
        diff -u "$tmp/want.$p" "$tmp/$p.$arch.files" >"$tmp/diff" ||
            fail "$p ($arch) holds other files than expected:$(echo; cat "$tmp/diff")"
    done

    # The code inside is the architecture's own.
    rm -rf "$tmp/x"
    for p in libkovra1 kovra; do dpkg-deb -x "$debs/$arch/${p}_${version}_$arch.deb" "$tmp/x"; done
    for f in "usr/lib/$t/libkovra.so.$upstream" usr/bin/kovra; do
        if [ "$(elf_machine "$tmp/x/$f")" != "${machine[$arch]}" ] ||
            [ "$(elf_class "$tmp/x/$f")" != "${class[$arch]}" ]; then
            fail "$arch: $f is ELF machine $(elf_machine "$tmp/x/$f")," \
                "class $(elf_class "$tmp/x/$f")"
        fi
    done
    readelf -d "$tmp/x/usr/lib/$t/libkovra.so.$upstream" | grep -q 'BIND_NOW' ||
        fail "$arch: the library is not linked with -z now (hardening)"

    # shlibs, symbols (all 23 and nothing else), the ldconfig trigger, versions.
    lib=$debs/$arch/libkovra1_${version}_$arch.deb
    dpkg-deb --ctrl-tarfile "$lib" | tar -x -C "$tmp" -f - ./shlibs ./symbols ./triggers ||
        fail "$arch: libkovra1 lacks shlibs, symbols or triggers"
    grep -qx "libkovra 1 libkovra1 (>= $upstream)" "$tmp/shlibs" ||
        fail "$arch: shlibs: $(cat "$tmp/shlibs")"
    [ "$(sed -n 's/^ \(KOVRA_[A-Za-z]*\)@Base .*/\1/p' "$tmp/symbols" | sort)" = "$exports" ] ||
        fail "$arch: the symbols file is not the 23 exports: $(cat "$tmp/symbols")"
    grep -qx 'activate-noawait ldconfig' "$tmp/triggers" || fail "$arch: no ldconfig trigger"
    dev=$debs/$arch/libkovra-dev_${version}_$arch.deb
    [ "$(dpkg-deb -f "$dev" Depends)" = "libkovra1 (= $version)" ] ||
        fail "$arch: libkovra-dev does not depend on its own libkovra1"
    dpkg-deb -f "$lib" Depends | grep -q 'libc6 (>= ' ||
        fail "$arch: libkovra1 Depends has no libc6 version"
    cmp -s "$tmp/x/usr/lib/udev/rules.d/60-kovra.rules" "$src/packaging/60-kovra.rules" ||
        fail "$arch: the packaged udev rule is not packaging/60-kovra.rules"

    # kovra serve's service: /usr/bin/kovra, checked by systemd (on the
    # unpacked tool when it is this machine's), and not enabled on install.
    unit=$tmp/x/usr/lib/systemd/system/kovra-serve.service
    grep -qx 'ExecStart=/usr/bin/kovra serve $KOVRA_SERVE_OPTIONS' "$unit" ||
        fail "$arch: the unit does not start /usr/bin/kovra serve"
    if [ "$arch" = "$native" ] && command -v systemd-analyze >/dev/null; then
        sed "s|=/usr/bin/kovra |=$tmp/x/usr/bin/kovra |" "$unit" >"$tmp/kovra-serve.service"
        systemd-analyze verify --man=no "$tmp/kovra-serve.service" >"$tmp/verify" 2>&1 ||
            fail "systemd-analyze verify: $(cat "$tmp/verify")"
    fi
    dpkg-deb --ctrl-tarfile "$debs/$arch/kovra_${version}_$arch.deb" | tar -x -C "$tmp" -f - \
        ./postinst ./conffiles 2>/dev/null || true
    if grep -qE 'deb-systemd-helper (--quiet )?enable|deb-systemd-invoke (start|restart)' \
        "$tmp/postinst" 2>/dev/null; then
        fail "$arch: kovra's postinst enables or starts the service"
    fi
    grep -qx /etc/default/kovra-serve "$tmp/conffiles" 2>/dev/null ||
        fail "$arch: /etc/default/kovra-serve is not a conffile"

    # lintian: no error, warning, info or pedantic tag that is not overridden.
    lint "$debs/$arch"/{libkovra1,libkovra-dev,kovra}_"${version}_$arch.deb" >"$tmp/tags"
    [ ! -s "$tmp/tags" ] || fail "lintian ($arch):$(echo; cat "$tmp/tags")"
done

# The source package too (3.0 quilt, its orig tarball from git archive), and
# linted; blhc on the native build's log: every compile and link line has
# Debian's hardening flags.
if "$src/scripts/source-package" "$tmp/source" >"$tmp/source.log" 2>&1; then
    lint "$tmp/source"/kovra_* >"$tmp/tags"
    [ ! -s "$tmp/tags" ] || fail "lintian (source):$(echo; cat "$tmp/tags")"
else
    fail "scripts/source-package: $(cat "$tmp/source.log")"
fi
[ "$(cd "$tmp/source" && ls)" = "$(printf '%s\n' "kovra_$version.debian.tar.xz" \
    "kovra_$version.dsc" "kovra_$upstream.orig.tar.gz")" ] ||
    fail "the source package: $(ls "$tmp/source")"
for arch in "$@"; do
    [ "$arch" = "$native" ] && [ -f "$debs/$arch/build.log" ] || continue
    blhc --all "$debs/$arch/build.log" >"$tmp/blhc" 2>&1 ||
        fail "blhc --all on the $arch build's log:$(echo; cat "$tmp/blhc")"
done

# One scratch root: every architecture's library side by side (Multi-Arch:
# same), the native development files and tool.
r=$tmp/root
mkdir -p "$r/var/lib/dpkg/info" "$r/var/lib/dpkg/updates"
: >"$r/var/lib/dpkg/status"
install_debs=()
for arch in "$@"; do
    [ "$arch" = "$native" ] || dpkg --root="$r" --add-architecture "$arch"
    install_debs+=("$debs/$arch/libkovra1_${version}_$arch.deb")
done
install_debs+=("$debs/$native/libkovra-dev_${version}_$native.deb"
    "$debs/$native/kovra_${version}_$native.deb")
if [ "$(id -u)" -eq 0 ]; then
    # Their dependencies (libc6, libstdc++6) are not in the scratch root.
    dpkg --root="$r" --force-depends -i "${install_debs[@]}" >"$tmp/dpkg.log" 2>&1 ||
        fail "dpkg --root -i: $(cat "$tmp/dpkg.log")"
    for arch in "$@"; do
        t=$(dpkg-architecture -a "$arch" -qDEB_HOST_MULTIARCH 2>/dev/null)
        dpkg --root="$r" -L "libkovra1:$arch" | grep -qx "/usr/lib/$t/libkovra.so.$upstream" ||
            fail "dpkg does not list libkovra1:$arch's library"
    done
    status=$(dpkg-query --root="$r" -W -f='${db:Status-Abbrev}\n' kovra libkovra-dev | sort -u)
    [ "$status" = "ii " ] ||
        fail "kovra and libkovra-dev are not installed in the scratch root"
else
    for deb in "${install_debs[@]}"; do dpkg-deb -x "$deb" "$r"; done
fi
t=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
[ "$("$r/usr/bin/kovra" --version | head -n1)" = "kovra $upstream" ] ||
    fail "the installed kovra's version"
"$r/usr/bin/kovra" --virtual status >/dev/null || fail "the installed kovra does not run"
export PKG_CONFIG_PATH=$r/usr/lib/$t/pkgconfig
# prefix=/usr: pkg-config prints no system folder; the scratch root stands
# in for / through the sysroot.
read -r cflags <<<"$(pkg-config --cflags kovra)" || true
read -r libs <<<"$(pkg-config --libs kovra)" || true
[ -z "$cflags" ] && [ "$libs" = "-lkovra" ] ||
    fail "pkg-config prints system folders: $(pkg-config --cflags --libs kovra)"
export PKG_CONFIG_SYSROOT_DIR=$r
pc_host() {
    # shellcheck disable=SC2046
    cc -o "$tmp/host" "$src/tests/consumer/consumer.c" $(pkg-config --cflags --libs kovra) &&
        LD_LIBRARY_PATH=$r/usr/lib/$t "$tmp/host" >/dev/null
}
cmake_host() {
    cmake -S "$src/tests/consumer" -B "$tmp/cmake-host" -DCMAKE_PREFIX_PATH="$r/usr" \
        -DKOVRA_WANTED_VERSION="$upstream" >"$tmp/log" 2>&1 &&
        cmake --build "$tmp/cmake-host" >>"$tmp/log" 2>&1 &&
        LD_LIBRARY_PATH=$r/usr/lib/$t "$tmp/cmake-host/consumer" >/dev/null
}
pc_host || fail "a pkg-config host against the packages"
cmake_host || fail "a CMake host against the packages: $(cat "$tmp/log")"

[ "$failures" -eq 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo "ok: the Debian packages for $*"
