#!/usr/bin/env bash
# Fetch benchmark: a backfill of one symbol with 21,500 funding rows (22 pages
# of up to 1000 rows) from the local mock exchange over TLS on loopback. Every
# page costs the tool a one-second pause by design; what is measured is the
# rest: the overhead per page, (wall time - pages x 1 s) / pages, the median of
# RUNS runs. The tool runs in a private mount namespace that trusts the mock's
# test certificate authority in place of the system's, as in the tests (so
# this needs root). Exits 1 when the median misses the target (15 ms).
#
# Environment: BUILD_DIR (default build/, configured Release and built here),
# RUNS (default 3), DB_DIR (where the databases go; default the temporary work
# directory: /dev/shm shows the overhead without the disk's syncs).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
RUNS=${RUNS:-3}
ROWS=21500
TARGET_MS=15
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
cat >"$WORK/config.json" <<EOF
{"fapi": {"symbols": [{"symbol": "BTCUSDT", "firstFundingTime": $first_ms, "count": $ROWS,
                       "jitterMs": [0, 3, 1, 7]}]},
 "dapi": {"symbols": [{"symbol": "BTCUSD_PERP", "firstFundingTime": $first_ms, "count": 1}]}}
EOF
start_mock "$WORK/config.json"

overheads=()
for run in $(seq "$RUNS"); do
  db=$DB_DIR/fetch-bench-run$run.db
  rm -f "$db"
  logged_before=$(wc -l <"$WORK/requests.log")
  start_ns=$(date +%s%N)
  run_tool --get fundings --exchanges binance --symbols btcusdt --period-start "$first_text" \
    --db "$db" >"$WORK/run$run.out"
  end_ns=$(date +%s%N)

  pages=$(tail -n +"$((logged_before + 1))" "$WORK/requests.log" | grep -c '/fapi/v1/fundingRate?')
  stored=$(sqlite3 "$db" 'SELECT COUNT(*) FROM fundings')
  if [[ $stored != "$ROWS" ]] || grep -q 'UNHANDLED EXCEPTION' "$WORK/run$run.out"; then
    echo "run $run went wrong: $stored rows stored" >&2
    cat "$WORK/run$run.out" >&2
    exit 2
  fi
  wall_ms=$(((end_ns - start_ns) / 1000000))
  overhead=$(awk -v wall="$wall_ms" -v pages="$pages" 'BEGIN { printf "%.1f", (wall - pages * 1000) / pages }')
  echo "run $run: $pages pages, $stored rows, wall $wall_ms ms, overhead $overhead ms per page"
  overheads+=("$overhead")
done

median=$(printf '%s\n' "${overheads[@]}" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }')
echo "median overhead per page beyond the pause: $median ms (target: at most $TARGET_MS ms)"
awk -v m="$median" -v t="$TARGET_MS" 'BEGIN { exit !(m <= t) }' || { echo "target missed"; exit 1; }
