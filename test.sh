#!/usr/bin/env bash
# Installs what is missing, builds the tool and its tests twice (Release, and
# Debug with AddressSanitizer + UndefinedBehaviorSanitizer) and runs every test
# in both builds; each fuzz target also runs briefly on its saved corpus. A
# third build, Debug with ThreadSanitizer, runs the tests of what runs at once
# (the held output, the store's one user at a time, the venues side by side).
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
jobs="$(nproc)"
"$here/deps.sh" test
# New build trees use Ninja: it compiles the test files while the library is
# still being built, where Make waits for each target in turn.
export CMAKE_GENERATOR="${CMAKE_GENERATOR:-Ninja}"
# Most tests wait on the mock exchange and the tool's pause between pages, not
# on a core: three at a time per core in each build.
tests_at_once=$((jobs * 3))

cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=Release -DDOZOZUR_TESTS=ON >/dev/null
cmake --build "$here/build" -j"$jobs"

# The Release tests start at once: the longest of them, the soak, mostly
# waits, and the sanitizer build runs beside them. Its tests start when it
# is built, and the fuzz targets run beside those. Each suite's report is
# printed when all have ended.
echo "== Release tests started; the AddressSanitizer + UndefinedBehaviorSanitizer build beside them"
ctest --test-dir "$here/build" --output-on-failure -j"$tests_at_once" \
  >"$here/build/tests.log" 2>&1 &
release=$!
status=0
sanitized=
if cmake -S "$here" -B "$here/build-asan" -DCMAKE_BUILD_TYPE=Debug -DDOZOZUR_TESTS=ON \
  -DDOZOZUR_SANITIZE=ON >/dev/null && cmake --build "$here/build-asan" -j"$jobs"; then
  echo "== AddressSanitizer + UndefinedBehaviorSanitizer tests started"
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
    ctest --test-dir "$here/build-asan" --output-on-failure -j"$tests_at_once" \
    >"$here/build-asan/tests.log" 2>&1 &
  sanitized=$!
else
  status=1
fi
# The third tree builds the tool and only the concurrent tests: most of what
# it would add, the tests of one thread's data, the ASan tree already runs.
threaded=
if cmake -S "$here" -B "$here/build-tsan" -DCMAKE_BUILD_TYPE=Debug -DDOZOZUR_TESTS=ON \
  -DDOZOZUR_TSAN=ON >/dev/null && cmake --build "$here/build-tsan" -j"$jobs"; then
  echo "== ThreadSanitizer tests started"
  TSAN_OPTIONS=halt_on_error=1 \
    ctest --test-dir "$here/build-tsan" --output-on-failure -j"$tests_at_once" \
    >"$here/build-tsan/tests.log" 2>&1 &
  threaded=$!
else
  status=1
fi
echo "== Fuzzing smoke run"
"$here/tests/fuzz/fuzz.sh" 10 || status=1

wait "$release" || status=1
echo "== Release tests"
cat "$here/build/tests.log"
if [[ -n $sanitized ]]; then
  wait "$sanitized" || status=1
  echo "== AddressSanitizer + UndefinedBehaviorSanitizer tests"
  cat "$here/build-asan/tests.log"
fi
if [[ -n $threaded ]]; then
  wait "$threaded" || status=1
  echo "== ThreadSanitizer tests"
  cat "$here/build-tsan/tests.log"
fi
exit "$status"
