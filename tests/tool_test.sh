#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The kovra tool as a user runs it: on the virtual adapter, whose record file
# (KOVRA_VIRTUAL_FILE) shows every report it received, on hidraw directories
# that hold no adapter, and on emulated hidraw nodes (kovra_emulated_serve).
#   tool_test.sh GROUP KOVRA_BINARY [KOVRA_EMULATED_SERVE]
# The group real_nodes runs in a guest of the real kernel (tests/vm/guest), on
# devices that the program KOVRA_TEST_ADAPTER (kovra-test-adapter) makes: the
# adapter a uhid device, or a USB gadget when KOVRA_TEST_RIG=gadget.
set -uo pipefail
group=$1 kovra=$2 serve=${3:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
export KOVRA_VIRTUAL_FILE=$tmp/adapter
# Steps on emulated nodes ("GROUP:STEP") look where kovra_emulated_serve
# serves them.
[[ $group == *:* ]] || export KOVRA_HIDRAW_DIR=$tmp/no-devices
mkdir -p "$KOVRA_HIDRAW_DIR"
failures=0
skip=77

fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# run ARGS...: sets rc, out and err.
run() {
    args="$*"
    "$kovra" "$@" >"$tmp/out" 2>"$tmp/err"
    rc=$?
    out=$(cat "$tmp/out")
    err=$(cat "$tmp/err")
}
expect_rc() { [ "$rc" -eq "$1" ] || fail "kovra $args: exit $rc, wanted $1 (stderr: $err)"; }
expect_out() { grep -qE -- "$1" <<<"$out" || fail "kovra $args: stdout lacks /$1/: $out"; }
expect_err() { grep -qE -- "$1" <<<"$err" || fail "kovra $args: stderr lacks /$1/: $err"; }
# Errors are one line on stderr, starting with "kovra: ".
expect_one_error_line() {
    [ "$(wc -l <"$tmp/err")" -eq 1 ] && [[ $err == "kovra: "* ]] ||
        fail "kovra $args: stderr is not one 'kovra: ' line: $err"
}
adapter_holds() { printf '%s\n' "$@" >"$KOVRA_VIRTUAL_FILE"; }
reports() { cat "$KOVRA_VIRTUAL_FILE" 2>/dev/null; }

# serve_nodes STEP OPTION...: runs step STEP of this group (the case
# "GROUP:STEP" below) again, inside kovra_emulated_serve with the nodes that
# the options ask for; the reports they receive go to $KOVRA_NODE_WRITES,
# "hidraw<N> 00 xx" a line. Sets rc; exits with 77 when nodes cannot be served.
serve_nodes() {
    local step=$1
    shift
    [ -n "$serve" ] || { echo "skipped: built without libfuse3" >&2; exit $skip; }
    KOVRA_NODE_WRITES=$tmp/writes-$step "$serve" --record "$tmp/writes-$step" "$@" -- \
        bash "$0" "$group:$step" "$kovra" "$serve"
    rc=$?
    [ "$rc" -ne $skip ] || exit $skip
    [ "$rc" -eq 0 ] || fail "step $step on emulated nodes"
}
node_writes() { cat "$KOVRA_NODE_WRITES"; }
# until_written LINE: waits up to 60 s for a node to receive a report (the
# record follows the nodes within a few milliseconds).
until_written() {
    for _ in $(seq 1200); do
        grep -qx -- "$1" "$KOVRA_NODE_WRITES" && return 0
        sleep 0.05
    done
    fail "no report '$1' within 60 s: $(node_writes)"
    return 1
}
# expect_writes LINE...: the nodes received these reports, and no others.
expect_writes() {
    local want
    want=$(printf '%s\n' "$@")
    for _ in $(seq 1200); do
        [ "$(node_writes)" = "$want" ] && return 0
        sleep 0.05
    done
    fail "reports: $(node_writes | tr '\n' ,), wanted $(tr '\n' , <<<"$want")"
}

# stops_reach PID: true when a stop signal can stop PID. The kernel discards
# SIGTSTP, SIGTTIN and SIGTTOU sent to an orphaned process group, one where
# no member has a parent in another group of the same session: the group of
# a session leader, or a build's shell under setsid. Decided from /proc.
stops_reach() {
    local group session p parent
    # stat_of PID: sets ppid, pgrp and sid from /proc/PID/stat.
    stat_of() {
        local stat
        { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
        read -r _ ppid pgrp sid _ <<<"${stat##*) }"
    }
    stat_of "$1" || return 1
    group=$pgrp session=$sid
    for p in /proc/[0-9]*; do
        stat_of "${p#/proc/}" && [ "$pgrp" = "$group" ] || continue
        parent=$ppid
        stat_of "$parent" || continue
        [ "$pgrp" != "$group" ] && [ "$sid" = "$session" ] && return 0
    done
    return 1
}

# in_own_group COMMAND...: execs COMMAND in a process group of its own
# (setpgid, through perl or python3 where one is installed; as it is
# otherwise). Not bash's job control: a job that stops there ends every loop
# the script is in.
in_own_group() {
    if command -v perl >/dev/null; then
        exec perl -e 'setpgrp(0, 0) or die "setpgrp: $!\n"; exec @ARGV or die "exec: $!\n"' "$@"
    elif command -v python3 >/dev/null; then
        exec python3 -c 'import os, sys; os.setpgid(0, 0); os.execvp(sys.argv[1], sys.argv[1:])' "$@"
    fi
    exec "$@"
}

# signal_table RECORD ASSERTED RELEASED KOVRA_OPTION|"" SIGNAL...: for each
# signal, `kovra pulse north 60000` and the signal once the pulse has begun
# (RECORD, a file that grows by one line per report the adapter gets, ends
# in ASSERTED). kovra must release the line (RELEASED next) and say so; a
# stop signal stops it after that, and on SIGCONT it ends without taking the
# pulse up again. kovra runs in a process group of its own (in_own_group),
# so that a stop reaches it in any session, setsid's included; where a stop
# cannot reach it (stops_reach, asked before the signal), kovra ends at once
# with the same message. With default dispositions: a background job of
# this non-interactive shell would ignore SIGINT and SIGQUIT, and hide a
# signal kovra does not catch. Every wait has a bound of 60 s, which kovra
# (done in milliseconds) meets on any machine.
signal_table() {
    local record=$1 asserted=$2 released=$3 option=$4 signal before pid want reach
    shift 4
    since() { tail -n +"$((before + 1))" "$record"; }
    # until_since LINES: waits for the record to hold LINES since the start.
    until_since() {
        for _ in $(seq 1200); do
            [ "$(since)" = "$1" ] && return 0
            sleep 0.05
        done
        return 1
    }
    # until_stopped PID: waits for PID to be stopped (state T); false at once
    # when it has ended.
    until_stopped() {
        local stat
        for _ in $(seq 1200); do
            { read -r stat <"/proc/$1/stat"; } 2>/dev/null || return 1
            read -r stat _ <<<"${stat##*) }"
            [ "$stat" != T ] || return 0
            [ "$stat" != Z ] || return 1
            sleep 0.05
        done
        return 1
    }
    # until_ended PID: waits for PID to end (bash reaps it as it does).
    until_ended() {
        for _ in $(seq 1200); do
            kill -0 "$1" 2>/dev/null || return 0
            sleep 0.05
        done
        return 1
    }
    for signal in "$@"; do
        before=$(wc -l <"$record")
        # shellcheck disable=SC2086
        in_own_group env --default-signal=INT,QUIT "$kovra" $option pulse north 60000 \
            >"$tmp/out" 2>"$tmp/err" &
        pid=$!
        until_since "$asserted" || fail "SIG$signal: the pulse never began: $(since)"
        reach=""
        case $signal in TSTP | TTIN | TTOU) if stops_reach "$pid"; then reach=yes; else reach=no; fi ;; esac
        kill -s "$signal" "$pid"
        args="pulse north 60000 (SIG$signal)"
        want="^kovra: interrupted: dec\+ \(north\) deasserted after [0-9.]+ ms of 60000 ms\$"
        case $signal in
        TSTP | TTIN | TTOU)
            if [ "$reach" = yes ]; then
                if until_stopped "$pid"; then
                    # Released before it stopped; nothing sent while stopped.
                    until_since "$asserted"$'\n'"$released" ||
                        fail "SIG$signal: reports while stopped: $(since | tr '\n' ,)"
                    kill -s CONT "$pid"
                else
                    fail "SIG$signal: kovra did not stop, where a stop reaches it"
                fi
            fi
            want="^kovra: stopped: dec\+ \(north\) deasserted after [0-9.]+ ms of 60000 ms; the pulse does not resume\$"
            ;;
        esac
        if ! until_ended "$pid"; then
            fail "SIG$signal: kovra still runs 60 s after the signal (stops reach it: $reach):" \
                "$(cat "/proc/$pid/stat" 2>/dev/null)"
            kill -s KILL "$pid"
            kill -s CONT "$pid"
        fi
        wait "$pid"
        rc=$?
        err=$(cat "$tmp/err")
        expect_rc 1
        expect_one_error_line
        expect_err "$want"
        until_since "$asserted"$'\n'"$released" || fail "SIG$signal: reports $(since | tr '\n' ,)"
    done
}

