#!/usr/bin/env bash
# Installs the Debian packages that are missing: `./deps.sh` for building and
# running the tool, `./deps.sh test` for the tests as well, `./deps.sh bench`
# for the benchmarks of bench/ (the soak among them takes `test`). Quick when
# nothing is missing: apt is only asked when a package is absent.
set -euo pipefail

packages=(g++ cmake make pkg-config ca-certificates
  libsqlite3-dev libcurl4-openssl-dev libcurlpp-dev libcli11-dev nlohmann-json3-dev libfmt-dev)
if [[ "${1:-}" == test ]]; then
  packages+=(libgtest-dev python3 openssl sqlite3 util-linux mount
    clang libclang-rt-14-dev clang-tidy cppcheck faketime lintian systemd ninja-build)
elif [[ "${1:-}" == bench ]]; then
  packages+=(python3 openssl sqlite3 util-linux mount time strace)
fi

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' ||
    missing+=("$package")
done

if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
