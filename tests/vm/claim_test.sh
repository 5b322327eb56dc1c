#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# One driver at a time on a real hidraw node, in a guest of the real kernel
# (tests/vm/guest, x86_64): the tool's claim is a lock on the node itself, so
# that no file planted by another user and no per-user folder splits it; and
# a host program that has the adapter through the library keeps the tool
# off it, while the tool never keeps a host from binding.
#   claim_test.sh KOVRA_BINARY UHID_DEVICE_PROGRAM HOST_PROGRAM
set -uo pipefail
kovra=$1 device=$2 host_program=$3
[ -e /dev/uhid ] || { echo "FAIL: needs a guest with /dev/uhid" >&2; exit 1; }
tmp=$(mktemp -d)
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
pids=()
cleanup() {
    [ ${#pids[@]} -eq 0 ] || kill "${pids[@]}" 2>/dev/null
    umount /run/lock 2>/dev/null
    rm -rf "$tmp"
}
trap cleanup EXIT

chmod 755 "$tmp"
cp "$kovra" "$tmp/kovra"
cp "$host_program" "$tmp/host"
chmod 755 "$tmp/kovra" "$tmp/host"
as_nobody() { setpriv --reuid=65534 --regid=65534 --clear-groups "$@"; }
# run [as_nobody] ARGS...: the tool; sets rc, out and err.
run() {
    args="$*"
    "$@" >"$tmp/out" 2>"$tmp/err"
    rc=$?
    out=$(cat "$tmp/out")
    err=$(cat "$tmp/err")
}
expect_rc() { [ "$rc" -eq "$1" ] || fail "$args: exit $rc, wanted $1 (stderr: $err)"; }
expect_out() { grep -qE -- "$1" <<<"$out" || fail "$args: stdout lacks /$1/: $out"; }
expect_err() { grep -qE -- "$1" <<<"$err" || fail "$args: stderr lacks /$1/: $err"; }
sent() { cat "$tmp/sent" 2>/dev/null; }
# until_sent LINES: waits up to 60 s for the adapter to have been sent them.
until_sent() {
    for _ in $(seq 1200); do
        [ "$(sent)" = "$1" ] && return 0
        sleep 0.05
    done
    fail "the adapter got $(sent | tr '\n' ,), wanted $(tr '\n' , <<<"$1")"
}

"$device" --state 00 --stream 10 --record "$tmp/sent" >"$tmp/node" 2>"$tmp/device.err" &
pids+=($!)
for _ in $(seq 1200); do [ -s "$tmp/node" ] && break; sleep 0.05; done
node=$(cat "$tmp/node")
[ -n "$node" ] || { fail "no uhid device: $(cat "$tmp/device.err")"; exit 1; }
chmod 666 "$node"

# The lock file of earlier versions, planted by another user in the shared
# /run/lock, and one user's XDG_RUNTIME_DIR against root's without one: the
# second pulse is refused all the same, and nothing is left asserted.
mount -t tmpfs -o mode=1777 kovra-run-lock /run/lock || exit 1
as_nobody ln -s /nonexistent /run/lock/kovra.lock
mkdir -m 700 "$tmp/a" && chown 65534:65534 "$tmp/a"
# The first pulse lasts until it is ended (SIGTERM), however slow the guest.
XDG_RUNTIME_DIR=$tmp/a setpriv --reuid=65534 --regid=65534 --clear-groups \
    "$tmp/kovra" pulse west 60000 >"$tmp/first" 2>&1 &
first=$!
until_sent "00 01"
XDG_RUNTIME_DIR=$tmp/b run "$tmp/kovra" pulse east 2500
expect_rc 1
expect_err "^kovra: the adapter is in use by another kovra process \(pid $first\)\$"
kill -TERM "$first"
wait "$first"
[ $? -eq 1 ] && grep -q '^kovra: interrupted: ra- (west) deasserted' "$tmp/first" ||
    fail "the first pulse did not end as interrupted: $(cat "$tmp/first")"
until_sent $'00 01\n00 00'
run "$tmp/kovra" status
expect_rc 0
expect_out "^ra- \(west\)    deasserted\$"
expect_out "^ra\+ \(east\)    deasserted\$"
umount /run/lock

# A guiding host holds the adapter: kovra, as any user, refuses and names it,
# sending nothing; the host's own calls go on. Once it has closed the
# adapter, kovra drives it again.
: >"$tmp/sent"
"$tmp/host" 120 >"$tmp/host.out" 2>&1 &
host=$!
for _ in $(seq 1200); do grep -qx bound "$tmp/host.out" && break; sleep 0.05; done
grep -qx bound "$tmp/host.out" || fail "the host did not bind: $(cat "$tmp/host.out")"
for who in "" as_nobody; do
    run $who "$tmp/kovra" pulse north 100
    expect_rc 1
    expect_err "^kovra: the adapter is in use by another program \(pid $host\)\$"
done
# The host holds the adapter until it is told to let go, however slow this
# guest is.
kill -TERM "$host"
wait "$host" || fail "a call of the host failed: $(cat "$tmp/host.out")"
grep -qv '^00 0[02]$' "$tmp/sent" && fail "the adapter got more than the host's reports: $(sent)"
run "$tmp/kovra" pulse north 100
expect_rc 0

# kovra drives the adapter: a host's KOVRA_Open still binds at once, and its
# calls work; the host is not told to wait.
"$tmp/kovra" pulse south 3000 >"$tmp/first" 2>&1 &
first=$!
for _ in $(seq 1200); do grep -qx '00 04' "$tmp/sent" && break; sleep 0.05; done
"$tmp/host" 1 >"$tmp/host.out" 2>&1
rc=$? args="host while kovra pulses" err=$(cat "$tmp/host.out")
expect_rc 0
wait "$first" || fail "the pulse failed: $(cat "$tmp/first")"

[ "$failures" -eq 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo "ok: claim"
