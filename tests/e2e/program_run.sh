#!/usr/bin/env bash
# One programming run of the real program as a person does it, on a simulated board:
#   program_run.sh PROGRAM SIM_LIBRARY_DIR WORK_DIR MAKE_TEST_IMAGE
#   program_run.sh --wine ZIP SIM_FTD2XX_DLL WORK_DIR MAKE_TEST_IMAGE_EXE
# Runs on the display of scripts/with-display. Starts the program (with arguments it must ignore),
# clicks "Load Binary File", types the image's path into the file dialog, clicks "Program Flash",
# waits for the run to end, checks the simulated flash and Out.bin against the image, reads the
# log through the clipboard, takes a screenshot (WORK_DIR/screenshot.png), closes the window and
# checks that the process ends. Every wait has a bound.
#
# On Linux the program is started with the simulator's folder on the loader path and the image is
# typed into GTK's file dialog. With --wine (in the wine prefix named by WINEPREFIX) the users'
# zip is unpacked, the simulator's Ftd2xx.dll goes beside tarnflash.exe (where an installed
# driver's library would be found too), and the image's Z:\ path is typed into the Windows file
# dialog (tests/windows/wine_driver.sh).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
on_wine=false
if [ "${1:-}" = --wine ]; then
  on_wine=true
  shift
fi
program=$1
sim_dir=$2
work=$3
make_image=$4
started=$(date +%s.%N)
source "$here/driver.sh"
if $on_wine; then
  sim_dll=$2
  source "$here/../windows/wine_driver.sh"
fi

rm -rf "$work"
mkdir -p "$work/images"
prepare_program
cd "$work"  # Out.bin lands in the working directory

image="$work/images/top.bin"
image_size=300000
make_test_image "$image_size" 21 "$image"
cat >"$work/sim.conf" <<EOT
[board]
serial = E2E00001
flash_file = flash.bin
EOT

step "start $(basename "$program") (its arguments must be ignored)"
start_program "$work/sim.conf"
ready=$(date +%s.%N)

step "Load Binary File, then type the image's path $(dialog_path "$image") into the file dialog"
load_image "$image"

step "Program Flash, then wait for the run to end"
click_at "${program_button[@]}"
out_bin_complete() { [ -f Out.bin ] && [ "$(stat -c %s Out.bin)" -eq "$image_size" ]; }
wait_until 120 out_bin_complete || fail "Out.bin did not reach $image_size bytes"
# Windows line ends, where the clipboard has them, are dropped.
log_complete() {
  read_log "$work/log.raw" && tr -d '\r' <"$work/log.raw" >"$work/log.txt" &&
    grep -qx "Programming completed..." "$work/log.txt"
}
wait_until 30 log_complete || { cat "$work/log.txt" >&2 || true; fail "the log does not say the run completed"; }
ended=$(date +%s.%N)

step "check the flash, Out.bin and the log"
[ -f flash.bin ] || fail "the simulated flash was not saved beside the configuration file"
cmp -n "$image_size" "$image" flash.bin || fail "the simulated flash differs from the image"
cmp Out.bin "$image" || fail "Out.bin differs from the image"
expected_lines=(
  "TARN CONFIGURATION TOOL"
  "www.example.com"
  "File selected \"top.bin\""
  "Tarn Artix 7 FPGA Module A 0"
  "Programming flash..."
  "Verifying image..."
  "Programming completed..."
)
position=0
for line in "${expected_lines[@]}"; do
  found=$(tail -n "+$((position + 1))" "$work/log.txt" | grep -nxF -- "$line" | head -n 1 | cut -d: -f1)
  [ -n "$found" ] || { cat "$work/log.txt" >&2; fail "log line missing or out of order: $line"; }
  position=$((position + found))
done
if grep -qi "failed\|error" "$work/log.txt"; then
  cat "$work/log.txt" >&2
  fail "the log reports a failure"
fi
echo "log as read from the window:"
sed 's/^/  | /' "$work/log.txt"

step "screenshot of the finished window"
click_at "${log_area[@]}"  # drops the selection of the copy
xdotool key ctrl+End
xdotool mousemove 0 0
sleep 0.5
import -window "$win" -frame "$work/screenshot.png" 2>/dev/null ||
  import -window "$win" "$work/screenshot.png"
[ -s "$work/screenshot.png" ] || fail "no screenshot"

step "close the window; the process ends"
close_and_expect_exit "$exit_bound"

finished=$(date +%s.%N)
awk -v s="$started" -v r="$ready" -v e="$ended" -v f="$finished" \
  'BEGIN { printf "wall time: window up %.1f s, start to run end %.1f s, whole test %.1f s\n", r - s, e - s, f - s }'
echo "PASS"
