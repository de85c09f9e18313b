#!/bin/sh
# Tests of tools/deps/check_deps.sh: what it reports, what it asks apt-get to do, and when it stops.
# dpkg-query, apt-get and sudo are stand-ins that read and record files in a scratch folder, so
# nothing is installed and the machine's own packages do not matter.
#
# usage: check_deps_tests.sh SOURCE_DIR SCRATCH_DIR
set -u
source_dir=$1
scratch=$2
checker=$source_dir/tools/deps/check_deps.sh
failures=0

rm -rf "$scratch" && mkdir -p "$scratch/bin" || exit 1

# dpkg-query -W -f=FORMAT PACKAGE: "ii " when PACKAGE is a line of $scratch/installed.
cat > "$scratch/bin/dpkg-query" << 'STUB'
#!/bin/sh
for package; do :; done
if grep -qx "$package" "$STUB_DIR/installed"; then printf 'ii '; else printf 'un '; exit 1; fi
STUB
# apt-get ARGS: records its arguments as one line of $scratch/apt.log. An install adds its
# packages to $scratch/installed (and makes the command quelfar-stub-npm for npm), unless $scratch/apt-mode says "fail" (apt-get fails) or
# "noop" (it succeeds but installs nothing).
cat > "$scratch/bin/apt-get" << 'STUB'
#!/bin/sh
echo "$*" >> "$STUB_DIR/apt.log"
mode=$(cat "$STUB_DIR/apt-mode" 2>/dev/null)
[ "$mode" = fail ] && exit 100
if [ "$1" = install ] && [ "$mode" != noop ]; then
  for word; do case $word in -*|install) ;; *) echo "$word" >> "$STUB_DIR/installed" ;; esac; done
  grep -qx npm "$STUB_DIR/installed" && printf '#!/bin/sh\n' > "$STUB_DIR/bin/quelfar-stub-npm" &&
    chmod +x "$STUB_DIR/bin/quelfar-stub-npm"
fi
exit 0
STUB
# sudo -n COMMAND...: records "sudo" in the apt log, then runs the command when
# $scratch/sudo-mode says "allowed"; otherwise fails as sudo does when it would ask a password.
cat > "$scratch/bin/sudo" << 'STUB'
#!/bin/sh
[ "$(cat "$STUB_DIR/sudo-mode" 2>/dev/null)" = allowed ] || exit 1
[ "$1" = -n ] && shift
[ "$1" = true ] && exit 0
echo "sudo" >> "$STUB_DIR/apt.log"
exec "$@"
STUB
chmod +x "$scratch/bin/"*

# A small package list of two groups, one package found by a command.
cat > "$scratch/packages" << 'LIST'
# group package present why
build   cmake          -                              configures the build
build   libsdl2-dev    -                              the window
test    libvterm-dev   -                              the terminal tests
test    npm            command:quelfar-stub-npm       the web page's tests
test    dash           command:sh                     the shell tests
LIST

# Runs the checker as user QUELFAR_UID=$1 with the groups that follow; leaves its exit status in
# $status, its messages in $scratch/out and what apt-get was asked in $scratch/apt.log.
run_checker() {
  as_uid=$1
  shift
  rm -f "$scratch/apt.log"
  touch "$scratch/apt.log"
  PATH=$scratch/bin:$PATH STUB_DIR=$scratch QUELFAR_PACKAGES=$scratch/packages QUELFAR_DPKG_QUERY=$scratch/bin/dpkg-query \
    QUELFAR_APT_GET=$scratch/bin/apt-get QUELFAR_SUDO=$scratch/bin/sudo QUELFAR_UID=$as_uid \
    sh "$checker" "$@" > "$scratch/out" 2>&1
  status=$?
}

# Given the packages installed (npm as the command quelfar-stub-npm), the apt-get and sudo modes
# for one case.
given() {
  printf '%s\n' "$1" | tr ' ' '\n' | grep . > "$scratch/installed"
  rm -f "$scratch/bin/quelfar-stub-npm"
  if grep -qx npm "$scratch/installed"; then
    printf '#!/bin/sh\n' > "$scratch/bin/quelfar-stub-npm" && chmod +x "$scratch/bin/quelfar-stub-npm"
  fi
  echo "$2" > "$scratch/apt-mode"
  echo "$3" > "$scratch/sudo-mode"
}

