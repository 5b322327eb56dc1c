#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# USB faults as the user of the kovra tool and of kovra serve meets them, on
# the adapter as a USB gadget in a guest of the real kernel
# (tests/vm/guest): firmware that
# stops reading its OUT endpoint (the kernel's writes time out), and USB
# disconnects during an open, a pulse and a status call, then a reconnect
# under a new hidraw minor. Each time the tool says what failed in words on
# one line, exits 1 within a bound (no hang), leaves nothing asserted that
# it can still reach, and the next command after the fault has gone works;
# kovra serve answers Alpaca errors, stays stoppable, and the next Connect
# works.
#   usb_faults_test.sh KOVRA_BINARY TEST_ADAPTER_PROGRAM
set -uo pipefail
kovra=$1 firmware=$2
tmp=$(mktemp -d)
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
adapter=""
cleanup() {
    [ -z "$adapter" ] || { kill "$adapter" 2>/dev/null; wait "$adapter" 2>/dev/null; }
    rm -rf "$tmp"
}
trap cleanup EXIT

# plug OPTIONS...: the gadget adapter in the background, its record in
# $tmp/record; waits for its node.
plug() {
    rm -f "$tmp/record" "$tmp/nodes"
    "$firmware" --gadget --record "$tmp/record" "$@" >"$tmp/nodes" 2>"$tmp/firmware.err" &
    adapter=$!
    for _ in $(seq 400); do
        [ -s "$tmp/nodes" ] && return 0
        sleep 0.05
    done
    fail "no gadget adapter: $(cat "$tmp/firmware.err")"
    exit 1
}
unplug() {
    kill "$adapter"
    wait "$adapter"
    adapter=""
}
# nodes_listed N: waits until the adapter has printed N nodes (it prints one
# each time it comes back).
nodes_listed() {
    for _ in $(seq 400); do
        [ "$(wc -l <"$tmp/nodes")" -ge "$1" ] && return 0
        sleep 0.05
    done
    fail "the adapter did not come back: $(cat "$tmp/nodes")"
}
last_report() { tail -n 1 "$tmp/record" 2>/dev/null; }

# run ARGS...: the tool, in the foreground; sets rc, out, err and ms.
run() {
    args="$*"
    local started=${EPOCHREALTIME/./}
    "$kovra" "$@" >"$tmp/out" 2>"$tmp/err"
    rc=$?
    ms=$(((${EPOCHREALTIME/./} - started) / 1000))
    out=$(cat "$tmp/out") err=$(cat "$tmp/err")
}
# start ARGS...: the tool in the background; finish waits for it and sets
# what run sets.
start() {
    args="$*"
    started=${EPOCHREALTIME/./}
    "$kovra" "$@" >"$tmp/out" 2>"$tmp/err" &
    tool=$!
}
finish() {
    wait "$tool"
    rc=$?
    ms=$(((${EPOCHREALTIME/./} - started) / 1000))
    out=$(cat "$tmp/out") err=$(cat "$tmp/err")
}
# failed_in_words PATTERN BOUND_MS: exit 1, one "kovra: " line matching
# PATTERN on stderr, within BOUND_MS.
failed_in_words() {
    [ "$rc" -eq 1 ] || fail "kovra $args: exit $rc, wanted 1 (stderr: $err)"
    [ "$(wc -l <"$tmp/err")" -eq 1 ] && [[ $err == "kovra: "* ]] ||
        fail "kovra $args: stderr is not one 'kovra: ' line: $err"
    grep -qE -- "$1" <<<"$err" || fail "kovra $args: stderr lacks /$1/: $err"
    [ "$ms" -lt "$2" ] || fail "kovra $args: took $ms ms, more than $2"
}
worked() {
    [ "$rc" -eq 0 ] || fail "kovra $args: exit $rc after the fault (stderr: $err)"
}
# The report the adapter got last leaves RA+ (east, bit 1) released.
east_released() {
    local byte
    byte=$(last_report | awk '{print $2}')
    [ -z "$byte" ] || [ $((0x$byte & 0x02)) -eq 0 ] ||
        fail "$1: the adapter was left with ra+ asserted ($(last_report))"
}

