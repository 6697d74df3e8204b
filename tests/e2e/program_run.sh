#!/usr/bin/env bash
# One programming run of the real program as a person does it, on a simulated board:
#   program_run.sh PROGRAM SIM_LIBRARY_DIR WORK_DIR
# Runs on the display of scripts/with-display. Starts the program (with arguments it must ignore),
# clicks "Load Binary File", types the image's path into the GTK file dialog, clicks
# "Program Flash", waits for the run to end, checks the simulated flash and Out.bin against the
# image, reads the log through the clipboard, takes a screenshot (WORK_DIR/screenshot.png), closes
# the window and checks that the process ends. Every wait has a bound.
set -euo pipefail

program=$1
sim_dir=$2
work=$3
started=$(date +%s.%N)

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
step() { echo "-- $*"; }

# Waits (bounded) for a condition given as a command; $1 is the bound in seconds.
wait_until() {
  local bound=$1
  shift
  local deadline=$((SECONDS + bound))
  until "$@" >/dev/null 2>&1; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.2
  done
}

visible_window() { xdotool search --onlyvisible --name "$1" | head -n 1; }
has_visible_window() { [ -n "$(visible_window "$1")" ]; }
no_visible_window() { [ -z "$(visible_window "$1")" ]; }

rm -rf "$work"
mkdir -p "$work/images"
cd "$work"  # Out.bin lands in the working directory

image="$work/images/top.bin"
image_size=300000
head -c "$image_size" /dev/urandom >"$image"
cat >"$work/sim.conf" <<EOF
[board]
serial = E2E00001
flash_file = flash.bin
EOF

program_pid=""
cleanup() {
  if [ -n "$program_pid" ] && kill -0 "$program_pid" 2>/dev/null; then
    kill "$program_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT

step "start the program (its arguments must be ignored)"
TARNSIM_CONFIG="$work/sim.conf" LD_LIBRARY_PATH="$sim_dir" \
  "$program" --display=:4242 --help --no-such-option >"$work/program.log" 2>&1 &
program_pid=$!
title="^TARN Flash Config Tool V1\$"
wait_until 30 has_visible_window "$title" || fail "the window did not appear"
win=$(visible_window "$title")

# Places in the window's client area: the centres of the controls.
click_at() {
  xdotool windowactivate --sync "$win" >/dev/null 2>&1 || true
  xdotool mousemove --window "$win" "$1" "$2" click 1
}
load_button=(108 222)
program_button=(323 222)
log_area=(216 60)

step "Load Binary File, then type the image's path into the file dialog"
click_at "${load_button[@]}"
files_title="^Please select a file\$"
wait_until 20 has_visible_window "$files_title" || fail "the file dialog did not appear"
files=$(visible_window "$files_title")
xdotool windowactivate --sync "$files" >/dev/null 2>&1 || true
sleep 0.5
xdotool key --clearmodifiers ctrl+l
sleep 0.3
xdotool type --delay 10 "$image"
sleep 0.3
xdotool key Return
wait_until 20 no_visible_window "$files_title" || fail "the file dialog did not close"

step "Program Flash, then wait for the run to end"
click_at "${program_button[@]}"
out_bin_complete() { [ -f Out.bin ] && [ "$(stat -c %s Out.bin)" -eq "$image_size" ]; }
wait_until 120 out_bin_complete || fail "Out.bin did not reach $image_size bytes"

# The log, as a user copies it: click into it, select all, copy; read the clipboard.
read_log() {
  click_at "${log_area[@]}"
  xdotool key --clearmodifiers ctrl+a ctrl+c
  sleep 0.3
  timeout 5 xclip -o -selection clipboard >"$work/log.txt" 2>/dev/null
}
log_complete() { read_log && grep -qx "Programming completed..." "$work/log.txt"; }
wait_until 30 log_complete || { cat "$work/log.txt" >&2 || true; fail "the log does not say the run completed"; }
ended=$(date +%s.%N)

step "check the flash, Out.bin and the log"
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
xdotool windowactivate --sync "$win" >/dev/null 2>&1 || true
xdotool key --clearmodifiers alt+F4
for _ in $(seq 100); do
  kill -0 "$program_pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$program_pid" 2>/dev/null; then fail "the program did not end after its window closed"; fi
status=0
wait "$program_pid" || status=$?
program_pid=""
[ "$status" -eq 0 ] || { cat "$work/program.log" >&2; fail "the program ended with status $status"; }

finished=$(date +%s.%N)
awk -v s="$started" -v e="$ended" -v f="$finished" \
  'BEGIN { printf "wall time: start to run end %.1f s, whole test %.1f s\n", e - s, f - s }'
echo "PASS"
