#!/usr/bin/env bash
# The history against crashes, on the real program: runs zentravo-service on a fast replay,
# kills it with SIGKILL at random moments while it writes signals, restarts it each time,
# and checks that the history it ends with is the one an uninterrupted run writes: no
# signal lost, none twice, every outcome the same. Then a full disk (a file size limit) is
# reported once while the service serves on from memory, and a file that is no history
# stops start-up untouched.
# Usage: check_history_crash.sh path/to/zentravo-service path/to/zentravo-scramble [kills]
# ZENTRAVO_CRASH_SEED repeats a run's random moments.
set -uo pipefail
service=$1
scramble=$2
kills=${3:-20}
seed=${ZENTRAVO_CRASH_SEED:-$((RANDOM * 32768 + RANDOM))}
RANDOM=$seed
work=$(mktemp -d)
pid=""
trap '[ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
began=$SECONDS
# The replay's days are not about trading hours: every instrument trades around the clock.
calendar=$(cd "$(dirname "$0")" && pwd)/around-the-clock.conf

# Three days of one-minute random-walk bars for three instruments: a day of warm-up, whose
# signals the record does not take, then two days that a replay at full speed writes a minute at
# a time (its bars and the signals and outcomes they give, about 540 signals). A restart late in the replay rebuilds the
# indicators from the newest two days of bars the history keeps, not from the first bar.
minutes=4320
mkdir "$work/bars"
first_bar=1704153600 # 2024-01-02T00:00Z
for spec in EURUSD:1.0850:5 GBPUSD:1.2700:5 USDJPY:150.00:3; do
  IFS=: read -r symbol level decimals <<<"$spec"
  awk -v seed="$RANDOM" -v n="$minutes" -v t0="$first_bar" -v p="$level" -v d="$decimals" '
    BEGIN {
      srand(seed)
      format = "%d,%." d "f,%." d "f,%." d "f,%." d "f\n"
      for (i = 0; i < n; i++) {
        open = p; high = p; low = p
        for (step = 0; step < 4; step++) {
          z = sqrt(-2 * log(1 - rand())) * cos(6.283185307 * rand())
          p *= exp(0.00007 * z)
          if (p > high) high = p
          if (p < low) low = p
        }
        printf format, t0 + 60 * i, open, high, low, p
      }
    }' >"$work/bars/$symbol.csv"
done

