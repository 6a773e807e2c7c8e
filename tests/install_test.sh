#!/usr/bin/env bash
# `cmake --install` puts the tool in the prefix's bin directory, and the Debian
# package declares dependencies that apt can satisfy here and holds a binary
# that runs. Usage: install_test.sh BUILD_DIR
set -euo pipefail
build_dir="$(cd "$1" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
"$work/prefix/bin/dozozur" --help | grep -q '^Zolvan Dozozur$'

(cd "$work" && cpack -G DEB -B "$work/package" --config "$build_dir/CPackConfig.cmake" >/dev/null)
deb="$(echo "$work"/package/dozozur_*.deb)"
depends="$(dpkg-deb --field "$deb" Depends)"
echo "Depends: $depends"
for library in libcurl4 libcurlpp0 libsqlite3-0; do
  grep -q "$library" <<<"$depends" || { echo "missing dependency $library"; exit 1; }
done
dpkg-deb --contents "$deb" | grep -q ' ./usr/bin/dozozur$'
# apt resolves the package's dependencies without installing anything.
apt-get install --simulate --no-download "$deb" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log"; exit 1; }
dpkg-deb --extract "$deb" "$work/root"
"$work/root/usr/bin/dozozur" --help | grep -q '^Zolvan Dozozur$'
echo "install and package ok"
