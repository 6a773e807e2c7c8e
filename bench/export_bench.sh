#!/usr/bin/env bash
# Export and audit benchmark: the tool's export and audit of 5 million stored
# rates against baselines run by the sqlite3 shell on the same database:
#   (a) dozozur --export fundings --symbols "" (all rows, one block);
#   (b) the export's SELECT ... ORDER BY ts into /dev/null: the floor any
#       exporter of this query stands on;
#   (c) the shell writing the same semicolon lines with its printf/strftime;
#   (d) dozozur --audit fundings --symbols "" (all rows), which starts with
#       SQLite's quick check of the file;
#   (e) SELECT symbol, ts ... ORDER BY symbol, ts into /dev/null: the rows
#       the audit reads, in the order it reads them (its key-order scan);
#   (f) dozozur --export fundings --measured-intervals: (a) with each row's
#       interval measured in a first pass;
#   (g) PRAGMA quick_check(10), the audit's check, alone: d - g is the audit
#       without it;
#   (h) dozozur --export fundings --unified-symbols: (a) with each row's
#       contract (every symbol has one) as a sixth field;
#   (i) dozozur --export fundings --exact-rates: (a) with each rate in its
#       shortest exact form (a figure, no target).
# Prints the median wall and CPU time of each, the ratios a/b, a/c, (d-g)/e,
# g/e, f/a, h/a and i/a, the tool's peak resident memory at 1 and at 5 million
# rows for the export, the audit and the measured export, and whether the
# targets hold (a/b <= 1.3, a/c <= 0.6, (d-g)/e <= 1.2, g/e <= 1.5, f/a <= 1.5,
# h/a <= 1.1, memory at 5M within 10% of that at 1M, (f) writing the same file
# as (a): every symbol here funds every 8 hours, and (h) the same lines with
# each one's unified symbol). Exits 1 when a target is missed.
#
# Environment: BUILD_DIR (default build/, configured Release and built here),
# RUNS (default 5), BENCH_DIR (default a fresh temporary directory, removed
# at the end; an existing one keeps its databases between runs).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
RUNS=${RUNS:-5}
SYMBOLS=500
FIRST_MS=1420070400000     # 2015-01-01T00:00:00Z
EIGHT_HOURS_MS=28800000
PERIOD_END=2030-01-01T00:00:00Z
PERIOD_END_MS=1893456000000

# The packages missing (the sqlite3 shell, /usr/bin/time) first.
"$ROOT/deps.sh" bench
for tool in sqlite3 cmake; do
  command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done
[[ -x /usr/bin/time ]] || { echo "missing: /usr/bin/time (Debian package 'time')" >&2; exit 2; }

if [[ -n ${BENCH_DIR:-} ]]; then
  WORK=$BENCH_DIR
  mkdir -p "$WORK"
else
  WORK=$(mktemp -d)
  trap 'rm -rf "$WORK"' EXIT
fi

echo "Building the tool (Release) in $BUILD_DIR"
cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$BUILD_DIR" --target dozozur -j2 >/dev/null
TOOL=$BUILD_DIR/dozozur

# 500 symbols x rows_per_symbol eight-hourly rows, written in one
# transaction in key order, as the fetcher stores them symbol by symbol.
build_database() {
  local path=$1 rows_per_symbol=$2
  [[ -s $path ]] && return
  echo "Building $path: $((SYMBOLS * rows_per_symbol)) rows"
  sqlite3 "$path.partial" <<SQL
CREATE TABLE IF NOT EXISTS "fundings" ("exchange" INTEGER NOT NULL,"symbol" TEXT NOT NULL,"ts" INTEGER NOT NULL,"rate" REAL NOT NULL,CONSTRAINT "est" PRIMARY KEY("exchange", "symbol", "ts"));
BEGIN;
WITH RECURSIVE
  symbol_number(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM symbol_number WHERE i < $SYMBOLS - 1),
  row_number(j) AS (SELECT 0 UNION ALL SELECT j + 1 FROM row_number WHERE j < $rows_per_symbol - 1)
INSERT INTO fundings (exchange, symbol, ts, rate)
SELECT 1, printf('S%03dUSDT', i), $FIRST_MS + j * $EIGHT_HOURS_MS,
       (abs(random()) % 200001 - 100000) / 1e8
FROM symbol_number, row_number;
COMMIT;
SQL
  mv "$path.partial" "$path"
}

