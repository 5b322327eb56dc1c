#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# The bash completion as a user meets it: what TAB offers after each word,
# and that it knows every command that `kovra --help` lists.
#   completion_test.sh COMPLETION_FILE KOVRA_BINARY
set -uo pipefail
completion=$1 kovra=$2
# shellcheck source=/dev/null
source "$completion"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# offers "WORDS TYPED SO FAR" "EXPECTED, sorted, space separated"
offers() {
    read -ra COMP_WORDS <<<"$1"
    [[ $1 == *" " ]] && COMP_WORDS+=("")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _kovra
    local got
    got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ')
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
)
for row in "${rows[@]}"; do
    IFS='|' read -r typed want <<<"$row"
    offers "$typed" "$want"
done

# Every command of the help is offered, and nothing else.
listed=$("$kovra" --help | sed -n '/^Commands:/,/^$/p' | sed -n 's/^  \([a-z]\+\).*/\1/p' | sort |
    tr '\n' ' ')
offers "kovra " "${listed% }"

[ "$failures" -eq 0 ] || { echo "$failures failure(s)" >&2; exit 1; }
echo "ok: completion"