case $group in
commands)
    rm -f "$KOVRA_VIRTUAL_FILE"
    run --virtual status
    expect_rc 0
    [ "$out" = "ra- (west)    deasserted
ra+ (east)    deasserted
dec- (south)  deasserted
dec+ (north)  deasserted
led           off (green selected)
state byte    0x00" ] || fail "status of a fresh adapter: $out"
    [ -z "$err" ] || fail "status wrote to stderr: $err"

    # Each row: state before | arguments | reports sent, by commas | stdout pattern.
    # "-" as the state before keeps what the row above left.
    rows=(
        "00 00|assert east|00 02|^ra\+ \(east\) asserted\.\$"
        "-|assert east|00 02|STAYS ASSERTED after kovra exits"
        "-|assert North|00 0a|kovra --virtual deassert north +\(or: kovra --virtual deassert all\)"
        "-|status --json|||^\{\"ra_minus\": \"deasserted\", \"ra_plus\": \"asserted\", \"dec_minus\": \"deasserted\", \"dec_plus\": \"asserted\", \"led\": \{\"lit\": false, \"colour\": \"green\"\}, \"state\": 10\}\$"
        "-|deassert ra+|00 08|^ra\+ \(east\) deasserted\.\$"
        "00 3f|deassert all|00 30|^All four lines deasserted\.\$"
        "00 00|led on|00 20|^LED now lit green\.\$"
        "-|led red|00 30|^LED now lit red\.\$"
        "-|led off|00 10|^LED now off \(red selected\)\.\$"
        "-|led green|00 00|^LED now off \(green selected\)\.\$"
        "00 c5|reset|00 30|^Reset: all four lines deasserted, LED lit red\.\$"
        "00 c1|assert ra+|00 c3|asserted"
        "00 c1|status|||^state byte    0xc1\$"
        "00 30|pulse dec- 40|00 34,00 30|^dec- \(south\) pulsed for [0-9]+\.[0-9] ms \(asked for 40 ms\)\$"
        "00 00|status --virtual|||^dec\+ \(north\)  deasserted\$"
    )
    for row in "${rows[@]}"; do
        IFS='|' read -r before cmd sent pattern <<<"$row"
        [ "$before" = "-" ] || adapter_holds "$before"
        had=$(reports)
        # shellcheck disable=SC2086
        run --virtual $cmd
        expect_rc 0
        expect_out "$pattern"
        [ -z "$err" ] || fail "kovra $args wrote to stderr: $err"
        want=$had
        IFS=',' read -ra sent_reports <<<"$sent"
        for report in "${sent_reports[@]}"; do want+=$'\n'"$report"; done
        [ "$(reports)" = "$want" ] || fail "kovra $args sent: $(diff <(echo "$had") <(reports))"
    done

    # The pulse lasted at least what was asked, on the tool's own clock.
    adapter_holds "00 00"
    run --virtual pulse west 120
    achieved=$(sed -n 's/.* pulsed for \([0-9]*\)\..*/\1/p' <<<"$out")
    [ -n "$achieved" ] && [ "$achieved" -ge 120 ] || fail "pulse of 120 ms achieved '$out'"
    ;;

bad_input)
    # Each row: arguments | a word the error names. All exit 2, send nothing.
    rows=(
        "pulse up 100|'up'"
        "pulse east -5|'-5'"
        "pulse east abc|'abc'"
        "pulse east 60001|'60001'"
        "pulse east 99999999999999999999|'99999999999999999999'"
        "pulse east 0|'0'"
        "pulse east 1.5|'1.5'"
        "pulse east 500ms|'500ms'"
        "pulse east|duration"
        "pulse|direction"
        "pulse east 100 200|'200'"
        "pulse east 100 --json|--json"
        "assert|direction"
        "assert sideways|'sideways'"
        "deassert|direction"
        "deassert everything|'everything'"
        "led|on, off, red or green"
        "led blue|'blue'"
        "led on off|'off'"
        "status extra|'extra'"
        "status --bogus|'--bogus'"
        "frobnicate|'frobnicate'"
        "|no command"
        "help nosuch|help"
    )
    adapter_holds "00 c5"
    for row in "${rows[@]}"; do
        IFS='|' read -r cmd word <<<"$row"
        for where in --virtual ""; do
            # shellcheck disable=SC2086
            run $where $cmd
            expect_rc 2
            expect_one_error_line
            expect_err "$word"
            [ -z "$out" ] || fail "kovra $args wrote to stdout: $out"
            [ "$(reports)" = "00 c5" ] || fail "kovra $args changed the adapter: $(reports)"
        done
    done
    ;;

