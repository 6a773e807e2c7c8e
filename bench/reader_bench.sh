#!/usr/bin/env bash
# Reader benchmark: an update of a few pages (one hourly symbol of 2,500 rows,
# three pages) from the local mock exchange over TLS on loopback, once alone
# and once while another process holds one read transaction on the database
# for READ_SECONDS, begun before the update starts (so before its first
# commit). For each it prints the rows stored, when all of them could be read
# by a third process (polled every 0.1 s), and the run's wall time. The store
# is in the WAL journal, as the tool leaves it. The tool runs in a private
# mount namespace that trusts the mock's test certificate authority, as in
# the tests (so this needs root). Exits 1 when a run reports a failure or
# does not store every row.
#
# Environment: BUILD_DIR (default build/, configured Release and built here),
# READ_SECONDS (default 20), LOCK_WAIT (the tool's --lock-wait, default 60).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
READ_SECONDS=${READ_SECONDS:-20}
LOCK_WAIT=${LOCK_WAIT:-60}
ROWS=2500
HOUR_MS=3600000
WORK=$(mktemp -d)
source "$ROOT/bench/mock_kit.sh"
reader_pid=
cleanup() {
  [[ -n $reader_pid ]] && kill "$reader_pid" 2>/dev/null && wait "$reader_pid" 2>/dev/null
  stop_mock
  rm -rf "$WORK"
}
trap cleanup EXIT

build_tool
now_ms=$(($(date +%s%3N)))
first_ms=$((now_ms / HOUR_MS * HOUR_MS - (ROWS - 1) * HOUR_MS))
cat >"$WORK/config.json" <<EOF
{"fapi": {"symbols": [{"symbol": "BTCUSDT", "firstFundingTime": $first_ms, "count": $ROWS,
                       "intervalHours": 1}]},
 "dapi": {"symbols": [{"symbol": "BTCUSD_PERP", "firstFundingTime": $first_ms, "count": 1}]}}
EOF
start_mock "$WORK/config.json"

# The store as an earlier run left it: the oldest row, in the WAL journal. An
# update fetches everything after it.
sqlite3 "$WORK/base.db" >/dev/null <<EOF
CREATE TABLE "fundings" ("exchange" INTEGER NOT NULL,"symbol" TEXT NOT NULL,"ts" INTEGER NOT NULL,
  "rate" REAL NOT NULL,CONSTRAINT "est" PRIMARY KEY("exchange", "symbol", "ts"));
INSERT INTO fundings VALUES (1, 'BTCUSDT', $first_ms, 0.0001);
PRAGMA journal_mode=WAL;
EOF

ms_since() { echo $((($(date +%s%N) - $1) / 1000000)); }

# update NAME LABEL WITH_READER: one update into a fresh copy of the store.
update() {
  local name=$1 label=$2 with_reader=$3 db=$WORK/$1.db
  cp "$WORK/base.db" "$db"
  if [[ $with_reader == yes ]]; then
    "$PYTHON" -c '
import sqlite3, sys, time
connection = sqlite3.connect(sys.argv[1], isolation_level=None)
connection.execute("BEGIN")
connection.execute("SELECT count(*) FROM fundings").fetchone()
open(sys.argv[2], "w").close()
time.sleep(float(sys.argv[3]))
connection.execute("COMMIT")
' "$db" "$WORK/$name.holding" "$READ_SECONDS" &
    reader_pid=$!
    while [[ ! -e $WORK/$name.holding ]]; do sleep 0.01; done
  fi
  local start_ns
  start_ns=$(date +%s%N)
  run_tool --get fundings --exchanges binance --symbols btcusdt --db "$db" \
    --lock-wait "$LOCK_WAIT" >"$WORK/$name.out" &
  local tool_pid=$! visible="at the run's end"
  while kill -0 "$tool_pid" 2>/dev/null; do
    if [[ $(sqlite3 "$db" 'SELECT count(*) FROM fundings') == "$ROWS" ]]; then
      visible="after $(ms_since "$start_ns") ms"
      break
    fi
    sleep 0.1
  done
  wait "$tool_pid"
  local wall_ms
  wall_ms=$(ms_since "$start_ns")
  if [[ -n $reader_pid ]]; then
    wait "$reader_pid"
    reader_pid=
  fi
  local stored
  stored=$(sqlite3 "$db" 'SELECT count(*) FROM fundings')
  echo "$label: $stored of $ROWS rows stored, all readable by another process $visible," \
    "run ended after $wall_ms ms"
  if [[ $stored != "$ROWS" ]] || grep -q 'UNHANDLED EXCEPTION' "$WORK/$name.out"; then
    cat "$WORK/$name.out" >&2
    exit 1
  fi
}

update alone "update alone" no
update reader "update beside a reader holding one read transaction for $READ_SECONDS s" yes
