#!/usr/bin/env bash
# Fetch benchmark: a backfill of at least 20 pages on every venue from the
# local mock exchange over TLS on loopback:
#   binance  one USD-M symbol, 21,500 eight-hourly rows: 22 pages of up to
#            1000, a 1000 ms pause after each;
#   okx      four hourly swaps of 2160 rows each (the 90 days OKX serves):
#            6 pages of up to 400 each, 24 in all, a 400 ms pause after each;
#   bybit    one linear symbol, 4379 eight-hourly rows: 22 pages of 200
#            (each after the first repeats the previous one's oldest row),
#            a 100 ms pause after each;
#   bitget   one hourly USDT-M symbol, 2160 rows (the 90 days Bitget serves):
#            22 pages of up to 100 by page number, a 100 ms pause after each;
#   hyperliquid  one hourly coin, 420 rows, the mock's page cap set to 20:
#            21 pages forward of 20 rows, a pause of its weight after each
#            (20 + 1 for 20 rows: 2100 ms), the last one holding the newest
#            settlement, which ends the window;
#   gate     five hourly BTC-settled contracts of 3997 rows each (within the
#            179 days the tool asks Gate for): 4 pages of 1000 each, 20 in
#            all (each after the first repeats the previous one's oldest
#            row), a 100 ms pause after each.
# Every funding page costs the tool its venue's pause by design; what is
# measured is the rest: the overhead per page beyond the pause, from the
# moment the mock logged the run's first funding request to the tool's exit,
# (that time - pages x pause) / pages, so that the run's start-up (process,
# database, the contract lists and Bybit's pauses between list pages) is not
# spread over the pages. Each backfill ends on a page that reaches the
# period's start, so every funding request is a page followed by a pause.
# The median of RUNS runs of each venue is compared with the target (10 ms).
# The tool runs in a private mount namespace that trusts the mock's test
# certificate authority in place of the system's, as in the tests (so this
# needs root). Exits 1 when a venue's median misses the target.
#
# Environment: BUILD_DIR (default build/, configured Release and built here),
# RUNS (default 3), DB_DIR (where the databases go; default the temporary work
# directory: /dev/shm shows the overhead without the disk's syncs),
# BASELINE_TOOL (another build of the tool, e.g. of an earlier commit: run
# interleaved with this one, venue by venue, and compared by its medians),
# VENUES (default "binance okx bybit hyperliquid bitget gate").
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
RUNS=${RUNS:-3}
BASELINE_TOOL=${BASELINE_TOOL:-}
VENUES=${VENUES:-binance okx bybit hyperliquid bitget gate}
TARGET_MS=10
HOUR_MS=3600000
EIGHT_HOURS_MS=$((8 * HOUR_MS))
BINANCE_ROWS=21500
OKX_SWAPS=(BTC-USDT-SWAP ETH-USDT-SWAP SOL-USDT-SWAP XRP-USDT-SWAP)
OKX_ROWS=2160 # hourly over 90 days, all of it within the depth OKX serves
BYBIT_ROWS=4379
HYPERLIQUID_ROWS=420
BITGET_ROWS=2160 # hourly over 90 days, all of it within the depth Bitget serves
HYPERLIQUID_PAGE_ROWS=20
GATE_CONTRACTS=(ADA_USD BTC_USD DOT_USD ETH_USD XRP_USD)
GATE_ROWS=3997 # hourly over 166 days, within Gate's depth
WORK=$(mktemp -d)
DB_DIR=${DB_DIR:-$WORK}
source "$ROOT/bench/mock_kit.sh"
cleanup() {
  stop_mock
  rm -rf "$WORK" "$DB_DIR"/fetch-bench-*.db*
}
trap cleanup EXIT

