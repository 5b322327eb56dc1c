#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The udev rule on a real systemd-udevd, in a guest of the real kernel
# (tests/vm/guest, x86_64: udevd is the host's program): the adapter's hidraw
# node goes to root:plugdev, mode 0660, tagged uaccess, both for a uhid
# adapter (no USB device under it) and for a USB gadget adapter (a real USB
# device, with the USB attributes); the nodes of another vendor's keyboard
# and of the adapter's vendor's other product keep the kernel's root:root
# 0600.
# With the rule in place, a user outside plugdev who runs kovra is told so,
# with the command that lets them in; in the group, the adapter opens.
#   udev_rule_test.sh RULE_FILE TEST_ADAPTER_PROGRAM KOVRA_BINARY
set -uo pipefail
rule=$1 device=$2 kovra=$3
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

# plug NAME OPTIONS...: a device in the background; its node in $tmp/NAME.
plug() {
    local name=$1
    shift
    "$device" "$@" >"$tmp/$name" 2>"$tmp/$name.err" &
    devices+=($!)
    for _ in $(seq 1200); do
        [ -s "$tmp/$name" ] && break
        sleep 0.05
    done
    [ -s "$tmp/$name" ] || fail "no device $name: $(cat "$tmp/$name.err")"
}
plug keyboard --vendor 046d --product c31c --keyboard --silent
plug other_product --vendor 134a --product 9021 --silent
plug adapter
plug usb_adapter --gadget
udevadm settle --timeout=30 || fail "udevadm settle timed out"

# NAME OWNER:GROUP MODE
while read -r name want; do
    node=$(head -n1 "$tmp/$name")
    got=$(stat -c '%U:%G %a' "$node")
    [ "$got" = "$want" ] || fail "$name: $node is $got, not $want"
done <<'EOF'
adapter root:plugdev 660
usb_adapter root:plugdev 660
keyboard root:root 600
other_product root:root 600
EOF
for name in adapter usb_adapter; do
    node=$(head -n1 "$tmp/$name")
    udevadm info -q property "$node" | grep -q '^CURRENT_TAGS=.*:uaccess:' ||
        fail "$name: $node is not tagged uaccess: $(udevadm info -q property "$node")"
done
# The gadget is a USB device to udev (the uhid adapter is not): its node has
# a USB parent with the adapter's IDs.
walk=$(udevadm info -a "$(head -n1 "$tmp/usb_adapter")")
grep -q 'ATTRS{idVendor}=="134a"' <<<"$walk" ||
    fail "the gadget's node has no USB parent with idVendor 134a: $walk"
walk=$(udevadm info -a "$(head -n1 "$tmp/adapter")")
! grep -q 'ATTRS{idVendor}' <<<"$walk" || fail "the uhid adapter's node has a USB parent: $walk"

chmod 755 "$tmp"
cp "$kovra" "$tmp/kovra"
chmod 755 "$tmp/kovra"
out=$(setpriv --reuid=65534 --regid=65534 --clear-groups "$tmp/kovra" status 2>&1)
rc=$?
[ "$rc" -eq 1 ] || fail "kovra status outside plugdev: exit $rc ($out)"
grep -qE "^kovra: no adapter found: the adapter is at /dev/hidraw[0-9]+, but it could not be opened for lack of permission: the node lets the group plugdev read and write it, and nobody is not in it \(in this login\): run 'sudo adduser nobody plugdev', then log out and in again\$" <<<"$out" ||
    fail "kovra status outside plugdev: $out"
plugdev=$(getent group plugdev | cut -d: -f3)
out=$(setpriv --reuid=65534 --regid=65534 --groups="$plugdev" "$tmp/kovra" status 2>&1)
rc=$?
[ "$rc" -eq 0 ] || fail "kovra status in plugdev: exit $rc ($out)"

[ "$failures" -eq 0 ] || exit 1
echo "ok: the udev rule on systemd-udevd $(udevadm --version)"
