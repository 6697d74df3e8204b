# Functions for driving the real program on the display of scripts/with-display, sourced by the
# end-to-end scripts. Every wait has a bound. Needs: program, sim_dir, make_image and work set by
# the caller. The ways that differ under wine (preparing and starting the program, making an
# image, the file dialog) are replaced by tests/windows/wine_driver.sh.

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

main_title="^TARN Flash Config Tool V1\$"
files_title="^Please select a file\$"
# Centres of the controls in the window's client area.
load_button=(108 222)
program_button=(323 222)
log_area=(216 60)

program_pid=""
win=""
# Seconds the process may take to end after its window closed.
exit_bound=10

# The program is started as it is built.
prepare_program() { :; }
make_test_image() { "$make_image" "$@"; }
# The image's path as typed into the file dialog.
dialog_path() { printf '%s' "$1"; }

stop_program() {
  if [ -n "$program_pid" ] && kill -0 "$program_pid" 2>/dev/null; then
    kill "$program_pid" 2>/dev/null || true
  fi
}
trap stop_program EXIT

# Starts the program on the simulated bus of the given configuration file, in the current
# directory, with arguments that it must ignore; waits for its window.
start_program() {
  TARNSIM_CONFIG="$1" LD_LIBRARY_PATH="$sim_dir" \
    "$program" --display=:4242 --help --no-such-option >"$work/program.log" 2>&1 &
  program_pid=$!
  wait_until 30 has_visible_window "$main_title" || fail "the window did not appear"
  win=$(visible_window "$main_title")
}

# Keys go to the focused window through XTEST: GTK ignores keys sent to a window directly.
click_at() {
  xdotool windowactivate --sync "$win" >/dev/null 2>&1 || true
  xdotool mousemove --window "$win" "$1" "$2" click 1
}

# "Load Binary File", waited for up to $1 seconds, its file dialog (left in files_window) activated
# and given $2 seconds to take the keyboard.
open_file_dialog() {
  click_at "${load_button[@]}"
  wait_until "$1" has_visible_window "$files_title" || fail "the file dialog did not appear"
  files_window=$(visible_window "$files_title")
  xdotool windowactivate --sync "$files_window" >/dev/null 2>&1 || true
  sleep "$2"
}

# "Load Binary File", then the path typed into GTK's file dialog.
load_image() {
  open_file_dialog 20 0.5
  xdotool key --clearmodifiers ctrl+l
  sleep 0.3
  xdotool type --delay 10 "$1"
  sleep 0.3
  # On a loaded machine GTK may still be completing the typed path when Return arrives and take
  # it for the completion; Return is pressed again only while the dialog is still the active
  # window, so that it cannot reach the main window once the dialog has gone.
  local attempt
  for attempt in 1 2 3; do
    if [ "$(xdotool getactivewindow 2>/dev/null)" = "$files_window" ]; then xdotool key Return; fi
    if wait_until 10 no_visible_window "$files_title"; then return 0; fi
  done
  fail "the file dialog did not close"
}

# The log, as a user copies it: click into it, select all, copy; the clipboard goes to $1.
read_log() {
  click_at "${log_area[@]}"
  xdotool key --clearmodifiers ctrl+a ctrl+c
  sleep 0.3
  timeout 5 xclip -o -selection clipboard >"$1" 2>/dev/null
}

# Closes the window as a user does (Alt+F4 through the window manager); the process must end
# within $1 seconds and with status 0.
close_and_expect_exit() {
  xdotool windowactivate --sync "$win" >/dev/null 2>&1 || true
  xdotool key --clearmodifiers alt+F4
  local deadline=$((SECONDS + $1))
  while kill -0 "$program_pid" 2>/dev/null; do
    [ "$SECONDS" -lt "$deadline" ] || fail "the program did not end after its window closed"
    sleep 0.1
  done
  local status=0
  wait "$program_pid" || status=$?
  program_pid=""
  [ "$status" -eq 0 ] || { cat "$work/program.log" >&2; fail "the program ended with status $status"; }
}
