#!/usr/bin/env bash
# Closing the real program's window in the middle of a programming run, on a simulated board
# paced to wall time:
#   close_during_run.sh PROGRAM SIM_LIBRARY_DIR WORK_DIR
# The run must stop without reading back (no complete Out.bin, the flash not fully programmed)
# and the process must end with status 0 once the window has closed.
set -euo pipefail

program=$1
sim_dir=$2
work=$3
source "$(dirname "$0")/driver.sh"

rm -rf "$work"
mkdir -p "$work"
cd "$work"

image="$work/top.bin"
image_size=$((2 * 1024 * 1024))  # some seconds of erase and programming at wall speed
head -c "$image_size" /dev/urandom >"$image"
cat >"$work/sim.conf" <<EOT
pacing = 1
[board]
serial = E2E00002
flash_file = flash.bin
EOT

step "start, load, Program Flash"
start_program "$work/sim.conf"
load_image "$image"
click_at "${program_button[@]}"
sleep 2

step "close the window during the run; the process ends"
close_and_expect_exit 20

step "the run stopped before reading back"
if [ -f Out.bin ] && [ "$(stat -c %s Out.bin)" -eq "$image_size" ]; then
  fail "the run went on to the read-back"
fi
if cmp -s -n "$image_size" "$image" flash.bin; then fail "the whole image was programmed"; fi
echo "PASS"
