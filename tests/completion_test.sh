#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The bash completion as a user meets it: what TAB offers after each word;
# and that it and the man page know every command and option that the
# tool's --help lists (all three are made from the same tables).
#   completion_test.sh COMPLETION_FILE KOVRA_BINARY MAN_PAGE
set -uo pipefail
completion=$1 kovra=$2 manual=$3
# shellcheck source=/dev/null
source "$completion"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# offered "WORDS TYPED SO FAR": what TAB offers, one a line, sorted.
offered() {
    read -ra COMP_WORDS <<<"$1"
    [[ $1 == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _kovra
    printf '%s\n' "${COMPREPLY[@]}" | sort
}

# offers "WORDS TYPED SO FAR" "EXPECTED, sorted, space separated"
offers() {
    local got
    got=$(offered "$1" | tr '\n' ' ')
    got=${got% }
    [ "$got" = "$2" ] || fail "'$1<TAB>' offers '$got', wanted '$2'"
}

# Each row: typed so far | offered.
rows=(
    "kovra |assert deassert demo help led list pulse reset serve status"
    "kovra --virtual |assert deassert demo help led list pulse reset serve status"
    "kovra de|deassert demo"
    "kovra pulse |dec+ dec- east north ra+ ra- south west"
    "kovra --virtual pulse e|east"
    "kovra pulse east |"
    "kovra assert r|ra+ ra-"
    "kovra deassert |all dec+ dec- east north ra+ ra- south west"
    "kovra led |green off on red"
    "kovra led red |"
    "kovra help |assert deassert demo help led list pulse reset serve status"
    "kovra status --|--help --json --virtual"
    "kovra --v|--version --virtual"
    "kovra reset |"
    "kovra serve --p|--port"
    "kovra serve --port 1 --g|--guide-rate"
    "kovra serve --log|--log --log-file"
    "kovra --virtual serve --al|--allow-host"
    "kovra nosuch --|--help --virtual"
)
for row in "${rows[@]}"; do
    IFS='|' read -r typed want <<<"$row"
    offers "$typed" "$want"
done

# Every command of the help is offered, and nothing else.
listed=$("$kovra" --help | sed -n '/^Commands:/,/^$/p' | sed -n 's/^  \([a-z]\+\).*/\1/p' | sort |
    tr '\n' ' ')
offers "kovra " "${listed% }"

# Every option of a help is offered after its command, and has its entry in
# the man page ("--port N" as ".B \-\-port N").
options_of() { sed -n 's/^  \(-[-a-z]*\)\( [A-Z]*\)\{0,1\}\(, \(-[a-z]\)\)\{0,1\} .*/\1 \4/p'; }
# The page is read as man shows it; a build machine without man or col
# (a minimal chroot) checks the completion alone.
page=""
if command -v man >/dev/null && command -v col >/dev/null; then
    page=$(man -l "$manual" 2>/dev/null | col -b)
    [ -n "$page" ] || fail "man -l $manual shows nothing"
else
    echo "completion: no man or col here; the man page is not read"
fi
for command in "" status serve; do
    for option in $("$kovra" $command --help | options_of); do
        offered "kovra $command $option" | grep -qx -- "$option" ||
            fail "'kovra $command $option<TAB>' does not offer $option"
        [ -z "$page" ] || grep -qE -- "^ *(-[-a-z]+( [A-Z]+)?, )?$option\b" <<<"$page" ||
            fail "the man page has no entry for kovra $command $option"
    done
done
if [ -n "$page" ]; then
    for command in ${listed% }; do
        grep -q "^   $command\$" <<<"$page" || fail "the man page has no section for kovra $command"
    done
    for section in "EXIT STATUS" FILES EXAMPLES ENVIRONMENT COMMANDS; do
        grep -q "^$section\$" <<<"$page" || fail "the man page has no $section"
    done
fi

[ "$failures" -eq 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo "ok: completion"