build_tool
# The mock's present, pinned for the whole benchmark: OKX's 90-day depth
# moves with its clock, and a run that crossed the hour lost a row of it.
now_ms=$(($(date +%s%3N)))
# Each history's newest row at or before now, so that a backfill up to now
# takes all of it; each period starts at its venue's oldest row, funded on
# the hour (no jitter on a history's first row).
binance_first_ms=$((now_ms / EIGHT_HOURS_MS * EIGHT_HOURS_MS - (BINANCE_ROWS - 1) * EIGHT_HOURS_MS))
okx_first_ms=$((now_ms / HOUR_MS * HOUR_MS - (OKX_ROWS - 1) * HOUR_MS))
bybit_first_ms=$((now_ms / EIGHT_HOURS_MS * EIGHT_HOURS_MS - (BYBIT_ROWS - 1) * EIGHT_HOURS_MS))
hyperliquid_first_ms=$((now_ms / HOUR_MS * HOUR_MS - (HYPERLIQUID_ROWS - 1) * HOUR_MS))
bitget_first_ms=$((now_ms / HOUR_MS * HOUR_MS - (BITGET_ROWS - 1) * HOUR_MS))
gate_first_ms=$((now_ms / HOUR_MS * HOUR_MS - (GATE_ROWS - 1) * HOUR_MS))
gate_contracts=()
for contract in "${GATE_CONTRACTS[@]}"; do
  gate_contracts+=("{\"name\": \"$contract\", \"firstFundingTime\": $gate_first_ms,
                     \"count\": $GATE_ROWS, \"intervalHours\": 1}")
done
okx_swaps=()
for swap in "${OKX_SWAPS[@]}"; do
  okx_swaps+=("{\"instId\": \"$swap\", \"firstFundingTime\": $okx_first_ms, \"count\": $OKX_ROWS,
                \"intervalHours\": 1, \"jitterMs\": [0, 3, 1, 7]}")
done
cat >"$WORK/config.json" <<EOF2
{"nowMs": $now_ms,
 "fapi": {"symbols": [{"symbol": "BTCUSDT", "firstFundingTime": $binance_first_ms,
                       "count": $BINANCE_ROWS, "jitterMs": [0, 3, 1, 7]}]},
 "dapi": {"symbols": [{"symbol": "BTCUSD_PERP", "firstFundingTime": $binance_first_ms, "count": 1}]},
 "okx": {"depthDays": 90, "symbols": [$(IFS=,; echo "${okx_swaps[*]}")]},
 "bybit": {"linear": {"symbols": [{"symbol": "BTCUSDT", "firstFundingTime": $bybit_first_ms,
                                   "count": $BYBIT_ROWS, "jitterMs": [0, 3, 1, 7]}]},
           "inverse": {"symbols": [{"symbol": "BTCUSD", "firstFundingTime": $bybit_first_ms,
                                    "count": 1}]}},
 "hyperliquid": {"pageSize": $HYPERLIQUID_PAGE_ROWS,
                 "coins": [{"name": "BTC", "firstFundingTime": $hyperliquid_first_ms,
                            "count": $HYPERLIQUID_ROWS, "jitterMs": [48, 15, 45, 1669]}]},
 "bitget": {"depthDays": 90,
            "USDT-FUTURES": {"symbols": [{"symbol": "BTCUSDT", "firstFundingTime": $bitget_first_ms,
                                          "count": $BITGET_ROWS, "intervalHours": 1,
                                          "jitterMs": [0, 3, 1, 7]}]}},
 "gate": {"btc": {"symbols": [$(IFS=,; echo "${gate_contracts[*]}")]}}}
EOF2
start_mock "$WORK/config.json"

utc_text() {
  date -u -d "@$(($1 / 1000))" +%Y-%m-%dT%H:%M:%SZ
}

