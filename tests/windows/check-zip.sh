#!/usr/bin/env bash
# Checks the zip for users: one folder holding exactly the programs and README.txt; no DLL (the
# driver library comes with FTDI's driver); 64-bit Windows programs; a README with Windows line
# ends that tells the user to install FTDI's D2XX driver.
#   check-zip.sh ZIP PROGRAM.exe...
set -euo pipefail
zip=$1
shift
objdump=${TARNFLASH_MINGW_OBJDUMP:-x86_64-w64-mingw32-objdump}
fail() { echo "FAIL: $*" >&2; exit 1; }

[ -s "$zip" ] || fail "no zip at $zip"
folder=$(basename "$zip" .zip)
expected=$(printf '%s\n' "$folder/README.txt" "${@/#/$folder/}" | sort)
actual=$(unzip -Z1 "$zip" | grep -v '/$' | sort)
if [ "$actual" != "$expected" ]; then
  printf 'expected:\n%s\nfound:\n%s\n' "$expected" "$actual" >&2
  fail "the zip does not hold exactly the programs and the README"
fi
if unzip -Z1 "$zip" | grep -qi '\.dll$'; then fail "the zip holds a DLL"; fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unzip -q "$zip" -d "$work"
for program in "$@"; do
  "$objdump" -f "$work/$folder/$program" | grep -q 'file format pei-x86-64' ||
    fail "$program is not a 64-bit Windows program"
done
readme="$work/$folder/README.txt"
[ "$(grep -c $'\r$' "$readme")" -eq "$(wc -l <"$readme")" ] || fail "README.txt has lines without CRLF"
grep -q "FTDI's D2XX driver" "$readme" || fail "README.txt does not name FTDI's D2XX driver"
grep -q "Ftd2xx.dll" "$readme" || fail "README.txt does not name the driver library"
echo "$(basename "$zip"): $(unzip -Z1 "$zip" | grep -v '/$' | tr '\n' ' ')"
