#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The udev rule on a real systemd-udevd, in a guest of the real kernel
# (tests/vm/guest, x86_64: udevd is the host's program): the adapter's hidraw
# node goes to root:plugdev, mode 0660, tagged uaccess; the nodes of another
# vendor's keyboard and of the adapter's vendor's other product keep the
# kernel's root:root 0600.
#   udev_rule_test.sh RULE_FILE UHID_DEVICE_PROGRAM
set -uo pipefail
rule=$1 device=$2
udevd=/lib/systemd/systemd-udevd
[ -e /dev/uhid ] || { echo "FAIL: needs a guest with /dev/uhid" >&2; exit 1; }
[ -x "$udevd" ] || { echo "FAIL: no $udevd (Debian's package udev)" >&2; exit 1; }
getent group plugdev >/dev/null || { echo "FAIL: no group plugdev" >&2; exit 1; }
# A rule of the same name in /etc would take the place of the one tested.
[ ! -e /etc/udev/rules.d/60-kovra.rules ] ||
    { echo "FAIL: /etc/udev/rules.d/60-kovra.rules hides the rule tested" >&2; exit 1; }

tmp=$(mktemp -d)
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
devices=()
cleanup() {
    [ ${#devices[@]} -eq 0 ] || kill "${devices[@]}" 2>/dev/null
    udevadm control --exit 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT

# /run is the guest's own; its rules folder comes before /usr/lib's, where an
# installed package may have put a rule of the same name.
mkdir -p /run/udev/rules.d
cp "$rule" /run/udev/rules.d/60-kovra.rules
"$udevd" --daemon || { echo "FAIL: systemd-udevd did not start" >&2; exit 1; }

# plug NAME OPTIONS...: a uhid device in the background; its node in $tmp/NAME.
plug() {
    local name=$1
    shift
    "$device" "$@" >"$tmp/$name" 2>"$tmp/$name.err" &
    devices+=($!)
    for _ in $(seq 200); do
        [ -s "$tmp/$name" ] && break
        sleep 0.05
    done
    [ -s "$tmp/$name" ] || fail "no uhid device $name: $(cat "$tmp/$name.err")"
}
plug keyboard --vendor 046d --product c31c --keyboard --silent
plug other_product --vendor 134a --product 9021 --silent
plug adapter
udevadm settle --timeout=30 || fail "udevadm settle timed out"

# NAME OWNER:GROUP MODE
while read -r name want; do
    node=$(head -n1 "$tmp/$name")
    got=$(stat -c '%U:%G %a' "$node")
    [ "$got" = "$want" ] || fail "$name: $node is $got, not $want"
done <<'EOF'
adapter root:plugdev 660
keyboard root:root 600
other_product root:root 600
EOF
adapter=$(head -n1 "$tmp/adapter")
udevadm info -q property "$adapter" | grep -q '^CURRENT_TAGS=.*:uaccess:' ||
    fail "the adapter's node is not tagged uaccess: $(udevadm info -q property "$adapter")"

[ "$failures" -eq 0 ] || exit 1
echo "ok: the udev rule on systemd-udevd $(udevadm --version)"