# The runs to the end replay at full speed. The killed ones replay 250 minutes of bars a
# second (the two days in about 12 s), so that twenty kills, each a little while after a
# write, fall while the replay still writes even when a busy machine makes the test slow to
# see a write and kill.
full_speed=1000000
killed_speed=15000
start_service() { # history-file stderr-file [speed]
  "$service" serve --listen 127.0.0.1:0 --threads 1 --data "$work"/bars/*.csv --calendar "$calendar" \
    --speed "${3:-$full_speed}" --history "$1" 2>"$2" &
  pid=$!
}

wait_for() { # file text seconds: 0 once the service has written the text there
  for _ in $(seq $(($3 * 100))); do
    grep -q "$2" "$1" 2>/dev/null && return 0
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.01
  done
  grep -q "$2" "$1" 2>/dev/null
}

stop_service() {
  kill -TERM "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  pid=""
}

run_to_the_end() { # history-file stderr-file
  start_service "$1" "$2"
  wait_for "$2" "replay source has ended" 40 || fail "$1: the replay did not end: $(cat "$2")"
}

csv_of() { # history-file out-file
  "$service" history --history "$1" --csv >"$2" 2>"$work/history.err" ||
    fail "history --csv $1: $(cat "$work/history.err")"
}

# Bars kept in a history file: written with the signals they give, and between them.
bars_in() {
  python3 -c 'import sqlite3, sys
print(sqlite3.connect("file:" + sys.argv[1] + "?mode=ro", uri=True).execute("SELECT count(*) FROM bars").fetchone()[0])' "$1"
}

# Fields 1-6 of a history's CSV (out of the reference's CSV and it), a row still waiting for
# its entry given the reference's entry and expiry of the same id.
awaited_as_entered() {
  awk -F, -v OFS=, 'NR == FNR { entry[$1] = $5; expiry[$1] = $6; next }
                    FNR > 1 && $5 == "" && $7 == "OPEN" { $5 = entry[$1]; $6 = expiry[$1] }
                    { print $1, $2, $3, $4, $5, $6 }' "$1" "$2"
}
duplicates_in() { cut -d, -f2,3 "$1" | tail -n +2 | sort | uniq -d | wc -l; }

# The reference: one run from start to end.
run_to_the_end "$work/reference.sqlite" "$work/reference.err"
stop_service
csv_of "$work/reference.sqlite" "$work/reference.csv"
signals=$(($(wc -l <"$work/reference.csv") - 1))
[ "$signals" -gt 400 ] || fail "the reference run gave only $signals signals"

# The same bars through the backtest give the same signals and outcomes: it counts them from
# the end of a replay's warm start too.
backtest=$("$service" backtest --data "$work"/bars/*.csv | awk '/^Overall/ {print $2, $3, $4, $5}')
summary=$("$service" history --history "$work/reference.sqlite" --summary |
  awk '/^Overall/ {print $2, $3, $4, $5}')
[ "$backtest" = "$summary" ] ||
  fail "backtest says '$backtest' (signals wins losses ties), the history '$summary'"

# Kill, restart, kill ... Most kills fall while the live replay writes signals; every
# fourth falls during start-up (restoring, the warm-up's one transaction).
killed_serving=0
killed_writing=0
kept=0
kept_bars=0
for k in $(seq "$kills"); do
  start_service "$work/crashed.sqlite" "$work/crashed.err" "$killed_speed"
  if [ $((k % 4)) -eq 0 ]; then
    sleep "$(printf '0.%03d' $((RANDOM % 300)))"
  else
    wait_for "$work/crashed.err" "serving http" 10 || fail "kill $k: did not start"
    # The replay first goes again through bars the history keeps, writing nothing;
    # the kill falls soon after the history's log file is written again.
    touch "$work/mark"
    for _ in $(seq 500); do
      [ "$work/crashed.sqlite-wal" -nt "$work/mark" ] && break
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.01
    done
    sleep "$(printf '0.%03d' $((RANDOM % 60)))"
  fi
  kill -0 "$pid" 2>/dev/null || fail "kill $k: the service had stopped: $(cat "$work/crashed.err")"
  grep -q "serving http" "$work/crashed.err" && killed_serving=$((killed_serving + 1))
  kill -KILL "$pid"
  wait "$pid" 2>/dev/null
  pid=""

  # After every kill the file reads, holds each signal once, and begins like the reference:
  # the same signals in the same order, and any outcome it has the reference's.
  csv_of "$work/crashed.sqlite" "$work/now.csv"
  now=$(($(wc -l <"$work/now.csv") - 1))
  now_bars=$(bars_in "$work/crashed.sqlite")
  if [ "$now" -gt "$kept" ] || [ "$now_bars" -gt "$kept_bars" ]; then
    killed_writing=$((killed_writing + 1))
  fi
  [ "$now" -ge "$kept" ] || fail "kill $k: $kept signals before, $now after"
  kept=$now
  kept_bars=$now_bars
  [ "$(duplicates_in "$work/now.csv")" -eq 0 ] || fail "kill $k: a signal is there twice"
  # A signal killed before its entry is kept without one (entry and expiry empty, OPEN).
  cmp -s <(awaited_as_entered "$work/reference.csv" "$work/now.csv") \
    <(cut -d, -f1-6 "$work/reference.csv" | head -n $((now + 1))) ||
    fail "kill $k: the kept signals are not the reference's first $now"
  wrong=$(awk -F, 'NR == FNR { line[$1] = $0; next }
                   FNR > 1 && $7 != "OPEN" && line[$1] != $0 { n++ } END { print n + 0 }' \
    "$work/reference.csv" "$work/now.csv")
  [ "$wrong" -eq 0 ] || fail "kill $k: $wrong outcomes differ from the reference"
done
[ "$killed_writing" -ge $((kills / 2)) ] ||
  fail "only $killed_writing of $kills kills fell while signals and bars were written"

# The last run goes to the end of the replay.
run_to_the_end "$work/crashed.sqlite" "$work/crashed.err"
stop_service
csv_of "$work/crashed.sqlite" "$work/crashed.csv"
final=$(($(wc -l <"$work/crashed.csv") - 1))
lost=$(comm -23 <(cut -d, -f2-6 "$work/reference.csv" | tail -n +2 | sort) \
  <(cut -d, -f2-6 "$work/crashed.csv" | tail -n +2 | sort) | wc -l)
duplicated=$(duplicates_in "$work/crashed.csv")
[ "$lost" -eq 0 ] || fail "$lost signals lost"
[ "$duplicated" -eq 0 ] || fail "$duplicated signals twice"
cmp -s "$work/reference.csv" "$work/crashed.csv" ||
  fail "the history after the kills differs from the uninterrupted run's"
echo "crash test: seed $seed, $kills SIGKILLs ($killed_serving while serving, $killed_writing" \
  "cutting into writes of signals and bars, $kept signals kept at the last), $signals signals in the reference," \
  "$final after the kills: $lost lost, $duplicated duplicated, $((SECONDS - began)) s"

# A full disk: the service reports it once and serves on, its log counting every signal.
(
  ulimit -f 512 # KiB: the warm-up (about 330 KiB of log) fits, the live replay soon does not
  exec "$service" serve --listen 127.0.0.1:0 --threads 1 --data "$work"/bars/*.csv --speed 1000000 \
    --calendar "$calendar" \
    --history "$work/full.sqlite"
) 2>"$work/full.err" &
pid=$!
wait_for "$work/full.err" "replay source has ended" 40 || fail "full disk: $(cat "$work/full.err")"
port=$(sed -n 's|.*serving http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$work/full.err")
tally=""
if [ -n "$port" ] && exec 3<>"/dev/tcp/127.0.0.1/$port"; then
  printf 'GET /signals?rand=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' >&3
  tally=$(sed '1,/^\r$/d' <&3 | "$scramble" | tr ';|' '\n\n' | grep '^Since start')
  exec 3<&-
fi
stop_service
[ "$(grep -c "cannot write" "$work/full.err")" -eq 1 ] ||
  fail "full disk: not one report: $(cat "$work/full.err")"
[[ "$tally" == "Since start: $signals signals,"* ]] ||
  fail "full disk: the served log says '$tally', not $signals signals"
csv_of "$work/full.sqlite" "$work/full.csv"
written=$(($(wc -l <"$work/full.csv") - 1))
[ "$written" -gt 0 ] && [ "$written" -lt "$signals" ] ||
  fail "full disk: $written of $signals signals written"
cmp -s <(awaited_as_entered "$work/reference.csv" "$work/full.csv") \
  <(cut -d, -f1-6 "$work/reference.csv" | head -n $((written + 1))) ||
  fail "full disk: the written signals are not the reference's first $written"
echo "full disk: $written of $signals signals written, one report, served log complete"

# A file that is no history stops start-up and stays as it was.
head -c 8192 /dev/urandom >"$work/noise.sqlite"
cp "$work/noise.sqlite" "$work/noise.copy"
"$service" serve --listen 127.0.0.1:0 --history "$work/noise.sqlite" 2>"$work/noise.err"
status=$?
[ "$status" -eq 2 ] || fail "no history: exit $status, wanted 2"
grep -q "not a history database" "$work/noise.err" || fail "no history: $(cat "$work/noise.err")"
cmp -s "$work/noise.sqlite" "$work/noise.copy" || fail "no history: the file was changed"

[ "$failures" -eq 0 ] && echo "all checks passed in $((SECONDS - began)) s"
exit "$failures"
