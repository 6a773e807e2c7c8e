#!/usr/bin/env bash
# Installs what is missing, builds the tool (Release) and runs it with the
# given arguments, e.g. ./run.sh --get fundings --exchanges binance --symbols btc
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/deps.sh"
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$here/build" --target dozozur -j"$(nproc)" >/dev/null
exec "$here/build/dozozur" "$@"