# Each symbol's contract, as the fetch keeps them; added to a database of
# an earlier run of this script too.
add_contracts() {
  sqlite3 "$1" <<SQL
CREATE TABLE IF NOT EXISTS contracts (exchange INTEGER NOT NULL, symbol TEXT NOT NULL, perpetual INTEGER NOT NULL, base TEXT, quote TEXT, settle TEXT, kind TEXT, listed_interval_hours REAL, status TEXT, trading INTEGER NOT NULL, first_seen INTEGER NOT NULL, last_seen INTEGER NOT NULL, PRIMARY KEY (exchange, symbol));
WITH RECURSIVE
  symbol_number(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM symbol_number WHERE i < $SYMBOLS - 1)
INSERT OR IGNORE INTO contracts (exchange, symbol, perpetual, base, quote, settle, kind, listed_interval_hours, status, trading, first_seen, last_seen)
SELECT 1, printf('S%03dUSDT', i), 1, printf('S%03d', i), 'USDT', 'USDT', 'linear', NULL, 'TRADING', 1, $FIRST_MS, $FIRST_MS
FROM symbol_number;
SQL
}

DB5=$WORK/fundings-5m.db
DB1=$WORK/fundings-1m.db
build_database "$DB5" 10000
build_database "$DB1" 2000
add_contracts "$DB5"

# The export's own query with its parameters written in.
WHERE="FROM fundings WHERE exchange = 1 AND symbol LIKE '%%' AND ts >= 0 AND ts < $PERIOD_END_MS ORDER BY ts ASC;"
QUERY_ROWS="SELECT exchange, symbol, ts, rate $WHERE"
QUERY_LINES="SELECT 'binance;' || symbol || ';' || strftime('%Y-%m-%dT%H:%M:%SZ', ts / 1000, 'unixepoch') || ';' || printf('%f', rate) || ';8;' $WHERE"
QUERY_AUDIT_ROWS="SELECT symbol, ts FROM fundings WHERE exchange = 1 ORDER BY symbol, ts"
# The audit's own query must be served by the primary key's index, unsorted.
AUDIT_PLAN=$(sqlite3 -batch "$DB5" "EXPLAIN QUERY PLAN SELECT symbol, ts FROM fundings WHERE exchange = 1 AND ts >= 0 AND ts < $PERIOD_END_MS ORDER BY symbol, ts;" | tail -n +2)

