#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# One driver per device, not per node, in a guest of the real kernel
# (tests/vm/guest, x86_64): a second node of the same device (mknod of its
# numbers in another folder) and a mount namespace with a /dev of its own
# (as a container given the device has) lead to the same device folder in
# sysfs, where the tool's claim and a host's mark are held too.
#   other_node_test.sh KOVRA_BINARY TEST_ADAPTER_PROGRAM HOST_PROGRAM [uhid|gadget]
set -uo pipefail
kovra=$1 device=$2 host_program=$3 rig=${4:-uhid}
tmp=$(mktemp -d)
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pids=()
cleanup() {
    [ ${#pids[@]} -eq 0 ] || kill "${pids[@]}" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT

# run ARGS...: sets rc and err.
run() {
    args="$*"
    "$@" >"$tmp/out" 2>"$tmp/err"
    rc=$?
    err=$(cat "$tmp/err")
}
expect_rc() { [ "$rc" -eq "$1" ] || fail "$args: exit $rc, wanted $1 (stderr: $err)"; }
expect_err() { grep -qE -- "$1" <<<"$err" || fail "$args: stderr lacks /$1/: $err"; }
sent() { cat "$tmp/sent" 2>/dev/null; }
# until_sent LINE: waits up to 60 s for the adapter's last report to be LINE.
until_sent() {
    for _ in $(seq 1200); do
        [ "$(sent | tail -n 1)" = "$1" ] && return 0
        sleep 0.05
    done
    fail "the adapter's reports: $(sent | tr '\n' ,), wanted the last to be $1"
}

options=(--state 00 --stream 10 --record "$tmp/sent")
[ "$rig" = gadget ] && options=(--gadget "${options[@]}")
"$device" "${options[@]}" >"$tmp/node" 2>"$tmp/device.err" &
pids+=($!)
for _ in $(seq 1200); do [ -s "$tmp/node" ] && break; sleep 0.05; done
node=$(head -n 1 "$tmp/node")
[ -n "$node" ] || { echo "FAIL: no $rig adapter: $(cat "$tmp/device.err")" >&2; exit 1; }
numbers="$((0x$(stat -c %t "$node"))) $((0x$(stat -c %T "$node")))"
mkdir "$tmp/other"
mknod "$tmp/other/hidraw0" c $numbers

# in_own_dev COMMAND...: COMMAND in a mount namespace of its own whose /dev
# is a fresh tmpfs holding only a node of the adapter (as a container's),
# sharing the kernel's sysfs.
own_dev=(unshare --mount --propagation private -- bash -c
    'mount -t tmpfs own-dev /dev && mknod /dev/hidraw0 c '"$numbers"' && exec "$@"' -)
in_own_dev() { "${own_dev[@]}" "$@"; }

# end_pulse PID: interrupts the pulse of that kovra, which releases the
# line, says so and exits 1.
end_pulse() {
    kill -TERM "$1"  # (a background job of this shell ignores SIGINT)
    wait "$1"
    [ $? -eq 1 ] && grep -q "deasserted after" "$tmp/first" ||
        fail "the first pulse did not end released: $(cat "$tmp/first")"
}

# A pulse through one node (long enough for any guest: it is ended by a
# signal); a second kovra through the other node, or from a namespace with
# its own /dev, is refused and sends nothing; the first pulse ends released.
for second in "other" "own-dev"; do
    : >"$tmp/sent"
    "$kovra" pulse west 60000 >"$tmp/first" 2>&1 &
    first=$!
    until_sent "00 01"
    if [ "$second" = other ]; then
        KOVRA_HIDRAW_DIR=$tmp/other run "$kovra" pulse east 800
    else
        run in_own_dev "$kovra" pulse east 800
    fi
    args="pulse east 800 through $second while a pulse runs"
    expect_rc 1
    expect_err "^kovra: the adapter is in use by another kovra process \(pid $first\)\$"
    end_pulse "$first"
    until_sent "00 00"
    [ "$(sent)" = $'00 01\n00 00' ] || fail "through $second: reports $(sent | tr '\n' ,)"
done

# The other way round: the first kovra through the copied node.
: >"$tmp/sent"
KOVRA_HIDRAW_DIR=$tmp/other "$kovra" pulse north 60000 >"$tmp/first" 2>&1 &
first=$!
until_sent "00 08"
run "$kovra" pulse south 800
expect_rc 1
expect_err "^kovra: the adapter is in use by another kovra process \(pid $first\)\$"
end_pulse "$first"

# A host that has the adapter through the library, in a namespace with its
# own /dev: the tool, through the usual /dev, is refused and names it.
# (Not through the function: a function in the background is a subshell,
# and the signal must reach the host itself.)
"${own_dev[@]}" "$host_program" 120 >"$tmp/host.out" 2>&1 &
host=$!
pids+=($host)
for _ in $(seq 1200); do grep -qx bound "$tmp/host.out" && break; sleep 0.05; done
grep -qx bound "$tmp/host.out" || fail "the host did not bind: $(cat "$tmp/host.out")"
run "$kovra" pulse north 100
expect_rc 1
expect_err "^kovra: the adapter is in use by another program \(pid [0-9]+\)\$"
kill -TERM "$host"
wait "$host" || fail "a call of the host failed: $(cat "$tmp/host.out")"
run "$kovra" pulse north 100
expect_rc 0

[ "$failures" -eq 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo "ok: other nodes ($rig)"
