#!/usr/bin/env bash
# Soak: DAYS simulated days of the README's daily job against the local mock
# exchange (Binance, OKX, Bybit and Hyperliquid), with faults drawn at random
# from SEED (drawn and printed when not given; give it to replay a failure):
# kills, cut connections, truncated pages, HTML 5xx pages, rate-limit answers,
# slow pages, a venue refusing one symbol or every symbol of an API, unreadable
# rows, database locks, skipped days and outages of weeks, and readers beside
# some runs. The exchange lists a contract part-way through, delists two,
# suspends one for three days, and serves only OKX's last 90 days. After every
# run the store must be sound and true, nothing stored may be lost, no hole
# may appear that the exchange has not, a symbol's failure must stay with that
# symbol while the next one is fetched, and the audit's exit status must say
# whether something needs a person; at the end one clean run must leave the
# store equal to the exchange's history. Prints one line a day, then the runs
# made, the faults injected by kind, the checks passed, the alerts by reason
# and the wall time; exits 1 when a check fails.
#
# Usage: bench/soak.sh DAYS [SEED]. Needs root (the tool runs in a private
# mount namespace that trusts the mock's test authority); it installs the
# packages of ./deps.sh test that are missing (libfaketime moves the tool's
# clock). A day costs about eight seconds: each venue's pause per page, as its
# rate limit asks.
# Environment: BUILD_DIR (default build/, configured Release and built here).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
[[ $# -ge 1 && $# -le 2 ]] || { echo "usage: bench/soak.sh DAYS [SEED]" >&2; exit 2; }

"$ROOT/deps.sh" test
echo "Building the tool and the soak (Release) in $BUILD_DIR"
cmake -S "$ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DDOZOZUR_TESTS=ON >/dev/null
cmake --build "$BUILD_DIR" --target dozozur dozozur_soak -j2 >/dev/null
exec "$BUILD_DIR/tests/dozozur_soak" "$@"