help)
    adapter_holds "00 c5"
    for args in --help -h help "--virtual --help"; do
        # shellcheck disable=SC2086
        run $args
        expect_rc 0
        expect_out "^Usage: kovra \[--virtual\] COMMAND"
        for cmd in status pulse assert deassert led reset list demo help; do
            expect_out "^  $cmd"
        done
    done
    for cmd in status pulse assert deassert led reset list demo help; do
        for form in "$cmd --help" "help $cmd" "--virtual $cmd -h"; do
            # shellcheck disable=SC2086
            run $form
            expect_rc 0
            expect_out "^Usage: kovra (\[--virtual\] )?$cmd"
            [ -z "$err" ] || fail "kovra $args wrote to stderr: $err"
        done
    done
    run --virtual pulse east 999999 --help
    expect_rc 0
    expect_out "Ctrl-C, Ctrl-\\\\, SIGTERM or SIGHUP during the pulse deasserts"
    expect_out "'kovra deassert all' after one"
    run assert --help
    expect_out "STAYS ASSERTED"
    expect_out "kovra deassert all"
    run --version
    expect_rc 0
    [[ $(head -n1 <<<"$out") =~ ^kovra\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "--version: $out"
    expect_out "^Copyright \(c\) [0-9]{4} the kovra authors\$"
    expect_out "^License MIT "
    [ "$(reports)" = "00 c5" ] || fail "help changed the adapter: $(reports)"
    ;;

interrupt)
    # Every signal that would end or stop kovra during a pulse deasserts the
    # line first: on the virtual adapter, then on emulated nodes.
    adapter_holds "00 20"
    signal_table "$KOVRA_VIRTUAL_FILE" "00 28" "00 20" --virtual \
        TERM INT HUP QUIT USR1 USR2 ALRM VTALRM PROF XCPU XFSZ IO PWR RTMIN RTMAX-1 TSTP TTIN TTOU
    serve_nodes nodes

    # SIGPIPE does not end a pulse: output to a pipe with no reader is a
    # write error, once the line is down.
    adapter_holds "00 20"
    "$kovra" --virtual pulse north 1000 >"$tmp/out" 2>"$tmp/err" &
    pid=$!
    for _ in $(seq 1200); do
        [ "$(tail -n1 "$KOVRA_VIRTUAL_FILE")" = "00 28" ] && break
        sleep 0.05
    done
    kill -s PIPE "$pid"
    wait "$pid"
    rc=$? args="pulse north 1000 (SIGPIPE)" err=$(cat "$tmp/err")
    expect_rc 0
    [ "$(reports)" = $'00 20\n00 28\n00 20' ] || fail "SIGPIPE: reports $(reports)"
    # A pipe whose reader is gone before kovra starts, whatever the timing: a
    # FIFO opened for reading and writing, then for writing, and the first
    # descriptor closed.
    mkfifo "$tmp/no-reader"
    for cmd in "status" "pulse east 50" "--help"; do
        exec {both}<>"$tmp/no-reader" {writer}>"$tmp/no-reader" {both}<&-
        # shellcheck disable=SC2086
        "$kovra" --virtual $cmd 2>"$tmp/err" >&"$writer"
        rc=$? args="--virtual $cmd > (a pipe with no reader)" err=$(cat "$tmp/err")
        exec {writer}>&-
        expect_rc 1
        expect_one_error_line
        expect_err "^kovra: write error: Broken pipe\$"
    done
    ;;

interrupt:nodes)
    signal_table "$KOVRA_NODE_WRITES" "hidraw0 00 08" "hidraw0 00 00" "" \
        TERM USR1 ALRM RTMIN TSTP
    ;;

