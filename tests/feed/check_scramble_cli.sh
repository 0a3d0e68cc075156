#!/usr/bin/env bash
# zentravo-scramble as a user runs it: --help answers at once while standard input stays open,
# a stray argument is refused, and scrambling twice gives the input back.
# Usage: check_scramble_cli.sh path/to/zentravo-scramble
set -uo pipefail
scramble=$1
work=$(mktemp -d)
trap 'exec 3<&-; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Standard input that stays open with nothing in it: a program that read it first would wait.
mkfifo "$work/input"
exec 3<>"$work/input"
help=$(timeout 10 "$scramble" --help <&3)
status=$?
[ "$status" -eq 0 ] || fail "--help: exit $status (124: it waited on its input)"
[[ "$help" == "Usage: zentravo-scramble"* ]] || fail "--help printed '$help'"

err=$(timeout 10 "$scramble" --bogus 2>&1 >/dev/null <&3)
status=$?
[ "$status" -eq 2 ] || fail "--bogus: exit $status"
[ "$err" = "zentravo-scramble: unknown argument '--bogus' (see --help)" ] || fail "--bogus: '$err'"

message='v1.7v;1;2026-12-15T14:05Z;simulated;5m;EURUSD;1;1;1;0;1;1'
scrambled=$(printf '%s' "$message" | "$scramble")
[ "$scrambled" != "$message" ] || fail "the message came out unchanged"
[ "$(printf '%s' "$scrambled" | "$scramble")" = "$message" ] || fail "twice is not the message"

[ "$failures" -eq 0 ] && echo "all checks passed"
exit "$failures"
