#!/usr/bin/env bash
# Checks the Debian package as a user gets it:
#   check-package.sh DEB_BUILD_DIR TEST_BUILD_DIR
# Its name follows Debian's naming; lintian reports no error and no warning; it holds exactly the
# files a user needs and no maintainer script; its dependencies were computed; its changelog is
# this version's and its copyright file is machine-readable; unpacked into a scratch root, its
# command line answers --help and --version, both manual pages show, its private D2XX library is
# the one the installed program loads, and the installed command line programs a simulated board
# (the simulator from the test build).
set -euo pipefail

deb_build=$(cd "$1" && pwd)
test_build=$(cd "$2" && pwd)
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
step() { echo "-- $*"; }

version=$(sed -n 's/^project(tarnflash VERSION \([0-9.]*\).*/\1/p' "$(dirname "$0")/../../CMakeLists.txt")
architecture=$(dpkg --print-architecture)
deb="$deb_build/tarnflash_${version}_${architecture}.deb"
[ -f "$deb" ] || fail "no package named $(basename "$deb") in $deb_build"

# Errors and warnings fail. Informational and pedantic tags are shown but pass: they are
# suggestions, such as the hardening flags and strip options that Debian's own packaging tools
# would add, rather than faults of the package.
step "lintian"
lintian --fail-on error,warning --display-info --pedantic "$deb" || fail "lintian reports errors or warnings"

step "contents of $(basename "$deb")"
contents=$(dpkg-deb --contents "$deb" | awk '$1 !~ /^d/ {print $6}' | sed 's#^\./#/#' | sort)
echo "$contents" | sed 's/^/  /'
expected=$(sort <<EOT
/usr/bin/tarnflash
/usr/bin/tarnflash-cli
/usr/lib/tarnflash/libftd2xx.so
/usr/lib/udev/rules.d/60-tarnflash.rules
/usr/share/applications/tarnflash.desktop
/usr/share/doc/tarnflash/changelog.gz
/usr/share/doc/tarnflash/copyright
/usr/share/icons/hicolor/scalable/apps/tarnflash.svg
/usr/share/man/man1/tarnflash-cli.1.gz
/usr/share/man/man1/tarnflash.1.gz
EOT
)
[ "$contents" = "$expected" ] || fail "the package does not hold exactly the expected files"
# The private D2XX library needs no ldconfig, and nothing else needs a script either.
control=$(dpkg-deb --ctrl-tarfile "$deb" | tar -t | sed 's#^\./##' | grep . | sort | tr '\n' ' ')
[ "$control" = "control md5sums " ] || fail "the control archive holds more than control and md5sums: $control"

step "control fields"
for field in Package Version Architecture Depends; do
  value=$(dpkg-deb --field "$deb" "$field")
  echo "  $field: $value"
  [ -n "$value" ] || fail "the package has no $field"
done
depends=$(dpkg-deb --field "$deb" Depends)
for library in libftdi1-2 libusb-1.0-0 libwx; do
  grep -q "$library" <<<"$depends" || fail "Depends does not name $library"
done

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tarnflash-package.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
dpkg-deb -x "$deb" "$scratch/root"
cli="$scratch/root/usr/bin/tarnflash-cli"
doc="$scratch/root/usr/share/doc/tarnflash"

step "changelog and copyright"
changelog_version=$(zcat "$doc/changelog.gz" | dpkg-parsechangelog -l- -S Version)
[ "$changelog_version" = "$version" ] || fail "the changelog's latest entry is $changelog_version, not $version"
"$(dirname "$0")/check-copyright.py" "$doc/copyright" || fail "the copyright file is not machine-readable"

step "the installed command line answers"
"$cli" --help | grep -q "Exit codes" || fail "--help does not list the exit codes"
"$cli" --version | grep -qx "tarnflash-cli $version" || fail "--version is not tarnflash-cli $version"
MANPATH="$scratch/root/usr/share/man" MANPAGER=cat man tarnflash-cli 2>/dev/null | grep -q "EXIT STATUS" ||
  fail "man tarnflash-cli does not show the manual page from the package"
MANPATH="$scratch/root/usr/share/man" MANPAGER=cat man tarnflash 2>/dev/null | grep -q "Out.bin" ||
  fail "man tarnflash does not show the manual page from the package"

step "with no board attached, the installed program loads its own D2XX library and finds no board"
mkdir -p "$scratch/work"
cd "$scratch/work"
"$test_build/bin/make_test_image" 200000 41 image.bin
status=0
env -u LD_LIBRARY_PATH -u TARNSIM_CONFIG "$cli" program --window-sequence image.bin >out.txt 2>err.txt || status=$?
# 3: the bus holds no board; 4: this machine has no USB bus for libusb to open at all.
if grep -q "Unable to load" out.txt err.txt || { [ "$status" -ne 3 ] && [ "$status" -ne 4 ]; }; then
  cat out.txt err.txt >&2
  fail "exit code $status: the installed program did not reach its own D2XX library"
fi

step "the installed command line programs a simulated board"
printf '[board]\nserial = PKG00001\nflash_file = flash.bin\n' >sim.conf
TARNSIM_CONFIG="$scratch/work/sim.conf" LD_LIBRARY_PATH="$test_build/sim" \
  "$cli" program --window-sequence image.bin >out.txt 2>err.txt || { cat out.txt err.txt >&2; fail "the run failed"; }
cmp -n 200000 image.bin flash.bin || fail "the simulated flash does not hold the image"
cmp image.bin Out.bin || fail "Out.bin is not the image"
"$test_build/bin/make_test_image" 150000 42 second.bin
TARNSIM_CONFIG="$scratch/work/sim.conf" LD_LIBRARY_PATH="$test_build/sim" \
  "$cli" program second.bin --offset 0x40000 >out.txt 2>err.txt || { cat out.txt err.txt >&2; fail "the fast run failed"; }
cmp -n 150000 second.bin <(tail -c +$((0x40000 + 1)) flash.bin) || fail "the fast engine's image is not on the flash"
cmp -n 200000 image.bin flash.bin || fail "the fast engine changed the first image"
echo "PASS"