real_signals)
    # On a real node in a guest: the uhid device records the reports it gets.
    [ -n "${KOVRA_TEST_ADAPTER:-}" ] && [ -e /dev/uhid ] ||
        { fail "real_signals: needs a guest (tests/vm/guest) and KOVRA_TEST_ADAPTER"; exit 1; }
    unset KOVRA_HIDRAW_DIR
    : >"$tmp/sent"
    "$KOVRA_TEST_ADAPTER" --state 00 --stream 10 --record "$tmp/sent" >"$tmp/node" 2>&1 &
    device=$!
    for _ in $(seq 1200); do [ -s "$tmp/node" ] && break; sleep 0.05; done
    signal_table "$tmp/sent" "00 08" "00 00" "" TERM USR1 ALRM RTMIN TSTP
    kill "$device"
    wait "$device"
    ;;

no_adapter)
    run status
    expect_rc 1
    expect_one_error_line
    expect_err "no adapter found \(USB 134a:9020\).*plugged in"
    run pulse east 100
    expect_rc 1
    expect_err "no adapter found"

    # A node that opens but is no adapter gives no permission hint.
    export KOVRA_HIDRAW_DIR=$tmp/dev
    mkdir -m 755 "$KOVRA_HIDRAW_DIR"
    : >"$KOVRA_HIDRAW_DIR/hidraw0"
    chmod 600 "$KOVRA_HIDRAW_DIR/hidraw0"
    run status
    expect_rc 1
    if grep -q permission <<<"$err"; then fail "a permission hint for a node that opened: $err"; fi

    # A node that cannot be opened for lack of permission points to the rule.
    if [ "$(id -u)" -eq 0 ]; then
        # root opens anything: run as nobody, from a copy that nobody can reach.
        chmod 755 "$tmp"
        cp "$kovra" "$tmp/kovra"
        chmod 755 "$tmp/kovra"
        kovra_as_user() { setpriv --reuid=65534 --regid=65534 --clear-groups "$tmp/kovra" "$@"; }
    else
        chmod 000 "$KOVRA_HIDRAW_DIR/hidraw0"
        kovra_as_user() { "$kovra" "$@"; }
    fi
    kovra_as_user status >"$tmp/out" 2>"$tmp/err"
    rc=$? args="status (hidraw0 not readable)" err=$(cat "$tmp/err")
    expect_rc 1
    expect_one_error_line
    expect_err "^kovra: no adapter found: .*/dev/hidraw0 could not be opened for lack of permission"
    expect_err "udev rule 60-kovra.rules"

    # A device folder that cannot be listed is named, with the error.
    chmod 000 "$KOVRA_HIDRAW_DIR"
    kovra_as_user status >"$tmp/out" 2>"$tmp/err"
    rc=$? args="status (device folder not readable)" err=$(cat "$tmp/err")
    expect_rc 1
    expect_one_error_line
    expect_err "^kovra: cannot list $KOVRA_HIDRAW_DIR: Permission denied\$"
    chmod 755 "$KOVRA_HIDRAW_DIR"

    # A record file the virtual adapter cannot read is an error, not a reset.
    adapter_holds "00 30" "hello"
    run --virtual status
    expect_rc 1
    expect_one_error_line
    expect_err "KOVRA_VIRTUAL_FILE: .* line 2 "

    # A file that never ends, or never answers, is refused at once: it is not
    # read (no memory grows, no signal goes unheard).
    for endless in /dev/zero "$tmp/fifo"; do
        [ "$endless" = /dev/zero ] || mkfifo "$endless"
        KOVRA_VIRTUAL_FILE=$endless run --virtual status
        expect_rc 1
        expect_one_error_line
        expect_err "^kovra: KOVRA_VIRTUAL_FILE: $endless: not a regular file"
    done
    # A long record is read from its end: the state is its last line.
    for _ in $(seq 2000); do echo "00 01"; done >"$KOVRA_VIRTUAL_FILE"
    echo "00 2a" >>"$KOVRA_VIRTUAL_FILE"
    run --virtual status
    expect_rc 0
    expect_out "state byte +0x2a"
    # A record that cannot be written says so, with its path and the error.
    if [ "$(id -u)" -ne 0 ]; then
        chmod 444 "$KOVRA_VIRTUAL_FILE"
        run --virtual led off
        expect_rc 1
        expect_one_error_line
        expect_err "^kovra: KOVRA_VIRTUAL_FILE: $KOVRA_VIRTUAL_FILE: Permission denied"
        chmod 644 "$KOVRA_VIRTUAL_FILE"
    fi
    rm -f "$KOVRA_VIRTUAL_FILE"
    mkdir "$KOVRA_VIRTUAL_FILE.d"
    KOVRA_VIRTUAL_FILE=$KOVRA_VIRTUAL_FILE.d run --virtual status
    expect_rc 1
    expect_err "KOVRA_VIRTUAL_FILE: $KOVRA_VIRTUAL_FILE.d: not a regular file"
    rmdir "$KOVRA_VIRTUAL_FILE.d"
    ;;

