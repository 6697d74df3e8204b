#!/usr/bin/env bash
# Installs the build tree as a user who may not write the system's udev rules folder:
#   install-as-user.sh BUILD_DIR RULES_DIR
# RULES_DIR is the folder outside the prefix that the build installs the udev rule into.
#  - To a prefix of the user's own, the install succeeds, the rule lands under the prefix and the
#    output says how to enable it.
#  - With DESTDIR set, the rule goes to RULES_DIR inside DESTDIR, and nothing is said.
#  - Into a rules folder the user may write (only root may write the real one), the rule goes
#    there: the install's own script, run alone.
# As root the installs run as nobody; where nobody cannot read the build tree (a checkout in
# root's home), they run as root in a mount namespace of their own in which the folder that
# holds RULES_DIR is read-only, which the system's folder stays for everyone else.
# Exits 77 (skipped), saying why, when neither can be arranged.
set -euo pipefail

build=$(cd "$1" && pwd)
rules_dir=$2
packaging=$(cd "$(dirname "$0")/../../packaging" && pwd)
rule_name=60-tarnflash.rules

fail() {
  echo "FAIL: $*" >&2
  exit 1
}
step() { echo "-- $*"; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/tarnflash-user-install.XXXXXX")
# cmake --install writes its manifest into the build tree, which is root's when the tests run as
# root: the user gets that one file for the run, and it goes afterwards.
manifest="$build/install_manifest.txt"
cleanup() {
  rm -rf "$scratch"
  [ "$(id -u)" -ne 0 ] || rm -f "$manifest"
}
trap cleanup EXIT

# The nearest existing folder of RULES_DIR decides whether the install could write it.
existing=$rules_dir
while [ ! -e "$existing" ]; do existing=$(dirname "$existing"); done

as_user=()
if [ "$(id -u)" -eq 0 ]; then
  nobody=(setpriv --reuid=nobody --regid="$(id -g nobody)" --clear-groups --inh-caps=-all --)
  if "${nobody[@]}" test -r "$build/cmake_install.cmake"; then
    as_user=("${nobody[@]}")
    chown nobody "$scratch"
    install -m 644 -o nobody /dev/null "$manifest"
  else
    as_user=(unshare --mount --propagation private -- sh -c \
      'mount --bind "$0" "$0" && mount -o remount,bind,ro "$0" && exec "$@"' "$existing")
  fi
fi
run_as_user() { env HOME="$scratch" "${as_user[@]}" "$@"; }

if ! user=$(run_as_user id -un 2>"$scratch/unshare.log"); then
  echo "SKIP: no user here may be kept from writing $existing: $(cat "$scratch/unshare.log")"
  exit 77
fi
if run_as_user test -w "$existing"; then
  echo "SKIP: $user may write $existing, so no install here can show a user's install"
  exit 77
fi
if ! run_as_user test -r "$build/cmake_install.cmake"; then
  echo "SKIP: $user cannot read the build tree $build"
  exit 77
fi

# Every rule the runs below leave must be the packaging's own, byte for byte.
same_rule() { cmp -s "$packaging/$rule_name" "$1"; }
says_how_to_enable() {
  grep -qF "sudo cp $1 $rules_dir/" "$2" &&
    grep -qF "sudo udevadm control --reload-rules" "$2" &&
    grep -qF "unplug the board and plug it in again" "$2"
}

step "to a prefix of the user's own"
prefix="$scratch/home/.local"
run_as_user cmake --install "$build" --prefix "$prefix" >"$scratch/user.log" 2>&1 ||
  { cat "$scratch/user.log" >&2; fail "the install as $user failed"; }
[ -x "$prefix/bin/tarnflash-cli" ] || fail "the install put no program in $prefix/bin"
user_rule="$prefix/lib/udev/rules.d/$rule_name"
same_rule "$user_rule" || { cat "$scratch/user.log" >&2; fail "the rule is not at $user_rule"; }
says_how_to_enable "$user_rule" "$scratch/user.log" ||
  { cat "$scratch/user.log" >&2; fail "the install's output does not say how to enable $user_rule"; }

step "with DESTDIR set"
stage="$scratch/stage"
run_as_user env DESTDIR="$stage" cmake --install "$build" >"$scratch/stage.log" 2>&1 ||
  { cat "$scratch/stage.log" >&2; fail "the staged install failed"; }
same_rule "$stage$rules_dir/$rule_name" || fail "the staged rule is not at $rules_dir inside DESTDIR"
staged_rules=$(cd "$stage" && find . -name "$rule_name" | sed 's#^\.##')
[ "$staged_rules" = "$rules_dir/$rule_name" ] || fail "the staged install left rules at: $staged_rules"
! grep -q "udevadm" "$scratch/stage.log" ||
  { cat "$scratch/stage.log" >&2; fail "the staged install asks to enable its rule"; }

step "into a rules folder the user may write"
writable="$scratch/etc/udev/rules.d"
run_as_user mkdir -p "$scratch/etc"
run_as_user cmake -Dtarnflash_udev_rule="$packaging/$rule_name" -Dtarnflash_udev_rules_dir="$writable" \
  -DCMAKE_INSTALL_PREFIX="$scratch/writable-prefix" -P "$packaging/install-udev-rule.cmake" \
  >"$scratch/writable.log" 2>&1 || { cat "$scratch/writable.log" >&2; fail "the rule's install failed"; }
same_rule "$writable/$rule_name" || fail "the rule is not in the writable folder $writable"
[ ! -e "$scratch/writable-prefix" ] || fail "the rule went under the prefix although $writable is writable"
! grep -q "udevadm" "$scratch/writable.log" ||
  { cat "$scratch/writable.log" >&2; fail "the install asks to enable a rule that udev reads"; }
echo "PASS"
