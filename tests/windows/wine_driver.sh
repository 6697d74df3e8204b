# The Windows program under wine, for the end-to-end scripts of tests/e2e (sourced after
# driver.sh, whose Linux ways it replaces). Needs: program (the users' zip until prepare_program),
# sim_dll (the simulator's Ftd2xx.dll), make_image (make_test_image.exe) and work set by the caller.

wine_run="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/scripts/wine-run"

# A path as Windows programs under wine see it: the root is drive Z:.
windows_path() { printf 'Z:%s' "${1//\//\\}"; }
dialog_path() { windows_path "$1"; }

# Wine's start-up and shut-down take longer than a native program's.
exit_bound=20

# Unpacks the zip into $work; the program is its tarnflash.exe, with the simulator's library
# beside it.
prepare_program() {
  unzip -q "$program" -d "$work"
  program=$(ls "$work"/*/tarnflash.exe)
  cp "$sim_dll" "$(dirname "$program")/Ftd2xx.dll"
}

make_test_image() { "$wine_run" "$make_image" "$1" "$2" "$(windows_path "$3")"; }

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
  open_file_dialog 30 1
  xdotool type --delay 20 "$(windows_path "$1")"
  sleep 0.3
  xdotool key Return
  wait_until 30 no_visible_window "$files_title" || fail "the file dialog did not close"
}
