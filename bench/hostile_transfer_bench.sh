#!/usr/bin/env bash
# Hostile transfer benchmark: a backfill of one COIN-M symbol of 1500 rows
# from the local mock exchange, its second page answered
#   plain      as it is (the baseline);
#   trickle    2 bytes a second, faster than the low-speed rule: only the
#              total time-out ends the transfer;
#   large      with a body of 65 MiB, its length announced;
#   chunked    with a body of 65 MiB, chunked (no length announced);
#   endless    with a chunked body that never ends.
# Prints each run's wall time and peak resident memory (GNU time's maximum
# RSS) and whether the targets hold: the trickled run ends within 130 s (the
# 120 s time-out, the first page and its pause); a run answered 65 MiB with
# the length announced stays within 8 MiB of the baseline (refused before
# the body); a chunked or endless one within 64 MiB + 16 MiB of it (the body
# held up to the limit, never twice). Exits 1 when a target is missed.
# The tool runs in a private mount namespace that trusts the mock's test
# certificate authority, as in the tests (so this needs root).
#
# Environment: BUILD_DIR (default build/, configured Release and built here),
# CASES (default "plain trickle large chunked endless").
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
CASES=${CASES:-plain trickle large chunked endless}
ROWS=1500
EIGHT_HOURS_MS=28800000
MIB=1048576
WORK=$(mktemp -d)
source "$ROOT/bench/mock_kit.sh"
[[ -x /usr/bin/time ]] || { echo "missing: /usr/bin/time (Debian package 'time')" >&2; exit 2; }
cleanup() {
  stop_mock
  rm -rf "$WORK"
}
trap cleanup EXIT

build_tool
REAL_TOOL=$TOOL
# GNU time inside the namespace, around the tool alone.
TOOL=$WORK/timed_tool
cat >"$TOOL" <<EOF
#!/bin/sh
exec /usr/bin/time -f '%e %M' -o "$WORK/time.out" "$REAL_TOOL" "\$@"
EOF
chmod +x "$TOOL"

now_ms=$(($(date +%s%3N)))
first_ms=$((now_ms / EIGHT_HOURS_MS * EIGHT_HOURS_MS - (ROWS - 1) * EIGHT_HOURS_MS))
period_start=$(date -u -d "@$((first_ms / 1000))" +%Y-%m-%dT%H:%M:%SZ)

fault_of() {
  case $1 in
  plain) echo '' ;;
  trickle) echo '{"kind": "trickle", "bytesPerSecond": 2}' ;;
  large) echo "{\"kind\": \"large_body\", \"bytes\": $((65 * MIB))}" ;;
  chunked) echo "{\"kind\": \"large_body\", \"bytes\": $((65 * MIB)), \"chunked\": true}" ;;
  endless) echo '{"kind": "endless_body"}' ;;
  *)
    echo "unknown case: $1" >&2
    exit 2
    ;;
  esac
}

status=0
baseline_kib=
for name in $CASES; do
  fault=$(fault_of "$name")
  faults=
  [[ -n $fault ]] && faults=", \"faults\": [{\"symbol\": \"BTCUSD_PERP\", \"page\": 2, ${fault#\{}]"
  cat >"$WORK/config.json" <<EOF
{"dapi": {"symbols": [{"symbol": "BTCUSD_PERP", "firstFundingTime": $first_ms, "count": $ROWS}]},
 "fapi": {"symbols": []}$faults}
EOF
  rm -f "$WORK/port"
  start_mock "$WORK/config.json"
  rm -f "$WORK"/fundings.db*
  run_tool --get fundings --exchanges binance --symbols btcusd_perp --period-start "$period_start" \
    --db "$WORK/fundings.db" >"$WORK/run.out" 2>&1 || true
  stop_mock
  # The last line: a failed run's status comes first.
  read -r seconds kib < <(tail -n 1 "$WORK/time.out")
  line=$(grep -E '^(Operation timed out|Answer larger)' "$WORK/run.out" || true)
  printf '%-8s %7.2f s  max RSS %6.1f MiB  %s\n' "$name" "$seconds" \
    "$(awk -v k="$kib" 'BEGIN { print k / 1024 }')" "${line:-(no transfer failure)}"
  verdict=ok
  case $name in
  plain) baseline_kib=$kib ;;
  trickle) awk -v s="$seconds" 'BEGIN { exit !(s <= 130) }' || verdict="MISSED: over 130 s" ;;
  large | chunked | endless)
    if [[ -n $baseline_kib ]]; then
      margin_mib=80
      [[ $name == large ]] && margin_mib=8
      allowed=$((baseline_kib + margin_mib * 1024))
      ((kib <= allowed)) || verdict="MISSED: over $((allowed / 1024)) MiB"
    fi
    ;;
  esac
  echo "         target: $verdict"
  [[ $verdict == ok ]] || status=1
done
exit "$status"
