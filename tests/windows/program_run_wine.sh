#!/usr/bin/env bash
# One programming run of tarnflash.exe under wine as a person does it, on a simulated board:
#   program_run_wine.sh ZIP SIM_FTD2XX_DLL WORK_DIR MAKE_TEST_IMAGE_EXE
# Runs on the display of scripts/with-display, in the wine prefix named by WINEPREFIX. Unpacks
# the users' zip, puts the simulator's Ftd2xx.dll beside the program (where an installed driver's
# library would be found too), starts the program (with arguments it must ignore), clicks "Load
# Binary File", types the image's Z:\ path into the Windows file dialog, clicks "Program Flash",
# checks the simulated flash, Out.bin and the log read through the clipboard, takes a screenshot
# (WORK_DIR/screenshot.png), closes the window and checks that the process ends.
set -euo pipefail

zip=$1
sim_dll=$2
work=$3
make_image=$4
started=$(date +%s.%N)
wine_run="$(cd "$(dirname "$0")/../.." && pwd)/scripts/wine-run"
source "$(dirname "$0")/../e2e/driver.sh"

# A path as Windows programs under wine see it: the root is drive Z:.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }

# The program from the zip, under wine, in the current directory.
start_program() {
  TARNSIM_CONFIG="$(windows_path "$1")" "$wine_run" "$program" --help --no-such-option \
    >"$work/program.log" 2>&1 &
  program_pid=$!
  wait_until 60 has_visible_window "$main_title" || { cat "$work/program.log" >&2; fail "the window did not appear"; }
  win=$(visible_window "$main_title")
}

# "Load Binary File", then the path typed into the file name box of the Windows file dialog,
# which has the focus when the dialog opens.
load_image() {
  click_at "${load_button[@]}"
  wait_until 30 has_visible_window "$files_title" || fail "the file dialog did not appear"
  local files
  files=$(visible_window "$files_title")
  xdotool windowactivate --sync "$files" >/dev/null 2>&1 || true
  sleep 1
  xdotool type --delay 20 "$(windows_path "$1")"
  sleep 0.3
  xdotool key Return
  wait_until 30 no_visible_window "$files_title" || fail "the file dialog did not close"
}

rm -rf "$work"
mkdir -p "$work/images"
unzip -q "$zip" -d "$work"
program=$(ls "$work"/*/tarnflash.exe)
cp "$sim_dll" "$(dirname "$program")/Ftd2xx.dll"
cd "$work"  # Out.bin lands in the working directory

image="$work/images/top.bin"
image_size=300000
"$wine_run" "$make_image" "$image_size" 21 "$(windows_path "$image")"
cat >"$work/sim.conf" <<EOT
[board]
serial = E2E00001
flash_file = flash.bin
EOT

step "start tarnflash.exe from the unpacked zip (its arguments must be ignored)"
start_program "$work/sim.conf"
ready=$(date +%s.%N)

step "Load Binary File, then type the image's Z:\\ path into the file dialog"
load_image "$image"

step "Program Flash, then wait for the run to end"
click_at "${program_button[@]}"
out_bin_complete() { [ -f Out.bin ] && [ "$(stat -c %s Out.bin)" -eq "$image_size" ]; }
wait_until 120 out_bin_complete || fail "Out.bin did not reach $image_size bytes"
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
close_and_expect_exit 20

finished=$(date +%s.%N)
awk -v s="$started" -v r="$ready" -v e="$ended" -v f="$finished" \
  'BEGIN { printf "wall time: window up %.1f s, start to run end %.1f s, whole test %.1f s\n", r - s, e - s, f - s }'
echo "PASS"