output)
    # Output that cannot be written fails the command, whatever it did; a
    # pulse still ends deasserted. A wrong command line writes no output and
    # stays a usage error.
    rows=(
        "--virtual status|1|"
        "--virtual status --json|1|"
        "--virtual pulse east 5|1|00 02,00 00"
        "--virtual deassert all|1|00 00"
        "--help|1|"
        "--version|1|"
        "demo|1|"
        "frobnicate|2|"
    )
    for row in "${rows[@]}"; do
        IFS='|' read -r cmd want_rc sent <<<"$row"
        adapter_holds "00 00"
        # shellcheck disable=SC2086
        "$kovra" $cmd >/dev/full 2>"$tmp/err"
        rc=$? args="$cmd >/dev/full" err=$(cat "$tmp/err")
        expect_rc "$want_rc"
        expect_one_error_line
        [ "$want_rc" -ne 1 ] || expect_err "^kovra: write error: No space left on device\$"
        want="00 00"
        IFS=',' read -ra sent_reports <<<"$sent"
        for report in "${sent_reports[@]}"; do want+=$'\n'"$report"; done
        [ "$(reports)" = "$want" ] || fail "kovra $args sent: $(reports)"
    done
    ;;

lock)
    serve_nodes kovra
    serve_nodes host
    ;;

