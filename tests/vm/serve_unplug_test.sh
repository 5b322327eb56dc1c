#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# kovra serve on the adapter as a USB gadget in a guest of the real kernel
# (tests/vm/guest), unplugged while connected: idle, Connected turns false;
# under a pulse, IsPulseGuiding reports the unplug and the pulse is recorded
# with the length it ran; after the replug a Connect binds again. Prints how
# soon each unplug was told (from the USB disconnect to the first answer that
# tells it, polled on one kept connection). A stop during a pulse logs the
# length the pulse ran. The client is the host's curl, which only the x86_64
# guest can run.
#   serve_unplug_test.sh KOVRA_BINARY TEST_ADAPTER_PROGRAM
set -uo pipefail
kovra=$1 firmware=$2
tmp=$(mktemp -d)
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
adapter="" server=""
cleanup() {
    [ -z "$server" ] || { kill "$server" 2>/dev/null; wait "$server" 2>/dev/null; }
    [ -z "$adapter" ] || { kill "$adapter" 2>/dev/null; wait "$adapter" 2>/dev/null; }
    rm -rf "$tmp"
}
trap cleanup EXIT
command -v curl >/dev/null || { echo "no curl (scripts/install-deps installs it)" >&2; exit 1; }

# An unplug is promised to be told within 0.5 s; ten times that is allowed
# for an emulated machine on a loaded host.
bound_ms=5000

"$firmware" --gadget --record "$tmp/record" --state 00 >"$tmp/nodes" 2>"$tmp/firmware.err" &
adapter=$!
# nodes_listed N: waits until the adapter has printed N nodes (one each time
# it comes back).
nodes_listed() {
    for _ in $(seq 400); do
        [ "$(wc -l <"$tmp/nodes" 2>/dev/null)" -ge "$1" ] && return 0
        sleep 0.05
    done
    fail "no gadget adapter (${1}th node): $(cat "$tmp/nodes" "$tmp/firmware.err")"
    exit 1
}
nodes_listed 1

