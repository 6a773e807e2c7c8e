#!/usr/bin/env bash
# Whole-market benchmark: a day's update of every contract of every venue from
# the local mock exchange over TLS on loopback, the daily job's run. The
# contract lists have the venues' 2026 sizes divided by FRACTION (default 10,
# rounded up): Binance USD-M 700 and COIN-M 30, OKX 250, Bybit 700 linear and
# 50 inverse, Hyperliquid 230 (hourly), Bitget 800 USDT-M, 30 coin-M and 20
# USDC-M, Gate 580 USDT- and 20 BTC-settled; every history eight-hourly but
# Hyperliquid's, five days up to the present. The store is prepared by one
# backfill up to a day before now, so the update asks a page per symbol
# (Binance USD-M's from the all-symbol pages with --bulk-update, which the run
# passes).
#
# Prints for each venue its requests and its own pacing: the sum of the
# pauses its rules make it wait, read from the tool's sleeps (strace) in a run
# of that venue alone. Then the run of every venue side by side: its wall
# time, the slowest venue's pacing and their ratio (target: at most 1.15);
# Binance USD-M's requests (target: at most 10); and for comparison the venues
# one after another, each alone in turn, and the sum of those runs. Exits 1
# when a target is missed. Needs root, as the other mock benchmarks.
#
# Environment: BUILD_DIR (default build/, configured Release and built here),
# FRACTION (default 10; 1 for the full sizes, which take about an hour).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
FRACTION=${FRACTION:-10}
RATIO_TARGET=1.15
USDM_REQUESTS_TARGET=10
VENUES=(binance okx bybit hyperliquid bitget gate)
WORK=$(mktemp -d)
source "$ROOT/bench/mock_kit.sh"
cleanup() {
  stop_mock
  rm -rf "$WORK"
}
trap cleanup EXIT

build_tool
now_s=$(date +%s)
"$PYTHON" - "$FRACTION" "$now_s" "$WORK/contracts" >"$WORK/config.json" <<'EOF'
import json, math, sys

fraction, now_s = int(sys.argv[1]), int(sys.argv[2])
eight_hours, hour = 8 * 3600 * 1000, 3600 * 1000
first = (now_s * 1000 - 5 * 24 * hour) // eight_hours * eight_hours
first_hourly = (now_s * 1000 - 5 * 24 * hour) // hour * hour

def names(count, pattern):
    # "c0" in every name: the run's one symbol filter selects them all.
    return [pattern % number for number in range(1, math.ceil(count / fraction) + 1)]

def entries(count, pattern, key="symbol", start=first):
    return [{key: name, "firstFundingTime": start} for name in names(count, pattern)]

config = {
    "fapi": {"symbols": entries(700, "C0%03dUSDT")},
    "dapi": {"symbols": entries(30, "C0%03dUSD_PERP")},
    "okx": {"symbols": entries(250, "C0%03d-USDT-SWAP", "instId")},
    "bybit": {"linear": {"symbols": entries(700, "C0%03dUSDT")},
              "inverse": {"symbols": entries(50, "C0%03dUSD")}},
    "hyperliquid": {"coins": entries(230, "C0%03d", "name", first_hourly)},
    "bitget": {"USDT-FUTURES": {"symbols": entries(800, "C0%03dUSDT")},
               "COIN-FUTURES": {"symbols": entries(30, "C0%03dUSD")},
               "USDC-FUTURES": {"symbols": entries(20, "C0%03dPERP")}},
    "gate": {"usdt": {"symbols": entries(580, "C0%03d_USDT", "name")},
             "btc": {"symbols": entries(20, "C0%03d_USD", "name")}},
}
print(json.dumps(config))
# Each venue's contracts, all its lists', for the report.
venues = {"binance": ("fapi", "dapi"), "okx": ("okx",), "bybit": ("bybit",),
          "hyperliquid": ("hyperliquid",), "bitget": ("bitget",), "gate": ("gate",)}
def counted(part):
    if "symbols" in part or "coins" in part:
        return len(part.get("symbols", part.get("coins", [])))
    return sum(counted(value) for value in part.values())
with open(sys.argv[3], "w") as contracts:
    for venue, keys in venues.items():
        contracts.write("%s %d\n" % (venue, sum(counted(config[key]) for key in keys)))
EOF
start_mock "$WORK/config.json"

utc_text() {
  date -u -d "@$1" +%Y-%m-%dT%H:%M:%SZ
}
milliseconds() {
  date +%s%3N
}
seconds_between() {
  awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", (b - a) / 1000 }'
}

# The store every run starts from: everything up to a day before now.
echo "Preparing the store: every venue's contracts up to a day before now"
run_tool --get fundings --exchanges "${VENUES[@]}" --symbols c0 --db "$WORK/prepared.db" \
  --period-start "$(utc_text $((now_s - 3 * 86400)))" \
  --period-end "$(utc_text $((now_s - 86400)))" >"$WORK/prepare.out"