lock:*)
    # stop_holder PID: ends a flock(1) holder and the command it runs.
    stop_holder() {
        local child
        child=$(cat "/proc/$1/task/$1/children" 2>/dev/null)
        kill "$1" $child 2>/dev/null
        wait "$1" 2>/dev/null
    }
    ;;&

lock:kovra)
    # Two kovra processes on one adapter: the second is refused at once and
    # sends nothing, so it cannot send back a line the first has deasserted.
    # The claim is a lock on the adapter's node itself: a file planted where
    # older versions kept a lock file, and another user's lock on it, change
    # nothing.
    mount -t tmpfs -o mode=755 kovra-test-run /run && mkdir -m 1777 /run/lock || exit 1
    ln -s /nonexistent /run/lock/kovra.lock
    mkfifo /run/lock/kovra.fifo
    flock -o /run/lock/kovra.fifo sleep 30 >/dev/null 2>&1 &
    planted=$!
    "$kovra" pulse east 1500 >"$tmp/first" 2>&1 &
    first=$!
    until_written "hidraw0 00 02"
    run pulse north 1500
    expect_rc 1
    expect_one_error_line
    expect_err "^kovra: the adapter is in use by another kovra process \(pid $first\)\$"
    [ -z "$out" ] || fail "kovra $args wrote to stdout: $out"
    run status
    expect_rc 1
    expect_err "in use by another kovra process"
    wait "$first" || fail "the first pulse failed: $(cat "$tmp/first")"
    expect_writes "hidraw0 00 02" "hidraw0 00 00"
    # Once the first is done, the adapter is free.
    run status
    expect_rc 0
    expect_out "^ra\+ \(east\)    deasserted\$"
    stop_holder "$planted"
    ;;

