#!/usr/bin/env bash
# The command line tarnflash-cli.exe under wine, from the users' zip, on simulated boards:
#   cli_run_wine.sh ZIP SIM_FTD2XX_DLL WORK_DIR MAKE_TEST_IMAGE_EXE
# Runs in the wine prefix named by WINEPREFIX. The simulator's Ftd2xx.dll goes beside the
# program, where the driver's library is looked for. Checks --help and --version, the window's
# sequence run from the command line (exit code, JSON document, flash and Out.bin), files whose
# names the ANSI code page cannot spell, the doctor's checks, and the exit codes of refusals that
# come before any board is touched, a missing driver library among them.
set -euo pipefail
# Wine turns Unix file names and arguments into UTF-16 through the Unix locale: a UTF-8 one, so
# that the names outside the ANSI code page below reach the program as they are.
export LC_ALL=C.UTF-8

zip=$1
sim_dll=$2
work=$3
make_image=$4
wine_run="$(cd "$(dirname "$0")/../.." && pwd)/scripts/wine-run"

fail() { echo "FAIL: $*" >&2; exit 1; }
step() { echo "== $*"; }
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# Runs the program with the simulator configured by $1; standard output and error go to
# $work/out and $work/err (Windows line ends dropped), the exit code to $status.
run_cli() {
  local config=$1
  shift
  status=0
  TARNSIM_CONFIG="$(windows_path "$config")" timeout 120 "$wine_run" "$program" "$@" \
    >"$work/out.raw" 2>"$work/err.raw" || status=$?
  tr -d '\r' <"$work/out.raw" >"$work/out"
  tr -d '\r' <"$work/err.raw" >"$work/err"
}
expect_status() {
  [ "$status" -eq "$1" ] || { cat "$work/out" "$work/err" >&2; fail "$2: exit code $status, expected $1"; }
}

rm -rf "$work"
mkdir -p "$work/images"
unzip -q "$zip" -d "$work"
program=$(ls "$work"/*/tarnflash-cli.exe)
cp "$sim_dll" "$(dirname "$program")/Ftd2xx.dll"
cd "$work"  # Out.bin lands in the working directory

image="$work/images/top.bin"
image_size=200000
"$wine_run" "$make_image" "$image_size" 33 "$(windows_path "$image")"
cat >"$work/one-board.conf" <<EOT
[board]
serial = CLI00001
flash_file = flash.bin
EOT
: >"$work/no-board.conf"

step "--help and --version"
run_cli one-board.conf --help
expect_status 0 "--help"
grep -q "PROG_B" out || fail "--help does not say that PROG_B is held"
grep -q "program" out || fail "--help does not list the subcommands"
run_cli one-board.conf --version
expect_status 0 "--version"
grep -q "^tarnflash-cli [0-9]" out || fail "--version printed: $(cat out)"

step "program --window-sequence --json: the window's sequence on the board"
run_cli one-board.conf program --window-sequence --json "$(windows_path "$image")"
expect_status 0 "program --window-sequence"
python3 - "$work/out" "$image_size" <<'PY' || fail "the JSON document is not what the run did"
import json, sys
document = json.load(open(sys.argv[1]))
assert document["command"] == "program", document
assert document["result"] == "completed", document
assert document["exit_code"] == 0, document
assert document["image"]["bytes"] == int(sys.argv[2]), document
PY
cmp -n "$image_size" "$image" flash.bin || fail "the simulated flash differs from the image"
cmp Out.bin "$image" || fail "Out.bin differs from the image"

step "plain output through a pipe: one line per event, no progress bar"
rm -f Out.bin
run_cli one-board.conf program --window-sequence "$(windows_path "$image")"
expect_status 0 "program --window-sequence (plain)"
grep -qx "Programming completed..." out || { cat out >&2; fail "no completion line"; }
if grep -q $'\e\|%' out; then fail "a pipe got terminal output"; fi

step "names outside the ANSI code page: the image, its read-back and a read in a folder 'Jörg 张伟'"
folder="$work/images/Jörg 张伟"
mkdir -p "$folder"
cp "$image" "$folder/top.bin"
run_cli one-board.conf program "$(windows_path "$folder/top.bin")" --offset 0x40000 \
  --readback "$(windows_path "$folder/back.bin")"
expect_status 0 "program from and read back into the folder"
cmp "$image" "$folder/back.bin" || fail "the read-back in the folder is not the image"
run_cli one-board.conf read "$(windows_path "$folder/read.bin")" --offset 0x40000 --length "$image_size" --json
expect_status 0 "read into the folder"
cmp "$image" "$folder/read.bin" || fail "what was read into the folder is not the image"
python3 - "$work/out" "$(windows_path "$folder/read.bin")" <<'PY' || fail "the JSON document does not name the file as given"
import json, sys
document = json.load(open(sys.argv[1], encoding="utf-8"))
assert document["file"]["path"] == sys.argv[2], document
PY

step "doctor --board 0 --json: the DLL beside the program, the board's checks; sysfs does not apply"
run_cli one-board.conf doctor --board 0 --json
expect_status 0 "doctor"
python3 - "$work/out" <<'PY' || { cat "$work/out" >&2; fail "the doctor's document is not what it checked"; }
import json, sys
document = json.load(open(sys.argv[1], encoding="utf-8"))
checks = {c["check"]: c for c in document["checks"] if "board" not in c}
library = checks["d2xx_library"]
assert library["outcome"] == "passed" and library["facts"]["path"].lower().endswith("ftd2xx.dll"), library
assert library["facts"]["entry_points"] == 41, library
for name in ("usb_devices", "udev_rule", "groups"):
    assert checks[name]["outcome"] == "not applicable", checks[name]
board = [c for c in document["checks"] if c.get("board") == "CLI00001A"]
assert board and all(c["outcome"] == "passed" for c in board), board
assert document["exit_code"] == 0, document
PY

step "refusals before any board is touched"
printf ':0200000400F00A\n:10000000000102030405060708090A0B0C0D0E0F00\n:00000001FF\n' >"$work/images/bad.mcs"
run_cli one-board.conf program --window-sequence "$(windows_path "$work/images/bad.mcs")"
expect_status 6 "an .mcs with a bad checksum"
grep -q "line 2" err || fail "the checksum error names no line: $(cat err)"
run_cli one-board.conf program --window-sequence "$(windows_path "$work/images/missing.bin")"
expect_status 6 "a missing image"
run_cli no-board.conf program --window-sequence "$(windows_path "$image")"
expect_status 3 "no board"
run_cli one-board.conf program --no-such-option
expect_status 2 "an unknown option"

step "no driver library: exit 3 and a line that names it, through either engine"
rm "$(dirname "$program")/Ftd2xx.dll"
for sequence in --window-sequence --full; do
  run_cli one-board.conf program "$sequence" "$(windows_path "$image")"
  expect_status 3 "program $sequence without Ftd2xx.dll"
  grep -q "Ftd2xx.dll" err || fail "program $sequence: the refusal does not name the library: $(cat err)"
done
run_cli one-board.conf doctor
expect_status 3 "doctor without Ftd2xx.dll"
grep -q "✘ D2XX library: Ftd2xx.dll could not be loaded" out || fail "doctor: no line for the missing DLL: $(cat out)"
grep -q "install FTDI's D2XX driver" out || fail "doctor: the advice for the missing DLL: $(cat out)"
echo "PASS"
