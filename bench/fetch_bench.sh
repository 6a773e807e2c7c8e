#!/usr/bin/env bash
# Fetch benchmark: a backfill of one symbol with 21,500 funding rows (22 pages
# of up to 1000 rows) from the local mock exchange over TLS on loopback. Every
# page costs the tool a one-second pause by design; what is measured is the
# rest: the overhead per page beyond the pause, from the moment the mock
# logged the run's first funding request to the tool's exit,
# (that time - pages x 1 s) / pages, so that the run's start-up (process,
# database, the contract list) is not spread over the pages. The median of
# RUNS runs is compared with the target (10 ms). The tool runs in a private
# mount namespace that trusts the mock's test certificate authority in place
# of the system's, as in the tests (so this needs root). Exits 1 when the
# median misses the target.
#
# Environment: BUILD_DIR (default build/, configured Release and built here),
# RUNS (default 3), DB_DIR (where the databases go; default the temporary work
# directory: /dev/shm shows the overhead without the disk's syncs),
# BASELINE_TOOL (another build of the tool, e.g. of an earlier commit: run
# interleaved with this one, each round in turn, and compared by its median).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
RUNS=${RUNS:-3}
BASELINE_TOOL=${BASELINE_TOOL:-}
ROWS=21500
TARGET_MS=10
EIGHT_HOURS_MS=28800000
WORK=$(mktemp -d)
DB_DIR=${DB_DIR:-$WORK}
source "$ROOT/bench/mock_kit.sh"
cleanup() {
  stop_mock
  rm -rf "$WORK" "$DB_DIR"/fetch-bench-run*.db*
}
trap cleanup EXIT

build_tool
now_ms=$(($(date +%s%3N)))
first_ms=$((now_ms / EIGHT_HOURS_MS * EIGHT_HOURS_MS - (ROWS - 1) * EIGHT_HOURS_MS))
first_text=$(date -u -d "@$((first_ms / 1000))" +%Y-%m-%dT%H:%M:%SZ)
cat >"$WORK/config.json" <<EOF2
{"fapi": {"symbols": [{"symbol": "BTCUSDT", "firstFundingTime": $first_ms, "count": $ROWS,
                       "jitterMs": [0, 3, 1, 7]}]},
 "dapi": {"symbols": [{"symbol": "BTCUSD_PERP", "firstFundingTime": $first_ms, "count": 1}]}}
EOF2
start_mock "$WORK/config.json"

median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

# measure NAME RUN: one backfill by $TOOL into a fresh database; prints its
# figures and leaves its overhead per page in $overhead.
measure() {
  local db=$DB_DIR/fetch-bench-run$2.db
  rm -f "$db"
  local logged_before
  logged_before=$(wc -l <"$WORK/requests.log")
  run_tool --get fundings --exchanges binance --symbols btcusdt --period-start "$first_text" \
    --db "$db" >"$WORK/run$2.out"
  local end_ms=$(($(date +%s%N) / 1000000))

  # Log lines: "SECONDS.MILLIS CONNECTION METHOD TARGET".
  tail -n +"$((logged_before + 1))" "$WORK/requests.log" >"$WORK/run$2.requests"
  local pages first_request_ms connections stored
  pages=$(grep -c ' /fapi/v1/fundingRate?' "$WORK/run$2.requests")
  first_request_ms=$(awk '$4 ~ /^\/fapi\/v1\/fundingRate\?/ { sub(/\./, "", $1); print $1; exit }' \
    "$WORK/run$2.requests")
  connections=$(awk '{ print $2 }' "$WORK/run$2.requests" | sort -u | wc -l)
  stored=$(sqlite3 "$db" 'SELECT COUNT(*) FROM fundings')
  if [[ $stored != "$ROWS" ]] || grep -q 'UNHANDLED EXCEPTION' "$WORK/run$2.out"; then
    echo "$1 run $2 went wrong: $stored rows stored" >&2
    cat "$WORK/run$2.out" >&2
    exit 2
  fi
  local paging_ms=$((end_ms - first_request_ms))
  overhead=$(awk -v t="$paging_ms" -v pages="$pages" 'BEGIN { printf "%.1f", (t - pages * 1000) / pages }')
  echo "$1 run $2: $pages pages, $stored rows, $connections connections," \
    "first page to exit $paging_ms ms, overhead $overhead ms per page"
}

this_tool=$TOOL
overheads=()
baseline_overheads=()
for run in $(seq "$RUNS"); do
  if [[ -n $BASELINE_TOOL ]]; then
    TOOL=$BASELINE_TOOL
    measure baseline "$run"
    baseline_overheads+=("$overhead")
  fi
  TOOL=$this_tool
  measure "this build" "$run"
  overheads+=("$overhead")
done

result=$(median "${overheads[@]}")
if [[ -n $BASELINE_TOOL ]]; then
  baseline=$(median "${baseline_overheads[@]}")
  echo "baseline: median overhead per page $baseline ms"
  awk -v m="$result" -v b="$baseline" 'BEGIN { printf "ratio this build / baseline: %.2f\n", m / b }'
fi
echo "median overhead per page beyond the pause: $result ms (target: at most $TARGET_MS ms)"
awk -v m="$result" -v t="$TARGET_MS" 'BEGIN { exit !(m <= t) }' || { echo "target missed"; exit 1; }