lock:host)
    # A program that has the adapter open through the library holds a shared
    # lock on its node (as flock -s does here): kovra leaves the adapter to
    # it, names it, and sends nothing; the list, which sends nothing, runs.
    flock -s -o "$KOVRA_HIDRAW_DIR/hidraw0" sleep 30 >/dev/null 2>&1 &
    host=$!
    for _ in $(seq 1200); do grep -q "FLOCK .* READ *$host " /proc/locks && break; sleep 0.05; done
    for cmd in "status" "pulse west 100" "deassert all"; do
        # shellcheck disable=SC2086
        run $cmd
        expect_rc 1
        expect_one_error_line
        expect_err "^kovra: the adapter is in use by another program \(pid $host\)\$"
    done
    # Seen from a PID namespace of its own, the holder has no pid.
    unshare --pid --fork --mount-proc "$kovra" status >"$tmp/out" 2>"$tmp/err"
    rc=$? args="status (in a PID namespace)" err=$(cat "$tmp/err")
    expect_rc 1
    expect_one_error_line
    expect_err "^kovra: the adapter is in use by another process \(which one cannot be found\)\$"
    run list
    expect_rc 0
    stop_holder "$host"
    run pulse west 100
    expect_rc 0
    expect_writes "hidraw0 00 01" "hidraw0 00 00"
    ;;

listing)
    # A device folder whose listing fails part-way, after the adapter's entry
    # (the emulated folder lists the newest node first), is an error: kovra
    # names the folder and the error, and opens and sends nothing.
    serve_nodes broken --node 046d:c077 --node 134a:9020 --fail-listing 5:1
    # An adapter that sends no report: its state is unknown at open, so a
    # command that would send back bits of it is refused, and only reset and
    # deassert all (which set what they send) go out.
    serve_nodes silent --node 134a:9020:silent
    ;;

listing:silent)
    for command in "assert east" "deassert east" "led on" "led red" "pulse west 100"; do
        run $command
        expect_rc 1
        expect_one_error_line
        expect_err "state could not be read when it was opened \\(the adapter sent no report"
        expect_err "nothing was sent.*'kovra reset'"
    done
    [ -z "$(node_writes)" ] || fail "reports sent on a guess: $(node_writes)"
    run deassert all
    expect_rc 0
    run reset
    expect_rc 0
    expect_writes "hidraw0 00 00" "hidraw0 00 30"
    run status
    expect_rc 1
    expect_err "^kovra: the adapter sent no report in time"
    ;;

listing:broken)
    run status
    expect_rc 1
    expect_one_error_line
    expect_err "^kovra: cannot list $KOVRA_HIDRAW_DIR: Input/output error\$"
    run pulse east 100
    expect_rc 1
    expect_err "^kovra: cannot list "
    [ -z "$(node_writes)" ] || fail "reports: $(node_writes)"
    ;;

list)
    # The virtual adapter is the one interface, and the one bound.
    adapter_holds "00 c5"
    run --virtual list
    expect_rc 0
    [[ $out =~ ^0\ +virtual:0\ +134a:9020\ +adapter,\ the\ one\ KOVRA_Open\ binds ]] ||
        fail "virtual list: $out"
    [ "$(reports)" = "00 c5" ] || fail "list sent reports: $(reports)"

    # No node at all: nothing listed, exit 1 with the usual message.
    run list
    expect_rc 1
    [ -z "$out" ] || fail "list of an empty folder: $out"
    expect_one_error_line
    expect_err "no adapter found"

    # Nodes that are no adapters are listed in node order, each saying why.
    export KOVRA_HIDRAW_DIR=$tmp/dev
    mkdir "$KOVRA_HIDRAW_DIR"
    : >"$KOVRA_HIDRAW_DIR/hidraw10"
    : >"$KOVRA_HIDRAW_DIR/hidraw2"
    : >"$KOVRA_HIDRAW_DIR/mouse0"
    run list
    expect_rc 1
    [ "$out" = "0   $KOVRA_HIDRAW_DIR/hidraw2   (IDs unreadable)
1   $KOVRA_HIDRAW_DIR/hidraw10  (IDs unreadable)" ] || fail "list of two plain files: $out"
    expect_err "no adapter found"
    ;;

demo)
    rm -f "$KOVRA_VIRTUAL_FILE"
    run demo
    expect_rc 0
    [ -z "$err" ] || fail "demo wrote to stderr: $err"
    # The reports in order: the open's read-wait-read, the reset, the pulse,
    # the status query's read-wait-read.
    got=$(grep -oE '^ *(-> [0-9a-f]{2} [0-9a-f]{2}|<- [0-9a-f]{2} [0-9a-f]{2}|\(waits [0-9]+ ms\))' \
          <<<"$out" | sed 's/^ *//' | tr '\n' ',')
    [ "$got" = "<- 00 00,(waits 300 ms),<- 00 00,-> 00 30,-> 00 32,-> 00 30,<- 00 30,(waits 300 ms),<- 00 30," ] \
        || fail "demo reports: $got"
    expect_out "ra\+ \(east\) pulsed for [0-9]+\.[0-9] ms \(asked for 500 ms\)"
    expect_out "^   led           lit red\$"
    [ ! -e "$KOVRA_VIRTUAL_FILE" ] || fail "demo used the record file"
    ;;