grep -q 'UNHANDLED EXCEPTION' "$WORK/prepare.out" && { cat "$WORK/prepare.out" >&2; exit 2; }

# update NAME VENUE...: the day's update of VENUE... into a copy of the
# prepared store; sets took_ms, and leaves the requests it made in
# $WORK/NAME.requests and their venues in $WORK/NAME.venues.
update() {
  local name=$1 logged_before start_ms
  shift
  cp "$WORK/prepared.db" "$WORK/$name.db"
  logged_before=$(wc -l <"$WORK/requests.log")
  start_ms=$(milliseconds)
  run_tool --get fundings --exchanges "$@" --symbols c0 --bulk-update --db "$WORK/$name.db" \
    >"$WORK/$name.out"
  took_ms=$(($(milliseconds) - start_ms))
  tail -n +"$((logged_before + 1))" "$WORK/requests.log" >"$WORK/$name.requests"
  tail -n +"$((logged_before + 1))" "$WORK/venues.log" >"$WORK/$name.venues"
  if grep -q 'UNHANDLED EXCEPTION' "$WORK/$name.out"; then
    cat "$WORK/$name.out" >&2
    exit 2
  fi
}

# The venues one after another, each alone, its sleeps traced: the pauses its
# rules made it wait (a pause cut by a signal goes on for the rest, which is
# counted again: no signal comes here).
declare -A pacing_ms alone_ms
sequential_ms=0
for venue in "${VENUES[@]}"; do
  TRACE=(strace -f -qq --seccomp-bpf -e trace=clock_nanosleep,nanosleep -o "$WORK/$venue.sleeps")
  update "alone-$venue" "$venue"
  TRACE=()
  alone_ms[$venue]=$took_ms
  sequential_ms=$((sequential_ms + took_ms))
  pacing_ms[$venue]=$(sed -n 's/^[^{]*{tv_sec=\([0-9]*\), tv_nsec=\([0-9]*\)}.*/\1 \2/p' \
    "$WORK/$venue.sleeps" | awk '{ total += $1 * 1000 + $2 / 1e6 } END { printf "%d", total }')
done

update together "${VENUES[@]}"
together_ms=$took_ms
slowest=
for venue in "${VENUES[@]}"; do
  if [[ -z $slowest ]] || ((pacing_ms[$venue] > pacing_ms[$slowest])); then slowest=$venue; fi
done
stored=$(sqlite3 "$WORK/together.db" 'SELECT COUNT(*) FROM fundings')
for venue in "${VENUES[@]}"; do
  [[ $(sqlite3 "$WORK/alone-$venue.db" "SELECT COUNT(*) FROM fundings") -gt 0 ]] || {
    echo "$venue stored nothing" >&2
    exit 2
  }
done

echo "A day's update of 1/$FRACTION of every venue's contracts, $(date -u +%Y-%m-%d), $(nproc) cores"
printf '%-12s %9s %9s %10s %9s\n' venue contracts requests "pacing s" "alone s"
for venue in "${VENUES[@]}"; do
  contracts=$(sed -n "s/^$venue //p" "$WORK/contracts")
  requests=$(grep -cx "$venue" "$WORK/together.venues" || true)
  printf '%-12s %9s %9s %10s %9s\n' "$venue" "$contracts" "$requests" \
    "$(seconds_between 0 "${pacing_ms[$venue]}")" "$(seconds_between 0 "${alone_ms[$venue]}")"
done
usdm_requests=$(grep -c ' GET /fapi/v1/fundingRate?' "$WORK/together.requests" || true)
ratio=$(awk -v w="$together_ms" -v p="${pacing_ms[$slowest]}" 'BEGIN { printf "%.3f", w / p }')
missed=0
# verdict NAME VALUE TARGET: sets NAME to "met" or "missed".
verdict() {
  if awk -v v="$2" -v t="$3" 'BEGIN { exit !(v <= t) }'; then
    printf -v "$1" met
  else
    printf -v "$1" missed
    missed=1
  fi
}
verdict ratio_verdict "$ratio" "$RATIO_TARGET"
verdict usdm_verdict "$usdm_requests" "$USDM_REQUESTS_TARGET"
echo "side by side: wall $(seconds_between 0 "$together_ms") s, $stored rows stored;" \
  "slowest venue's pacing $(seconds_between 0 "${pacing_ms[$slowest]}") s ($slowest);" \
  "ratio $ratio (target: at most $RATIO_TARGET): $ratio_verdict"
echo "Binance USD-M funding requests: $usdm_requests (target: at most $USDM_REQUESTS_TARGET):" \
  "$usdm_verdict"
echo "one after another (each venue alone, in turn): wall $(seconds_between 0 "$sequential_ms") s"
exit "$missed"
