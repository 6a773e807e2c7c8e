#!/usr/bin/env bash
# clang-tidy (checks in .clang-tidy) and cppcheck over the tool's own sources;
# any finding fails. Usage: static_analysis.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
source_dir="$1"
build_dir="$2"
cd "$source_dir"
# The tool's own sources: every folder of the library, its unit tests aside.
folders=(dozozur venues fetch store audit console commons http)
mapfile -t sources < <(find "${folders[@]}" -name '*.cpp' ! -name '*_test.cpp' | sort)

# The library builds in batches of files; clang-tidy reads each file on its
# own, so it takes the compile commands of a configure without the batches,
# with the build's own type (no build is needed: only the commands).
build_type="$(sed -n 's/^CMAKE_BUILD_TYPE:[A-Z]*=//p' "$build_dir/CMakeCache.txt")"
commands_dir="$build_dir/static_analysis"
cmake -S "$source_dir" -B "$commands_dir" -DCMAKE_BUILD_TYPE="$build_type" -DDOZOZUR_UNITY_BUILD=OFF \
  >/dev/null

echo "clang-tidy: ${#sources[@]} files"
# One file per process, twice as many at once as there are cores: the
# slowest test, it runs beside others that mostly wait on the mock exchange,
# and the scheduler shares the cores by process.
printf '%s\0' "${sources[@]}" |
  xargs -0 -n 1 -P "$(($(nproc) * 2))" clang-tidy -p "$commands_dir" --quiet

echo "cppcheck"
cppcheck --quiet --std=c++20 --enable=warning,style,performance,portability --inline-suppr \
  --error-exitcode=1 --suppressions-list=tests/cppcheck.suppressions -I . \
  "${sources[@]}"
echo "static analysis clean"