# The kernel's time-out on an output report that the adapter does not take
# (usbhid: 5 s, 5.1 s measured), and a margin for the emulated machine.
timeout_ms=5200 margin_ms=3000

# Wedged firmware: the gadget's queue of OUT requests takes 4 reports, then
# each write times out. A pulse fails within two time-outs (the assert, then
# the release it tries), says so, and sends nothing more; a status call only
# reads, and still answers. Once the firmware reads again, the next pulse
# works and ends released.
plug --wedged --state 00
for _ in 1 2 3 4; do
    run led on
    [ "$rc" -eq 0 ] || fail "kovra led on, filling the gadget's queue: exit $rc ($err)"
done
run pulse east 500
failed_in_words "stopped taking reports \\(the write timed out\\)" $((2 * timeout_ms + margin_ms))
echo "wedged: pulse east 500 failed after $ms ms"
run status
worked
grep -q '^state byte' <<<"$out" || fail "status while wedged: $out"
kill -HUP "$adapter"  # reads again
run pulse east 100
worked
for _ in $(seq 1200); do [ "$(wc -l <"$tmp/record")" -ge 6 ] && break; sleep 0.05; done
[ "$(tr '\n' ',' <"$tmp/record")" = "00 20,00 20,00 20,00 20,00 22,00 20," ] ||
    fail "wedged, then reading again: the adapter got $(tr '\n' ',' <"$tmp/record")"
east_released "wedged"
unplug

# Disconnected during a pulse, with a descriptor of the old node held open
# (so that the adapter comes back under a new minor): the release at the
# pulse's end fails at once (ENODEV), the tool says that the line may be
# left asserted, and a status call after the reconnect finds the adapter on
# its new node.
plug --state 00
exec 3<"$(head -n 1 "$tmp/nodes")"
start pulse east 2000
for _ in $(seq 200); do [ "$(last_report)" = "00 02" ] && break; sleep 0.05; done
[ "$(last_report)" = "00 02" ] || fail "the pulse's assert did not reach the adapter: $(last_report)"
kill -USR1 "$adapter"  # a USB disconnect, the line asserted
finish
failed_in_words "ra\+ \(east\) may still be asserted" $((2000 + margin_ms))
run status
failed_in_words "no adapter found" $margin_ms
kill -USR2 "$adapter"  # reconnected
nodes_listed 2
[ "$(sed -n 2p "$tmp/nodes")" != "$(head -n 1 "$tmp/nodes")" ] ||
    fail "the adapter came back under its old node: $(cat "$tmp/nodes")"
run status
worked
run pulse east 100
worked
east_released "a disconnect during a pulse"

# Disconnected during a status call: it fails in words, promptly; then it
# works again.
start status
sleep 0.1
kill -USR1 "$adapter"
finish
failed_in_words "went away while using it|sent no report in time|no adapter found" $margin_ms
kill -USR2 "$adapter"
nodes_listed 3
run status
worked
exec 3<&-
unplug

# Disconnected during the open, while the tool waits for a silent adapter's
# state (up to 1 s): the command fails in words; back again, it works.
plug --silent --state 00
start assert east
sleep 0.3
kill -USR1 "$adapter"
finish
failed_in_words "." $((timeout_ms + margin_ms))
kill -USR2 "$adapter"
nodes_listed 2
run deassert all
worked
east_released "a disconnect during the open"
unplug

# kovra serve, through an Alpaca client: the host's curl, which only the
# x86_64 guest can run (scripts/install-deps installs it), on the wedged and
# on the disconnected adapter.
if [ "$(uname -m)" != x86_64 ]; then
    echo "kovra serve's rows left to the x86_64 guest: no curl in this one"
elif ! command -v curl >/dev/null; then
    fail "no curl for kovra serve's rows (scripts/install-deps installs it)"
