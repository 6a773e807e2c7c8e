#!/usr/bin/env bash
# Installs what is missing, builds the tool and its tests twice (Release, and
# Debug with AddressSanitizer + UndefinedBehaviorSanitizer) and runs every test
# in both builds; before them, each fuzz target runs briefly on its saved corpus.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
jobs="$(nproc)"
"$here/deps.sh" test

cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=Release -DDOZOZUR_TESTS=ON >/dev/null
cmake --build "$here/build" -j"$jobs"
cmake -S "$here" -B "$here/build-asan" -DCMAKE_BUILD_TYPE=Debug -DDOZOZUR_TESTS=ON \
  -DDOZOZUR_SANITIZE=ON >/dev/null
cmake --build "$here/build-asan" -j"$jobs"

echo "== Fuzzing smoke run"
"$here/tests/fuzz/fuzz.sh" 10
# Most tests wait on the mock exchange and the tool's pause between pages, not
# on a core, and the longest of them (the soak) is the plain build's alone:
# both builds' tests run at once, three at a time per core each, and each
# suite's report is printed when both have ended.
tests_at_once=$((jobs * 3))
echo "== Release tests, and beside them AddressSanitizer + UndefinedBehaviorSanitizer tests"
ctest --test-dir "$here/build" --output-on-failure -j"$tests_at_once" \
  >"$here/build/tests.log" 2>&1 &
release=$!
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir "$here/build-asan" --output-on-failure -j"$tests_at_once" \
  >"$here/build-asan/tests.log" 2>&1 &
sanitized=$!
status=0
wait "$release" || status=1
wait "$sanitized" || status=1
echo "== Release tests"
cat "$here/build/tests.log"
echo "== AddressSanitizer + UndefinedBehaviorSanitizer tests"
cat "$here/build-asan/tests.log"
exit "$status"
