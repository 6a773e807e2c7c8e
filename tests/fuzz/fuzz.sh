#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan) in build-fuzz/ and runs
# each for SECONDS on its saved corpus, e.g. `tests/fuzz/fuzz.sh 600 funding_page`.
# New inputs go to a scratch folder; a crash, leak or undefined behaviour fails
# the run and leaves its input under build-fuzz/artifacts/.
set -euo pipefail
seconds="${1:?usage: fuzz.sh SECONDS [TARGET...]}"
shift
targets=("$@")
((${#targets[@]})) || targets=(datetime bounded_print funding_page)

root="$(cd "$(dirname "$0")/../.." && pwd)"
build="$root/build-fuzz"
CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DDOZOZUR_FUZZ=ON >/dev/null
cmake --build "$build" -j"$(nproc)" --target "${targets[@]/#/fuzz_}"

artifacts="$build/artifacts"
mkdir -p "$artifacts"
for target in "${targets[@]}"; do
  scratch="$(mktemp -d)"
  echo "== fuzz_$target for ${seconds}s"
  if ! "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="$artifacts/$target-" "$scratch" "$root/tests/fuzz/corpus/$target" \
    >"$build/fuzz_$target.log" 2>&1; then
    tail -n 40 "$build/fuzz_$target.log"
    rm -rf "$scratch"
    exit 1
  fi
  grep -E '^(Done|stat::number_of_executed_units)|cov:' "$build/fuzz_$target.log" | tail -n 2
  rm -rf "$scratch"
done