# Runs "$@" with its output to $1 and prints "wall cpu" seconds; cpu is
# user + system time, which other load on the machine disturbs less.
timed() {
  local out=$1
  shift
  /usr/bin/time -o "$WORK/time" -f '%e %U %S' "$@" >"$out"
  awk '{ printf "%s %.2f\n", $1, $2 + $3 }' "$WORK/time"
}
run_tool() {
  timed /dev/null "$TOOL" --export fundings --exchanges binance --symbols "" \
    --period-end "$PERIOD_END" --file "$WORK/tool.csv" --db "$DB5"
}
run_rows() { timed /dev/null sqlite3 -batch "$DB5" "$QUERY_ROWS"; }
run_lines() { timed "$WORK/shell.csv" sqlite3 -batch "$DB5" "$QUERY_LINES"; }
run_audit() {
  timed "$WORK/audit.log" "$TOOL" --audit fundings --exchanges binance --symbols "" \
    --period-end "$PERIOD_END" --db "$DB5"
}
run_audit_rows() { timed /dev/null sqlite3 -batch "$DB5" "$QUERY_AUDIT_ROWS"; }
run_quick_check() { timed "$WORK/quick_check" sqlite3 -batch "$DB5" "PRAGMA quick_check(10);"; }
run_measured() {
  timed /dev/null "$TOOL" --export fundings --measured-intervals --exchanges binance \
    --symbols "" --period-end "$PERIOD_END" --file "$WORK/measured.csv" --db "$DB5"
}
run_unified() {
  timed /dev/null "$TOOL" --export fundings --unified-symbols --exchanges binance --symbols "" \
    --period-end "$PERIOD_END" --file "$WORK/unified.csv" --db "$DB5"
}
run_exact() {
  timed /dev/null "$TOOL" --export fundings --exact-rates --exchanges binance --symbols "" \
    --period-end "$PERIOD_END" --file "$WORK/exact.csv" --db "$DB5"
}

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# One warm-up of each, so no variant pays for a cold page cache alone.
run_tool >/dev/null; run_rows >/dev/null; run_lines >/dev/null
run_audit >/dev/null; run_audit_rows >/dev/null; run_measured >/dev/null; run_quick_check >/dev/null
run_unified >/dev/null; run_exact >/dev/null

declare -a walls_a walls_b walls_c walls_d walls_e walls_f walls_g walls_h walls_i
declare -a cpus_a cpus_b cpus_c cpus_d cpus_e cpus_f cpus_g cpus_h cpus_i
for ((run = 1; run <= RUNS; ++run)); do
  read -r wall cpu < <(run_tool); walls_a+=("$wall"); cpus_a+=("$cpu")
  read -r wall cpu < <(run_rows); walls_b+=("$wall"); cpus_b+=("$cpu")
  read -r wall cpu < <(run_lines); walls_c+=("$wall"); cpus_c+=("$cpu")
  read -r wall cpu < <(run_audit); walls_d+=("$wall"); cpus_d+=("$cpu")
  read -r wall cpu < <(run_audit_rows); walls_e+=("$wall"); cpus_e+=("$cpu")
  read -r wall cpu < <(run_measured); walls_f+=("$wall"); cpus_f+=("$cpu")
  read -r wall cpu < <(run_quick_check); walls_g+=("$wall"); cpus_g+=("$cpu")
  read -r wall cpu < <(run_unified); walls_h+=("$wall"); cpus_h+=("$cpu")
  read -r wall cpu < <(run_exact); walls_i+=("$wall"); cpus_i+=("$cpu")
  echo "run $run (wall/cpu s): a ${walls_a[-1]}/${cpus_a[-1]}, b ${walls_b[-1]}/${cpus_b[-1]}, c ${walls_c[-1]}/${cpus_c[-1]}, d ${walls_d[-1]}/${cpus_d[-1]}, e ${walls_e[-1]}/${cpus_e[-1]}, f ${walls_f[-1]}/${cpus_f[-1]}, g ${walls_g[-1]}/${cpus_g[-1]}, h ${walls_h[-1]}/${cpus_h[-1]}, i ${walls_i[-1]}/${cpus_i[-1]}"
done
of() { printf '%s\n' "$@" | median; }
a=$(of "${walls_a[@]}") b=$(of "${walls_b[@]}") c=$(of "${walls_c[@]}")
d=$(of "${walls_d[@]}") e=$(of "${walls_e[@]}") f=$(of "${walls_f[@]}") g=$(of "${walls_g[@]}")
cpu_a=$(of "${cpus_a[@]}") cpu_b=$(of "${cpus_b[@]}") cpu_c=$(of "${cpus_c[@]}")
cpu_d=$(of "${cpus_d[@]}") cpu_e=$(of "${cpus_e[@]}") cpu_f=$(of "${cpus_f[@]}")
cpu_g=$(of "${cpus_g[@]}")
h=$(of "${walls_h[@]}") i=$(of "${walls_i[@]}") cpu_h=$(of "${cpus_h[@]}") cpu_i=$(of "${cpus_i[@]}")

