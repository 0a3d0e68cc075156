#!/usr/bin/env bash
# The zentravo-service program as a user runs it: exit codes, one-line errors, a replay file
# with a bad line, serving on a free loopback port and stopping cleanly on SIGTERM and SIGINT.
# Usage: check_cli.sh path/to/zentravo-service VERSION
set -uo pipefail
service=$1
version=$2
work=$(mktemp -d)
pid=""
trap '[ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

expect_status() { # status description command...
  local want=$1 what=$2
  shift 2
  "$@" >"$work/out" 2>"$work/err"
  local got=$?
  [ "$got" -eq "$want" ] || fail "$what: exit $got, wanted $want ($(cat "$work/err"))"
}

expect_status 0 "--help" "$service" --help
grep -q -- "--listen HOST:PORT" "$work/out" || fail "--help does not list --listen"

expect_status 0 "--version" "$service" --version
grep -Eqx "zentravo-service $version( \(git [0-9a-f]+(-dirty)?\))?" "$work/out" ||
  fail "--version says '$(cat "$work/out")', wanted version $version"
expect_status 0 "--version after a command" "$service" history --version

expect_status 2 "unknown option" "$service" --bogus
[ "$(wc -l <"$work/err")" -eq 1 ] || fail "unknown option: not one line of error"
grep -q "unknown option '--bogus'" "$work/err" || fail "unknown option: $(cat "$work/err")"

printf '1704204000,1,1,1,1\n1704204060,1,x,1,1\n' >"$work/EURCHF.csv"
expect_status 2 "bad replay line" "$service" serve --data "$work/EURCHF.csv"
grep -q "EURCHF.csv:2: a price is not a number" "$work/err" || fail "bad replay line: $(cat "$work/err")"

# A calendar file with a line the service cannot read stops the start, naming the line.
printf '[NYSE]\nhours = Mon-Fri 09:30-16:00\nhour = 10:00\n' >"$work/calendar.conf"
expect_status 2 "bad calendar line" "$service" serve --calendar "$work/calendar.conf"
grep -q "calendar.conf:3: unknown key 'hour'" "$work/err" || fail "bad calendar line: $(cat "$work/err")"
expect_status 2 "missing calendar" "$service" serve --calendar "$work/none.conf"
grep -q "none.conf: cannot read the calendar file" "$work/err" || fail "missing calendar: $(cat "$work/err")"

expect_status 0 "backtest" "$service" backtest --days 1
grep -q "^Overall" "$work/out" || fail "backtest prints no overall line"

seeds=()
for signal in TERM INT; do
  "$service" serve --listen 127.0.0.1:0 --threads 2 --history "$work/history.sqlite" \
    2>"$work/serve.err" &
  pid=$!
  port=""
  for _ in $(seq 100); do
    port=$(sed -n 's|.*serving http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$work/serve.err")
    [ -n "$port" ] && break
    sleep 0.1
  done
  if [ -z "$port" ]; then
    fail "serve did not start: $(cat "$work/serve.err")"
  else
    exec 3<>"/dev/tcp/127.0.0.1/$port"
    printf 'GET /signals?rand=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' >&3
    status_line=$(head -n 1 <&3)
    exec 3<&-
    [[ "$status_line" == "HTTP/1.1 200 OK"* ]] || fail "serve answered '$status_line'"
    # The simulated market says so, with the seed that repeats its prices.
    seeds+=("$(sed -n 's/.*(SIMULATED PRICES, not a market: simulated source, seed \([0-9]*\),.*/\1/p' \
      "$work/serve.err")")
  fi
  kill -"$signal" "$pid"
  for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    fail "SIG$signal: still running after 5 s"
  else
    wait "$pid"
    code=$?
    [ "$code" -eq 0 ] || fail "SIG$signal: exit $code"
    grep -q "stopping on signal" "$work/serve.err" || fail "SIG$signal: no stop message"
  fi
  pid=""
done

# Each start without --seed takes a new path; --seed repeats one.
[ "${#seeds[@]}" -eq 2 ] && [ -n "${seeds[0]}" ] && [ -n "${seeds[1]}" ] ||
  fail "no seed on the start-up lines: ${seeds[*]}"
[ "${seeds[0]}" != "${seeds[1]}" ] || fail "two starts drew the same seed ${seeds[0]}"
# Its clock set two seconds before a minute ends (Debian's libfaketime, steady clocks real):
# the record takes nothing of the day the market makes up, and begins at its first live bar.
faketime_library=$(ls /usr/lib/*/faketime/libfaketime.so.1 2>/dev/null | head -n 1)
[ -n "$faketime_library" ] || fail "libfaketime is not installed (scripts/deps installs faketime)"
LD_PRELOAD=$faketime_library FAKETIME="@2024-01-02 14:00:58" FAKETIME_DONT_FAKE_MONOTONIC=1 \
  "$service" serve --listen 127.0.0.1:0 --seed 3 --history "$work/seeded.sqlite" 2>"$work/seeded.err" &
pid=$!
for _ in $(seq 100); do grep -q "serving http" "$work/seeded.err" && break; sleep 0.1; done
grep -q "simulated source, seed 3," "$work/seeded.err" || fail "--seed 3: $(cat "$work/seeded.err")"
for _ in $(seq 200); do
  [ "$("$service" history --history "$work/seeded.sqlite" 2>/dev/null | wc -l)" -gt 1 ] && break
  sleep 0.1
done
kill -TERM "$pid"
wait "$pid"
pid=""

# The history of a simulated run says so beside its CSV, whose rows name the source.
expect_status 0 "history of a simulated run" "$service" history --history "$work/seeded.sqlite"
grep -q "SIMULATED PRICES: all these signals were given on the simulated market" "$work/err" ||
  fail "history: no SIMULATED PRICES note: $(cat "$work/err")"
[ "$(tail -n +2 "$work/out" | cut -d, -f9 | grep -vc '^simulated$')" -eq 0 ] && [ "$(wc -l <"$work/out")" -gt 1 ] ||
  fail "history: rows that do not name the simulated source: $(head -3 "$work/out")"

[ "$failures" -eq 0 ] && echo "all checks passed"
exit "$failures"