real_nodes)
    device=${KOVRA_TEST_ADAPTER:-}
    if [ -z "$device" ] || [ ! -e /dev/uhid ]; then
        fail "real_nodes: needs a guest (tests/vm/guest) and KOVRA_TEST_ADAPTER"
        exit 1
    fi
    unset KOVRA_HIDRAW_DIR
    devices=()
    rig=()
    [ "${KOVRA_TEST_RIG:-uhid}" != gadget ] || rig=(--gadget)
    # plug OPTIONS...: a device, in the background; sets node to its node.
    plug() {
        "$device" "$@" >"$tmp/node" 2>"$tmp/device.err" &
        devices+=($!)
        for _ in $(seq 1200); do
            [ -s "$tmp/node" ] && break
            sleep 0.05
        done
        node=$(cat "$tmp/node")
        [ -n "$node" ] || fail "no device ($*): $(cat "$tmp/device.err")"
    }
    sent() { cat "$tmp/sent" 2>/dev/null; }

    plug --vendor 046d --product c31c --keyboard --silent
    plug "${rig[@]}" --state 30 --stream 10 --record "$tmp/sent" --times "$tmp/times"
    adapter=$node
    run status
    expect_rc 0
    expect_out "^state byte    0x30\$"
    for cmd in "assert east" "pulse dec- 40" "deassert all"; do
        # shellcheck disable=SC2086
        run $cmd
        expect_rc 0
    done
    for _ in $(seq 1200); do [ "$(sent | wc -l)" -ge 4 ] && break; sleep 0.05; done
    [ "$(sent)" = $'00 32\n00 36\n00 32\n00 30' ] || fail "reports the adapter got: $(sent)"

    # A timed pulse, measured where the adapter received its two reports: at
    # least what was asked, and not stretched past a generous bound.
    run pulse east 200
    expect_rc 0
    for _ in $(seq 1200); do [ "$(sent | wc -l)" -ge 6 ] && break; sleep 0.05; done
    held=$(tail -n 2 "$tmp/times" | awk 'NR == 1 && $3 == "32" { on = $1 }
        NR == 2 && $3 == "30" && on != "" { printf "%d", $1 - on }')
    echo "pulse east 200 on the ${KOVRA_TEST_RIG:-uhid} adapter: $held ms between its reports"
    [ -n "$held" ] && [ "$held" -ge 195 ] && [ "$held" -lt 2000 ] ||
        fail "pulse east 200: the adapter's reports: $(tail -n 2 "$tmp/times")"

    # A user whom the node's mode (0600, root's, as the kernel makes it)
    # shuts out is told that the adapter is there, and what to do.
    chmod 755 "$tmp"
    cp "$kovra" "$tmp/kovra"
    chmod 755 "$tmp/kovra"
    as_user() { setpriv --reuid=65534 --regid=65534 --clear-groups "$tmp/kovra" "$@"; }
    as_user status >"$tmp/out" 2>"$tmp/err"
    rc=$? args="status (as nobody, $adapter 0600)" err=$(cat "$tmp/err")
    expect_rc 1
    expect_one_error_line
    expect_err "^kovra: no adapter found: the adapter is at $adapter, but it could not be opened"
    expect_err "for lack of permission: install the udev rule 60-kovra.rules"
    chmod 666 "$adapter"
    as_user status >"$tmp/out" 2>"$tmp/err"
    rc=$? args="status (as nobody, $adapter 0666)" out=$(cat "$tmp/out") err=$(cat "$tmp/err")
    expect_rc 0
    expect_out "^state byte    0x30\$"

    # Unplugged: no adapter, and no hint about a node that is gone.
    kill "${devices[1]}"
    wait "${devices[1]}"
    run status
    expect_rc 1
    expect_err "^kovra: no adapter found \(USB 134a:9020\)"
    kill "${devices[0]}"
    wait "${devices[0]}"
    ;;

*)
    fail "unknown group $group"
    ;;
esac

[ "$failures" -eq 0 ] || { echo "$failures failure(s) in $group" >&2; exit 1; }
echo "ok: $group"
