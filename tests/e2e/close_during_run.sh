#!/usr/bin/env bash
# Closing the real program's window in the middle of a programming run, on a simulated board
# paced to wall time:
#   close_during_run.sh PROGRAM SIM_LIBRARY_DIR WORK_DIR MAKE_TEST_IMAGE
# The flash starts out holding zeros. The window is closed once its log shows that programming
# has begun; afterwards the flash must show that the run did start (sector 0 erased, the first
# page programmed), the run must have stopped without reading back (no complete Out.bin, the
# image not fully programmed), and the process must end with status 0.
set -euo pipefail

program=$1
sim_dir=$2
work=$3
make_image=$4
source "$(dirname "$0")/driver.sh"

rm -rf "$work"
mkdir -p "$work"
cd "$work"

image="$work/top.bin"
image_size=$((2 * 1024 * 1024))  # some seconds of erase and programming at wall speed
"$make_image" "$image_size" 22 "$image"
truncate -s 16M flash.bin  # a used flash: zeros, so an erase shows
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

step "wait until programming has begun"
programming_begun() { read_log "$work/log.txt" && grep -qx "Programming flash..." "$work/log.txt"; }
wait_until 60 programming_begun || { cat "$work/log.txt" >&2 || true; fail "programming did not begin"; }

step "close the window during the run; the process ends"
close_and_expect_exit 20

step "the run had started: sector 0 erased and its first page programmed"
if cmp -s -n 65536 flash.bin /dev/zero; then fail "sector 0 still holds its old contents"; fi
cmp -n 256 "$image" flash.bin || fail "the first page was not programmed"

step "the run stopped before reading back"
if [ -f Out.bin ] && [ "$(stat -c %s Out.bin)" -eq "$image_size" ]; then
  fail "the run went on to the read-back"
fi
if cmp -s -n "$image_size" "$image" flash.bin; then fail "the whole image was programmed"; fi
echo "PASS"
