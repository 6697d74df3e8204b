#!/usr/bin/env bash
# Checks that Windows programs and DLLs need nothing but the system's DLLs: every DLL that one
# imports is in the wine prefix's system folder or lies beside it (the simulator's Ftd2xx.dll
# beside a test), and none is a DLL of the compiler's runtime.
#   check-imports.sh PREFIX FILE...
set -euo pipefail
prefix=$1
shift
system32="$prefix/drive_c/windows/system32"
objdump=${TARNFLASH_MINGW_OBJDUMP:-x86_64-w64-mingw32-objdump}
[ -d "$system32" ] || { echo "no system folder in $prefix" >&2; exit 1; }

runtime_dlls="libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll"
status=0
for file in "$@"; do
  imports=$("$objdump" -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p')
  [ -n "$imports" ] || { echo "FAIL: $file imports no DLL at all (not a Windows program?)" >&2; status=1; }
  for dll in $imports; do
    lower=$(echo "$dll" | tr 'A-Z' 'a-z')
    for runtime in $runtime_dlls; do
      [ "$lower" != "$runtime" ] || { echo "FAIL: $file imports the compiler's runtime $dll" >&2; status=1; }
    done
    if [ -z "$(find "$system32" "$(dirname "$file")" -maxdepth 1 -iname "$dll" -print -quit)" ]; then
      echo "FAIL: $file imports $dll, which is neither a system DLL nor beside it" >&2
      status=1
    fi
  done
  echo "$(basename "$file"): $(echo $imports)"
done
exit "$status"