else
    port=11111
    url=http://127.0.0.1:$port/api/v1/telescope/0
    # serve_start: kovra serve in the background, listening.
    serve_start() {
        HOME=$tmp "$kovra" serve --port $port --discovery-port 32227 >"$tmp/serve.out" 2>&1 &
        server=$!
        for _ in $(seq 200); do
            curl -s "$url/connected" >/dev/null && return 0
            sleep 0.05
        done
        fail "kovra serve did not start: $(cat "$tmp/serve.out")"
    }
    # put MEMBER FORM: sets answer; alpaca_error: the answer is an Alpaca
    # error in words (ErrorNumber not 0, a message).
    put() { answer=$(curl -s -X PUT -d "$2&ClientID=1&ClientTransactionID=1" "$url/$1"); }
    alpaca_ok() { [[ $answer == *'"ErrorNumber":0,'* ]] || fail "$1: $answer"; }
    alpaca_error() {
        [[ $answer == *'"ErrorNumber":'[1-9]* && $answer == *'"ErrorMessage":"'[a-z]* ]] ||
            fail "$1: not an Alpaca error: '$answer'"
    }

    # Wedged during serve's pulse: the pulse that meets the full queue is
    # answered with an Alpaca error; once the firmware reads again, a new
    # Connect binds and pulses work.
    plug --wedged --state 00
    serve_start
    put connected Connected=true
    alpaca_ok "Connect"
    for _ in 1 2; do  # two reports each: the gadget's queue of 4 is full
        put pulseguide "Direction=2&Duration=50"
        alpaca_ok "a pulse the gadget queues"
        sleep 0.3
    done
    put pulseguide "Direction=2&Duration=50"
    alpaca_error "a pulse on the wedged adapter"
    kill -HUP "$adapter"
    put connected Connected=true
    alpaca_ok "Connect after the firmware reads again"
    put pulseguide "Direction=3&Duration=100"
    alpaca_ok "a pulse after the firmware reads again"
    sleep 0.5
    east_released "serve, wedged"

    # SIGTERM while a write is stuck on the wedged adapter: the process ends
    # within the kernel's time-out and a second, and the client that asked
    # gets an Alpaca error, not a dropped connection.
    kill -HUP "$adapter"  # wedged again
    for _ in 1 2; do
        put pulseguide "Direction=2&Duration=50"
        sleep 0.3
    done
    curl -s -X PUT -d "Direction=2&Duration=50&ClientID=1&ClientTransactionID=9" \
        "$url/pulseguide" >"$tmp/stuck" 2>&1 &
    client=$!
    sleep 2  # the client is up and its write stuck
    stopped=${EPOCHREALTIME/./}
    kill -TERM "$server"
    wait "$server"
    ms=$(((${EPOCHREALTIME/./} - stopped) / 1000))
    echo "serve: ended $ms ms after SIGTERM during a stuck write"
    [ "$ms" -lt $((timeout_ms + 1000)) ] ||
        fail "kovra serve took $ms ms to end after SIGTERM during a stuck write"
    wait "$client"
    answer=$(cat "$tmp/stuck")
    alpaca_error "the pulse whose write was stuck at SIGTERM"
    unplug

    # Disconnected during serve's pulse: the pulse's end cannot reach the
    # adapter, IsPulseGuiding says so once; after the reconnect a new Connect
    # binds the adapter on its new node and pulses work.
    plug --state 00
    serve_start
    exec 3<"$(head -n 1 "$tmp/nodes")"
    put connected Connected=true
    alpaca_ok "Connect"
    put pulseguide "Direction=2&Duration=1500"
    alpaca_ok "the pulse before the disconnect"
    kill -USR1 "$adapter"
    sleep 2
    answer=$(curl -s "$url/ispulseguiding?ClientID=1&ClientTransactionID=2")
    alpaca_error "IsPulseGuiding after the disconnect"
    kill -USR2 "$adapter"
    nodes_listed 2
    put connected Connected=true
    alpaca_ok "Connect after the reconnect"
    put pulseguide "Direction=3&Duration=100"
    alpaca_ok "a pulse after the reconnect"
    sleep 0.5
    east_released "serve, a disconnect during a pulse"
    exec 3<&-
    kill -TERM "$server"
    wait "$server"
    unplug
fi

[ "$failures" -eq 0 ] || exit 1
echo "ok: USB faults, from the user's side"