fail() {
  echo "FAILED: $case_name: $*"
  echo "--- its output:"
  cat "$scratch/out"
  echo "--- apt-get was asked:"
  cat "$scratch/apt.log"
  failures=$((failures + 1))
}
expect_status() { [ "$status" = "$1" ] || fail "exit status $status, expected $1"; }
expect_said() { grep -qF -- "$1" "$scratch/out" || fail "does not say: $1"; }
expect_apt() {
  expected=$(printf '%s\n' "$@")
  [ "$(cat "$scratch/apt.log")" = "$expected" ] || fail "apt-get was not asked exactly: $expected"
}

case_name="everything installed: nothing is asked of apt-get"
given "cmake libsdl2-dev libvterm-dev npm" ok denied
run_checker 1000 build test
expect_status 0
expect_apt
[ -s "$scratch/out" ] && fail "says something"

case_name="root, a package missing: it says which and why, updates once and installs it"
given "cmake" ok denied
run_checker 0 build
expect_status 0
expect_said "libsdl2-dev: the window"
expect_apt "update -qq" "install -y -qq --no-install-recommends libsdl2-dev"
grep -qx libsdl2-dev "$scratch/installed" || fail "libsdl2-dev was not installed"

case_name="root, several missing in two groups: one update, one install of all of them"
given "" ok denied
run_checker 0 build test
expect_status 0
expect_apt "update -qq" "install -y -qq --no-install-recommends cmake libsdl2-dev libvterm-dev npm"

case_name="only the groups asked for are checked"
given "cmake libsdl2-dev" ok denied
run_checker 1000 build
expect_status 0
expect_apt

case_name="a user with password-less sudo: installed through sudo -n"
given "libsdl2-dev" ok allowed
run_checker 1000 build
expect_status 0
expect_apt "sudo" "update -qq" "sudo" "install -y -qq --no-install-recommends cmake"

case_name="a user without sudo: the one line to run, and it stops"
given "cmake" ok denied
run_checker 1000 build test
expect_status 1
expect_said "sudo apt-get install libsdl2-dev libvterm-dev npm"
expect_apt

case_name="apt-get fails: it stops with the line to run"
given "cmake" fail denied
run_checker 0 build
expect_status 1
expect_said "sudo apt-get install libsdl2-dev"

case_name="apt-get succeeds but the package is still missing: it stops"
given "cmake" noop denied
run_checker 0 build
expect_status 1
expect_said "still missing after apt-get install: libsdl2-dev"

case_name="--list: every package of the groups, but not one whose command is present"
given "" ok denied
run_checker 1000 --list build test
expect_status 0
[ "$(cat "$scratch/out")" = "$(printf '%s\n' cmake libsdl2-dev libvterm-dev npm)" ] ||
  fail "the list is not cmake libsdl2-dev libvterm-dev npm"
expect_apt
given "npm" ok denied
run_checker 1000 --list test
[ "$(cat "$scratch/out")" = "libvterm-dev" ] || fail "npm is listed although its command is there"

case_name="an unknown group is a usage error"
given "" ok denied
run_checker 0 bogus
expect_status 2
expect_apt

case_name="the project's own list: every group known and every line complete"
for group in build package test lint windows reprotest fresh; do
  names=$(sh "$checker" --list "$group") || fail "--list $group failed"
  [ -n "$names" ] || fail "group $group is empty"
done
awk '!/^#/ && NF > 0 && (NF < 4 || ($3 != "-" && $3 !~ /^command:/)) { print; bad = 1 } END { exit bad }' \
  "$source_dir/tools/deps/debian-packages" > "$scratch/out" || fail "lines without a group, package, presence and reason"

if [ "$failures" -gt 0 ]; then
  echo "$failures case(s) failed"
  exit 1
fi
echo "every case passed"
