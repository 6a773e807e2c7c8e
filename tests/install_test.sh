#!/usr/bin/env bash
# `cmake --install` puts the tool and its manual page in the prefix, and the
# Debian package is complete by Debian's conventions: dependencies that apt can
# satisfy here, a binary that runs and tells its version, the licence, the
# changelog, a manual page that lists every option of the help, systemd
# examples that systemd accepts, and nothing lintian objects to but an unset
# maintainer. Usage: install_test.sh BUILD_DIR VERSION
set -euo pipefail
build_dir="$(cd "$1" && pwd)"
version="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

fail() {
  echo "$*"
  exit 1
}

cmake --install "$build_dir" --prefix "$work/prefix" >/dev/null
"$work/prefix/bin/dozozur" --help | grep -q '^Zolvan Dozozur$'
[[ -f "$work/prefix/share/man/man1/dozozur.1.gz" ]] || fail "cmake --install left out the manual page"

(cd "$work" && cpack -G DEB -B "$work/package" --config "$build_dir/CPackConfig.cmake" >/dev/null)
deb="$(echo "$work"/package/dozozur_*.deb)"
depends="$(dpkg-deb --field "$deb" Depends)"
echo "Depends: $depends"
for library in libcurl4 libcurlpp0 libsqlite3-0; do
  grep -q "$library" <<<"$depends" || fail "missing dependency $library"
done
contents="$(dpkg-deb --contents "$deb")"
for file in usr/bin/dozozur usr/share/man/man1/dozozur.1.gz usr/share/doc/dozozur/LICENSE \
  usr/share/doc/dozozur/copyright usr/share/doc/dozozur/changelog.gz \
  usr/share/doc/dozozur/examples/dozozur.service usr/share/doc/dozozur/examples/dozozur.timer; do
  grep -q " \./$file\$" <<<"$contents" || fail "the package lacks /$file"
done
# apt resolves the package's dependencies without installing anything.
apt-get install --simulate --no-download "$deb" >"$work/apt.log" 2>&1 ||
  { cat "$work/apt.log"; fail "apt cannot install the package"; }
dpkg-deb --extract "$deb" "$work/root"
doc="$work/root/usr/share/doc/dozozur"

for binary in "$work/prefix/bin/dozozur" "$work/root/usr/bin/dozozur"; do
  "$binary" --help | grep -q '^Zolvan Dozozur$'
  printed="$("$binary" --version)" || fail "$binary --version failed"
  [[ "$printed" == "dozozur $version" ]] || fail "--version printed '$printed', not 'dozozur $version'"
done

# The options of the help and of the manual page's OPTIONS section are the
# same ones; roff writes a minus as \-.
page="$work/dozozur.1"
zcat "$work/root/usr/share/man/man1/dozozur.1.gz" | sed 's/\\-/-/g' >"$page"
"$work/root/usr/bin/dozozur" --help | grep -oE '^  (-[a-zA-Z],)?--[a-zA-Z][-a-zA-Z]*' |
  tr ',' '\n' | tr -d ' ' >"$work/help_options" || fail "no options read from the help"
while read -r option; do
  grep -qE -- "(^|[^-a-zA-Z])$option([^-a-zA-Z]|\$)" "$page" ||
    fail "the manual page does not mention $option"
done <"$work/help_options"
sed -n '/^\.SH OPTIONS/,/^\.SH /p' "$page" | grep -oE -- '--[a-zA-Z][-a-zA-Z]*' |
  sort -u >"$work/page_options" || fail "no options read from the manual page's OPTIONS"
while read -r option; do
  grep -qx -- "$option" "$work/help_options" ||
    fail "the manual page describes $option, which the help does not list"
done <"$work/page_options"
grep -q "^\.TH DOZOZUR 1 .*\"dozozur $version\"" "$page" || fail "the manual page is not of version $version"
# man-db renders it without a complaint, where it is installed.
if command -v man >/dev/null; then
  warnings="$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$work/root/usr/share/man/man1/dozozur.1.gz" 2>&1 >/dev/null)"
  [[ -z "$warnings" ]] || fail "man: $warnings"
fi

# The licence, the machine-readable copyright naming it with the same text,
# and the changelog with an entry for this version.
grep -q '^Copyright (c) 2026 the Zolvan Dozozur authors$' "$doc/LICENSE" || fail "LICENSE: no copyright line"
head -1 "$doc/copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "copyright is not machine-readable"
grep -qx 'License: Expat' "$doc/copyright" || fail "copyright does not name the Expat (MIT) licence"
diff <(sed -n '/^Permission is hereby granted/,$p' "$doc/LICENSE") \
  <(sed -n '/^ Permission is hereby granted/,$p' "$doc/copyright" | sed -e 's/^ //' -e 's/^\.$//') ||
  fail "the licence text in copyright differs from LICENSE"
zcat "$doc/changelog.gz" | head -1 | grep -q "^dozozur ($version) " ||
  fail "changelog.gz has no entry for $version first"

# systemd accepts the examples, where it is installed: the service runs the
# packaged binary, and its documentation is the packaged manual page.
if command -v systemd-analyze >/dev/null; then
  mkdir "$work/units"
  for unit in dozozur.service dozozur.timer; do
    sed "s|/usr/bin/dozozur|$work/root/usr/bin/dozozur|" "$doc/examples/$unit" >"$work/units/$unit"
  done
  verified="$(MANPATH="$work/root/usr/share/man" systemd-analyze verify \
    "$work/units/dozozur.service" "$work/units/dozozur.timer" 2>&1)" ||
    fail "systemd-analyze verify: $verified"
  [[ -z "$verified" ]] || fail "systemd-analyze verify: $verified"
fi

# lintian: no error or warning but the maintainer that the build did not set.
lintian --fail-on none "$deb" >"$work/lintian.log" 2>"$work/lintian.err" ||
  { cat "$work/lintian.log" "$work/lintian.err"; fail "lintian did not run"; }
cat "$work/lintian.log"
if grep -E '^[EW]: ' "$work/lintian.log" |
  grep -vxF 'E: dozozur: bogus-mail-host Maintainer maintainer-unset@invalid'; then
  fail "lintian found the above"
fi
echo "install and package ok"