peak_kb() { /usr/bin/time -f %M "$TOOL" --export fundings --exchanges binance --symbols "" \
  --period-end "$PERIOD_END" --file "$WORK/tool.csv" --db "$1" 2>&1 >/dev/null | tail -n 1; }
memory_1m=$(peak_kb "$DB1")
memory_5m=$(peak_kb "$DB5")
audit_peak_kb() { /usr/bin/time -f %M "$TOOL" --audit fundings --exchanges binance --symbols "" \
  --period-end "$PERIOD_END" --db "$1" 2>&1 >/dev/null | tail -n 1; }
audit_memory_1m=$(audit_peak_kb "$DB1")
audit_memory_5m=$(audit_peak_kb "$DB5")
measured_peak_kb() { /usr/bin/time -f %M "$TOOL" --export fundings --measured-intervals \
  --exchanges binance --symbols "" --period-end "$PERIOD_END" --file "$WORK/measured.csv" \
  --db "$1" 2>&1 >/dev/null | tail -n 1; }
measured_memory_1m=$(measured_peak_kb "$DB1")
measured_memory_5m=$(measured_peak_kb "$DB5")
audit_summary=$(tail -n 1 "$WORK/audit.log" | sed 's/\x1b\[[0-9;]*m//g')

rows=$(($(wc -l <"$WORK/tool.csv") - 1))
differing=$(tail -n +2 "$WORK/tool.csv" | diff - "$WORK/shell.csv" | grep -c '^<' || true)
# Both files are of the 5M database now: each peak-memory pair ends on it.
measured_differing=$(diff "$WORK/tool.csv" "$WORK/measured.csv" | grep -c '^<' || true)
# The unified export of the 5M database: (a)'s lines, each with its symbol's
# contract, S000USDT's S000/USDT:USDT.
unified_differing=$(tail -n +2 "$WORK/unified.csv" |
  awk -F';' '{ base = $2; sub(/USDT$/, "", base); if ($6 != base "/USDT:USDT" || NF != 7) print }' | wc -l)
unified_differing=$((unified_differing + $(cut -d';' -f1-5 "$WORK/unified.csv" | tail -n +2 |
  diff - <(cut -d';' -f1-5 "$WORK/tool.csv" | tail -n +2) | grep -c '^<' || true)))

ratio() { awk -v x="$1" -v y="$2" 'BEGIN { printf "%.3f\n", x / y }'; }
minus() { awk -v x="$1" -v y="$2" 'BEGIN { printf "%.2f\n", x - y }'; }
at_most() { awk -v x="$1" -v limit="$2" 'BEGIN { exit !(x <= limit) }'; }
ab=$(ratio "$a" "$b")
ac=$(ratio "$a" "$c")
memory_ratio=$(ratio "$memory_5m" "$memory_1m")
d_g=$(minus "$d" "$g") cpu_d_g=$(minus "$cpu_d" "$cpu_g")
dge=$(ratio "$d_g" "$e")
ge=$(ratio "$g" "$e")
audit_memory_ratio=$(ratio "$audit_memory_5m" "$audit_memory_1m")
fa=$(ratio "$f" "$a")
measured_memory_ratio=$(ratio "$measured_memory_5m" "$measured_memory_1m")
ha=$(ratio "$h" "$a")
ia=$(ratio "$i" "$a")

