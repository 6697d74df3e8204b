#!/usr/bin/env bash
# Compiles the Windows sources of the platform layer with the MinGW-w64 cross compiler, so the
# Win32 side keeps compiling although no Windows build is linked here.
# Usage: check-win32-platform.sh <source dir of the tool> <scratch dir>
set -euo pipefail
src=$1
out=$2
compiler=${TARNFLASH_MINGW_CXX:-x86_64-w64-mingw32-g++}
if ! command -v "$compiler" >/dev/null 2>&1; then
  echo "skipped: $compiler is not installed"
  exit 77
fi
mkdir -p "$out"
shopt -s nullglob
sources=("$src"/platform/*_win32.cpp)
if [ "${#sources[@]}" -eq 0 ]; then
  echo "no Win32 platform sources found in $src/platform" >&2
  exit 1
fi
for source in "${sources[@]}"; do
  echo "compiling $(basename "$source")"
  "$compiler" -std=c++17 -Wall -Wextra -Werror -I"$src" -c "$source" \
    -o "$out/$(basename "$source" .cpp).o"
done
