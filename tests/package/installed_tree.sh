#!/usr/bin/env bash
# Installs the build into a staging folder and checks the installed tree as a user gets it:
#   installed_tree.sh BUILD_DIR STAGE_DIR PROGRAM D2XX_LIBRARY [OTHER_FILE...]
# (the installed files as absolute paths, without the staging folder). Every installed file must
# be one of them, each of them must be there, and the installed program, started
# from the staged tree with nothing on the loader's path, must map the staged D2XX library.
# Runs on the display of scripts/with-display; every wait has a bound.
set -euo pipefail

build=$1
stage=$2
program=$stage$3
library=$stage$4
expected=("${@:3}")

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

rm -rf "$stage"
DESTDIR="$stage" cmake --install "$build" >"$build/install-stage.log" 2>&1 ||
  { cat "$build/install-stage.log" >&2; fail "cmake --install failed"; }

installed=$(cd "$stage" && find . -type f -o -type l | sed 's#^\.##' | sort)
wanted=$(printf '%s\n' "${expected[@]}" | sort)
if [ "$installed" != "$wanted" ]; then
  echo "installed:" >&2
  echo "$installed" >&2
  echo "expected:" >&2
  echo "$wanted" >&2
  fail "the installed files are not the expected ones"
fi
[ -x "$program" ] || fail "the program is not executable: $program"

# The window prints nothing; which D2XX library it loaded shows in its mapped files.
env -u LD_LIBRARY_PATH -u LD_PRELOAD -u TARNSIM_CONFIG "$program" >"$stage/program.log" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true' EXIT
mapped=""
for _ in $(seq 150); do
  kill -0 "$pid" 2>/dev/null || { cat "$stage/program.log" >&2; fail "the program ended by itself"; }
  mapped=$(grep -o '/[^ ]*libftd2xx\.so.*$' "/proc/$pid/maps" 2>/dev/null | sort -u | head -n 1 || true)
  [ -n "$mapped" ] && break
  sleep 0.2
done
[ -n "$mapped" ] || fail "the installed program loaded no D2XX library within 30 s"
[ "$mapped" = "$(readlink -f "$library")" ] || fail "the installed program loaded $mapped, not $library"
echo "the installed program loaded $mapped"
rm -rf "$stage"
echo "PASS"