echo
echo "Rows exported: $rows; medians of $RUNS interleaved runs, wall (cpu) seconds"
printf '(a) dozozur export:             %7.2f (%.2f)\n' "$a" "$cpu_a"
printf '(b) sqlite3 SELECT > /dev/null: %7.2f (%.2f)\n' "$b" "$cpu_b"
printf '(c) sqlite3 printf/strftime:    %7.2f (%.2f)\n' "$c" "$cpu_c"
echo "a/b = $ab (target <= 1.3), by cpu $(ratio "$cpu_a" "$cpu_b")"
echo "a/c = $ac (target <= 0.6), by cpu $(ratio "$cpu_a" "$cpu_c")"
echo "Peak resident memory of the tool: $memory_1m KiB at 1M rows, $memory_5m KiB at 5M rows, ratio $memory_ratio (target <= 1.10)"
echo "Lines where the shell's printf rounds differently from C's %f: $differing"
printf '(d) dozozur audit:              %7.2f (%.2f)\n' "$d" "$cpu_d"
printf '(e) sqlite3 symbol, ts > null:  %7.2f (%.2f)\n' "$e" "$cpu_e"
printf '(g) sqlite3 PRAGMA quick_check: %7.2f (%.2f), answered: %s\n' "$g" "$cpu_g" "$(head -c 60 "$WORK/quick_check")"
printf 'd-g audit without the check:    %7.2f (%.2f)\n' "$d_g" "$cpu_d_g"
echo "(d-g)/e = $dge (target <= 1.2), by cpu $(ratio "$cpu_d_g" "$cpu_e")"
echo "g/e = $ge (target <= 1.5), by cpu $(ratio "$cpu_g" "$cpu_e"); the check's share of the audit d: $(ratio "$g" "$d")"
echo "Peak resident memory of the audit: $audit_memory_1m KiB at 1M rows, $audit_memory_5m KiB at 5M rows, ratio $audit_memory_ratio (target <= 1.10)"
echo "Audit's query plan: $AUDIT_PLAN"
echo "Audit's last line: $audit_summary"
printf '(f) dozozur measured export:    %7.2f (%.2f)\n' "$f" "$cpu_f"
echo "f/a = $fa (target <= 1.5), by cpu $(ratio "$cpu_f" "$cpu_a")"
echo "Peak resident memory of the measured export: $measured_memory_1m KiB at 1M rows, $measured_memory_5m KiB at 5M rows, ratio $measured_memory_ratio (target <= 1.10)"
echo "Lines where the measured export differs from the plain one: $measured_differing (target 0)"
printf '(h) dozozur unified symbols:    %7.2f (%.2f)\n' "$h" "$cpu_h"
echo "h/a = $ha (target <= 1.1), by cpu $(ratio "$cpu_h" "$cpu_a")"
echo "Lines where the unified export is not the plain one with its contract: $unified_differing (target 0)"
printf '(i) dozozur exact rates:        %7.2f (%.2f)\n' "$i" "$cpu_i"
echo "i/a = $ia, by cpu $(ratio "$cpu_i" "$cpu_a")"

missed=0
at_most "$ab" 1.3 || { echo "MISSED: a/b"; missed=1; }
at_most "$ac" 0.6 || { echo "MISSED: a/c"; missed=1; }
at_most "$memory_ratio" 1.10 || { echo "MISSED: memory"; missed=1; }
at_most "$dge" 1.2 || { echo "MISSED: (d-g)/e"; missed=1; }
at_most "$ge" 1.5 || { echo "MISSED: g/e"; missed=1; }
at_most "$audit_memory_ratio" 1.10 || { echo "MISSED: audit memory"; missed=1; }
grep -q "TEMP B-TREE" <<<"$AUDIT_PLAN" && { echo "MISSED: the audit's query sorts"; missed=1; }
at_most "$fa" 1.5 || { echo "MISSED: f/a"; missed=1; }
at_most "$measured_memory_ratio" 1.10 || { echo "MISSED: measured export memory"; missed=1; }
((measured_differing == 0)) || { echo "MISSED: the measured export differs"; missed=1; }
at_most "$ha" 1.1 || { echo "MISSED: h/a"; missed=1; }
((unified_differing == 0)) || { echo "MISSED: the unified export differs"; missed=1; }
((missed == 0)) && echo "All targets met."
exit "$missed"
