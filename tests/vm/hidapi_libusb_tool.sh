#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The kovra tool of a build on hidapi's libusb flavour, on the adapter as a
# USB gadget in a guest (tests/vm/guest): status, a pulse and the list as
# root; a user without access to the USB device node is told where the
# adapter is and why it would not open; unplugged, no adapter.
#   hidapi_libusb_tool.sh KOVRA_BINARY TEST_ADAPTER_PROGRAM
set -uo pipefail
kovra=$1 adapter_program=$2
tmp=$(mktemp -d)
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
run() {
    args="$*"
    "$@" >"$tmp/out" 2>"$tmp/err"
    rc=$? out=$(cat "$tmp/out") err=$(cat "$tmp/err")
}
expect() {  # RC OUT_PATTERN [ERR_PATTERN]
    [ "$rc" -eq "$1" ] || fail "$args: exit $rc, wanted $1 (stderr: $err)"
    grep -qE -- "$2" <<<"$out" || fail "$args: stdout lacks /$2/: $out"
    [ -z "${3:-}" ] || grep -qE -- "$3" <<<"$err" || fail "$args: stderr lacks /$3/: $err"
}

"$adapter_program" --gadget --state 30 --stream 10 --record "$tmp/sent" >"$tmp/node" &
device=$!
for _ in $(seq 1200); do [ -s "$tmp/node" ] && break; sleep 0.05; done
[ -s "$tmp/node" ] || { echo "no gadget adapter" >&2; exit 1; }

run "$kovra" status
expect 0 "^state byte    0x30\$"
run "$kovra" pulse east 100
expect 0 "^ra\+ \(east\) pulsed for [0-9]+\.[0-9] ms \(asked for 100 ms\)\$"
run "$kovra" list
expect 0 "^0   1-1:1\.0  134a:9020  adapter, the one KOVRA_Open binds"
for _ in $(seq 40); do [ "$(wc -l <"$tmp/sent")" -ge 2 ] && break; sleep 0.05; done
[ "$(cat "$tmp/sent")" = $'00 32\n00 30' ] || fail "reports the adapter got: $(cat "$tmp/sent")"

# A user whom the USB device node (0600, root's) shuts out.
chmod 755 "$tmp"
cp "$kovra" "$tmp/kovra" && chmod 755 "$tmp/kovra"
run setpriv --reuid=65534 --regid=65534 --clear-groups "$tmp/kovra" status
expect 1 "^\$" "^kovra: no adapter found: the adapter is at 1-1:1\.0, but hidapi could not open it: its USB device node"
chmod 666 /dev/bus/usb/*/*
run setpriv --reuid=65534 --regid=65534 --clear-groups "$tmp/kovra" status
expect 0 "^state byte    0x30\$"

kill "$device"
wait "$device"
run "$kovra" status
expect 1 "^\$" "^kovra: no adapter found \(USB 134a:9020\)"

rm -rf "$tmp"
[ "$failures" -eq 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo "ok: the tool on hidapi's libusb flavour"