port=11111
url=http://127.0.0.1:$port/api/v1/telescope/0
# serve_start OPTIONS...: kovra serve in the background, listening.
serve_start() {
    HOME=$tmp "$kovra" serve --port $port --discovery-port 32227 "$@" >"$tmp/serve.out" 2>&1 &
    server=$!
    for _ in $(seq 200); do
        curl -s "$url/connected" >/dev/null && return 0
        sleep 0.05
    done
    fail "kovra serve did not start: $(cat "$tmp/serve.out")"
    exit 1
}
put() { answer=$(curl -s -X PUT -d "$2&ClientID=1" "$url/$1"); }
get() { answer=$(curl -s "$url/$1"); }
ok() { [[ $answer == *'"ErrorNumber":0,'* ]] || fail "$1: $answer"; }
now_ms() { echo $((${EPOCHREALTIME/./} / 1000)); }
# pause SECONDS: a sleep without a process, on a fifo nothing writes to.
mkfifo "$tmp/never"
exec 6<>"$tmp/never"
pause() { read -r -t "$1" -u 6 || true; }
# fast_get PATH: GET on one kept connection (fd 5), without a process per
# request as curl is (half a second each under an emulated CPU); sets answer.
export LC_ALL=C
fast_get() {
    local line length=0
    printf 'GET %s HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n' "$1" >&5
    while IFS= read -r line <&5; do
        line=${line%$'\r'}
        [ -n "$line" ] || break
        [[ ${line,,} != content-length:* ]] || length=${line#*: }
    done
    IFS= read -r -N "$length" answer <&5
}
# unplug: a USB disconnect of the adapter now; sets unplugged, and
# node_gone_ms, how soon after it the kernel dropped the adapter's node.
unplug() {
    local node
    node=$(tail -n 1 "$tmp/nodes")
    unplugged=$(now_ms)
    kill -USR1 "$adapter"
    while [ -e "$node" ] && [ $(($(now_ms) - unplugged)) -lt $bound_ms ]; do pause 0.002; done
    node_gone_ms=$(($(now_ms) - unplugged))
}
# told_after MEMBER: polls MEMBER until it no longer answers true; sets
# answer and ms, the time since $unplugged.
told_after() {
    exec 5<>/dev/tcp/127.0.0.1/$port
    while :; do
        fast_get "/api/v1/telescope/0/$1"
        ms=$(($(now_ms) - unplugged))
        [[ $answer == *'"Value":true,'*'"ErrorNumber":0,'* ]] || break
        [ "$ms" -lt $bound_ms ] || { fail "$1: the unplug was not told in $ms ms"; break; }
        pause 0.002
    done
    exec 5>&-
}

serve_start
# What one request on a kept connection costs here, for reading the times below.
exec 5<>/dev/tcp/127.0.0.1/$port
started=$(now_ms)
for _ in $(seq 20); do fast_get /api/v1/telescope/0/name; done
exec 5>&-
echo "serve: one request on a kept connection takes $((($(now_ms) - started) / 20)) ms here"
[[ $answer == *'"Value":"kovra guide port",'* ]] || fail "a GET on a kept connection: $answer"

# Idle: Connected turns false by itself.
put connected Connected=true
ok "Connect"
unplug
told_after "connected?ClientID=1"
echo "serve: an idle unplug told after $ms ms (the node gone after $node_gone_ms ms)"
[[ $answer == *'"Value":false,'* ]] || fail "Connected after an idle unplug: $answer"
kill -USR2 "$adapter"
nodes_listed 2
put connected Connected=true
ok "Connect after the replug"

# Under a 6 s pulse, 1 s in: IsPulseGuiding says so at once, and the pulse
# is recorded as having run from its assert to the unplug.
sent=$(now_ms)
put pulseguide "Direction=1&Duration=6000"
ok "the pulse"
asserted=$(now_ms)  # asserted by now, and not before $sent
sleep 1
unplug
told_after ispulseguiding
echo "serve: an unplug under a pulse told after $ms ms (the node gone after $node_gone_ms ms)"
[[ $answer == *'"ErrorNumber":1280,'*unplugged* ]] || fail "IsPulseGuiding after the unplug: $answer"
get "connected?ClientID=1"
[[ $answer == *'"Value":false,'* ]] || fail "Connected after an unplug under a pulse: $answer"
exec 5<>/dev/tcp/127.0.0.1/$port
before=$(now_ms)
fast_get /setup/state
after=$(now_ms)
exec 5>&-
state=$answer
measured=$(sed -n 's/.*"AskedMs":6000,"MeasuredMs":\([0-9]*\).*/\1/p' <<<"$state")
ago=$(sed -n 's/.*"AskedMs":6000,"MeasuredMs":[0-9.]*,"AgoMs":\([0-9]*\).*/\1/p' <<<"$state")
# When the server ended the pulse, after the node had gone: between the two
# bounds of when it answered.
gone=$((unplugged + node_gone_ms))
[ -z "$ago" ] || [ -z "$measured" ] ||
    echo "serve: the pulse ended $((before - ago + measured - gone)) to" \
        "$((after - ago + measured - gone)) ms after the node had gone"
echo "serve: the pulse cut by the unplug measured $measured ms"
# At least from its assert to the unplug, at most from the request to the
# answer that told the unplug (a millisecond either way for the rounding).
[ -n "$measured" ] && [ "$measured" -ge $((unplugged - asserted - 1)) ] &&
    [ "$measured" -le $((unplugged + ms - sent + 1)) ] ||
    fail "the pulse cut by the unplug: $state"
kill -USR2 "$adapter"
nodes_listed 3
put connected Connected=true
ok "Connect after the second replug"
put pulseguide "Direction=3&Duration=100"
ok "a pulse after the replug"
sleep 0.5
kill -TERM "$server"
wait "$server"
server=""

# A stop 1.3 s into a 5 s pulse logs the length it ran.
serve_start --log requests --log-file "$tmp/serve.log"
put connected Connected=true
ok "Connect, logging"
put pulseguide "Direction=2&Duration=5000"
ok "the pulse to stop"
sleep 1.3
kill -TERM "$server"
wait "$server"
server=""
line=$(grep ' pulse east asked=5000ms ' "$tmp/serve.log")
echo "serve: stopped under a pulse: ${line#* info }"
stopped=$(sed -n 's/.*measured=\([0-9]*\)\..*/\1/p' <<<"$line")
[ -n "$stopped" ] && [ "$stopped" -ge 1300 ] && [ "$stopped" -lt 5000 ] ||
    fail "a stop under a pulse logged: $line"

[ "$failures" -eq 0 ] || exit 1
echo "ok: kovra serve told every unplug at once"