# venue_backfill VENUE: sets what a backfill of VENUE asks the tool for
# (arguments: the venue, its symbols and the start of its history), which
# logged targets are its funding pages (page_target, a regular expression),
# the pause after each page (pause_ms) and the rows it must store (rows).
# A venue is one row of the table; the arguments are built once below it.
venue_backfill() {
  local symbols first_ms
  skip_first_page_target=0
  case $1 in
  binance)
    symbols=btcusdt first_ms=$binance_first_ms page_target='^/fapi/v1/fundingRate\?'
    pause_ms=1000 rows=$BINANCE_ROWS
    ;;
  okx)
    symbols=usdt-swap first_ms=$okx_first_ms page_target='^/api/v5/public/funding-rate-history\?'
    pause_ms=400 rows=$((${#OKX_SWAPS[@]} * OKX_ROWS))
    ;;
  bybit)
    symbols=btcusdt first_ms=$bybit_first_ms page_target='^/v5/market/funding/history\?'
    pause_ms=100 rows=$BYBIT_ROWS
    ;;
  hyperliquid)
    # Every request is a POST to /info; the first is the universe's.
    symbols=btc first_ms=$hyperliquid_first_ms page_target='^/info$' skip_first_page_target=1
    pause_ms=2100 rows=$HYPERLIQUID_ROWS
    ;;
  bitget)
    symbols=btcusdt first_ms=$bitget_first_ms
    page_target='^/api/v2/mix/market/history-fund-rate\?' pause_ms=100 rows=$BITGET_ROWS
    ;;
  gate)
    # The BTC-settled list after the empty USDT one: no list request among
    # the pages.
    symbols=_usd first_ms=$gate_first_ms page_target='^/api/v4/futures/btc/funding_rate\?'
    pause_ms=100 rows=$((${#GATE_CONTRACTS[@]} * GATE_ROWS))
    ;;
  *)
    echo "unknown venue: $1" >&2
    exit 2
    ;;
  esac
  arguments=(--exchanges "$1" --symbols "$symbols" --period-start "$(utc_text "$first_ms")")
}

median() {
  printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

# measure VENUE NAME RUN: one backfill of VENUE by $TOOL into a fresh
# database; prints its figures and leaves its overhead per page in $overhead.
measure() {
  venue_backfill "$1"
  local label="$1, $2, run $3" db=$DB_DIR/fetch-bench-$1-run$3.db
  local out=$WORK/$1-run$3.out requests=$WORK/$1-run$3.requests
  rm -f "$db"
  local logged_before
  logged_before=$(wc -l <"$WORK/requests.log")
  run_tool --get fundings "${arguments[@]}" --db "$db" >"$out"
  local end_ms=$(($(date +%s%N) / 1000000))

  # Log lines: "SECONDS.MILLIS CONNECTION METHOD TARGET".
  tail -n +"$((logged_before + 1))" "$WORK/requests.log" >"$requests"
  local pages first_request_ms connections stored
  local funding_pages=$WORK/$1-run$3.pages
  awk -v page="$page_target" '$4 ~ page' "$requests" | tail -n +"$((skip_first_page_target + 1))" \
    >"$funding_pages"
  pages=$(wc -l <"$funding_pages")
  first_request_ms=$(awk '{ sub(/\./, "", $1); print $1; exit }' "$funding_pages")
  connections=$(awk '{ print $2 }' "$requests" | sort -u | wc -l)
  stored=$(sqlite3 "$db" 'SELECT COUNT(*) FROM fundings')
  if [[ $stored != "$rows" ]] || grep -q 'UNHANDLED EXCEPTION' "$out"; then
    echo "$label went wrong: $stored rows stored of $rows" >&2
    cat "$out" >&2
    exit 2
  fi
  local paging_ms=$((end_ms - first_request_ms))
  overhead=$(awk -v t="$paging_ms" -v pages="$pages" -v pause="$pause_ms" \
    'BEGIN { printf "%.1f", (t - pages * pause) / pages }')
  echo "$label: $pages pages, $stored rows, $connections connections," \
    "first page to exit $paging_ms ms, overhead $overhead ms per page"
}

this_tool=$TOOL
declare -A overheads baseline_overheads
for run in $(seq "$RUNS"); do
  for venue in $VENUES; do
    if [[ -n $BASELINE_TOOL ]]; then
      TOOL=$BASELINE_TOOL
      measure "$venue" baseline "$run"
      baseline_overheads[$venue]+=" $overhead"
    fi
    TOOL=$this_tool
    measure "$venue" "this build" "$run"
    overheads[$venue]+=" $overhead"
  done
done

missed=0
for venue in $VENUES; do
  # shellcheck disable=SC2086 # the runs' figures, one word each
  result=$(median ${overheads[$venue]})
  if [[ -n $BASELINE_TOOL ]]; then
    # shellcheck disable=SC2086
    baseline=$(median ${baseline_overheads[$venue]})
    awk -v v="$venue" -v m="$result" -v b="$baseline" \
      'BEGIN { printf "%s: baseline median %s ms per page, ratio this build / baseline %.2f\n", v, b, m / b }'
  fi
  verdict=met
  awk -v m="$result" -v t="$TARGET_MS" 'BEGIN { exit !(m <= t) }' || { verdict=missed; missed=1; }
  echo "$venue: median overhead per page beyond the pause $result ms" \
    "(target: at most $TARGET_MS ms): $verdict"
done
exit "$missed"
