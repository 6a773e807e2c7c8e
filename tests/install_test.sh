#!/usr/bin/env bash
# `cmake --install` puts the tool and its manual page in the prefix, and the
# Debian package is complete by Debian's conventions: dependencies that apt can
# satisfy here, a binary that runs and tells its version, the licence, the
# changelog, a manual page that lists every option of the help, systemd
# examples that systemd accepts and rates safe, the service's account, and
# nothing lintian objects to but an unset maintainer.
# Usage: install_test.sh BUILD_DIR VERSION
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
  usr/share/doc/dozozur/copyright usr/share/doc/dozozur/changelog.gz usr/share/doc/dozozur/README.md.gz \
  usr/share/doc/dozozur/examples/dozozur.service usr/share/doc/dozozur/examples/dozozur.timer \
  usr/lib/sysusers.d/dozozur.conf; do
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

# systemd accepts the examples: the service runs the packaged binary, and its
# documentation is the packaged manual page. Without systemd's tools nothing
# here could be checked, so their absence fails the test.
for tool in systemd-analyze systemd-sysusers; do
  command -v "$tool" >/dev/null || fail "$tool is missing (./deps.sh test installs systemd)"
done
mkdir "$work/units"
for unit in dozozur.service dozozur.timer; do
  sed "s|/usr/bin/dozozur|$work/root/usr/bin/dozozur|" "$doc/examples/$unit" >"$work/units/$unit"
done
verified="$(MANPATH="$work/root/usr/share/man" systemd-analyze verify \
  "$work/units/dozozur.service" "$work/units/dozozur.timer" 2>&1)" ||
  fail "systemd-analyze verify: $verified"
[[ -z "$verified" ]] || fail "systemd-analyze verify: $verified"

# The service's sandbox rates "OK" (an exposure of 2.5 at most, on systemd's
# scale of 0 to 10), and of the file system it may write only its state
# directory (and a /tmp of its own).
security="$(systemd-analyze security --offline=yes --threshold=25 "$work/units/dozozur.service" 2>&1)" ||
  { echo "$security"; fail "systemd-analyze security rates the service above 2.5"; }
grep -q 'Overall exposure level for dozozur.service: [0-9.]* OK' <<<"$security" ||
  { echo "$security"; fail "systemd-analyze security does not rate the service OK"; }
echo "$security" | grep 'Overall exposure'
for safe in 'strict read-only access to the OS file hierarchy' 'no access to home directories' \
  'no access to other software.s temporary files'; do
  grep -q "^✓ .*Service has $safe" <<<"$security" || fail "the service lacks: $safe"
done

# The package's postinst creates the service's account from its sysusers.d
# file: here in the extracted package's root, through DPKG_ROOT, as dpkg does
# for an installation into another root. /etc is an empty tmpfs around it, so
# that a postinst that missed the root would fail here, never add an account
# to this machine.
dpkg-deb --control "$deb" "$work/control"
mkdir "$work/root/etc"
unshare --mount sh -c 'mount -t tmpfs tmpfs /etc && DPKG_ROOT="$1" "$2" configure' \
  sh "$work/root" "$work/control/postinst" || fail "postinst configure failed"
account="$(grep '^dozozur:' "$work/root/etc/passwd")" || fail "postinst created no dozozur account"
IFS=: read -r _ _ uid gid gecos home shell <<<"$account"
((uid < 1000)) || fail "dozozur is not a system account: uid $uid"
[[ "$home:$shell" == /var/lib/dozozur:/usr/sbin/nologin ]] ||
  fail "dozozur has the home $home and the shell $shell, not /var/lib/dozozur and /usr/sbin/nologin"
[[ -n "$gecos" ]] || fail "dozozur has no description"
grep -qx "dozozur:x:$gid:" "$work/root/etc/group" || fail "no dozozur group of gid $gid"
# Without systemd (a machine that runs the tool from cron) it does nothing.
PATH=/nonexistent /bin/sh "$work/control/postinst" configure ||
  fail "postinst configure failed where systemd-sysusers is absent"

# lintian: no error or warning but the maintainer that the build did not set.
lintian --fail-on none "$deb" >"$work/lintian.log" 2>"$work/lintian.err" ||
  { cat "$work/lintian.log" "$work/lintian.err"; fail "lintian did not run"; }
cat "$work/lintian.log"
if grep -E '^[EW]: ' "$work/lintian.log" |
  grep -vxF 'E: dozozur: bogus-mail-host Maintainer maintainer-unset@invalid'; then
  fail "lintian found the above"
fi
echo "install and package ok"
