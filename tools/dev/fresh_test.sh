#!/bin/sh
# tools/dev/fresh_test.sh DIR: the README's set-up on a machine that has never seen the project.
# `make fresh-test` runs it (and CI): in DIR/root it makes a new minimal Debian root (mmdebstrap,
# variant minbase, from this machine's own Debian package sources, with `make` and `git`, which
# a person who cloned the project has), clones the checkout's current commit into it, and runs
# `make` and then `make test` there as root, with no standard input, CI=true and a plain
# environment, as a new user would. A package the project forgot to list then fails here.
#
# It also checks two things that only a new machine shows plainly:
# - the home folder (/root in the new root) is as mmdebstrap left it: the suite wrote nothing
#   into it;
# - no process is left running in the root after `make test` (none of the tests' servers,
#   browsers or wine, nor anything the program started, outlives the run).
#
# The root is made afresh each time and removed at the end (with KEEP_ROOT=1, kept for a look);
# its mounts (/proc, /sys, /dev with /dev/pts and /dev/shm) are private to it and undone first.
# Needs root (for chroot and the mounts) and mmdebstrap.
set -eu

[ $# -eq 1 ] || { echo "usage: tools/dev/fresh_test.sh DIR" >&2; exit 2; }
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(git -C "$here" rev-parse --show-toplevel)
mkdir -p "$1"
work=$(cd "$1" && pwd)
root=$work/root
log=$work/fresh-test.log

fail() {
  echo "fresh-test: $*" >&2
  exit 1
}

[ "$(id -u)" = 0 ] || fail "it runs as root: the new Debian root is entered with chroot and its /proc, /sys and /dev are mounts (sudo make fresh-test)"
command -v mmdebstrap > /dev/null || fail "mmdebstrap is missing, which makes the new Debian root: apt-get install mmdebstrap"
commit=$(git -C "$source_dir" rev-parse HEAD)
if [ -n "$(git -C "$source_dir" status --porcelain --untracked-files=no)" ]; then
  echo "fresh-test: the working tree has changes that are not committed; the new root gets commit $commit without them" >&2
fi

# The processes whose root folder is the new root.
processes_in_root() {
  for entry in /proc/[0-9]*; do
    [ "$(readlink "$entry/root" 2> /dev/null)" = "$root" ] && echo "${entry#/proc/}"
  done
  return 0
}

# The mount points at or under the new root, deepest first.
mounts_in_root() {
  awk -v root="$root" '$5 == root || index($5, root "/") == 1 { print $5 }' /proc/self/mountinfo | sort -r
}

undo_root() {
  for pid in $(processes_in_root); do kill -KILL "$pid" 2> /dev/null || true; done
  for mount_point in $(mounts_in_root); do umount -l "$mount_point" 2> /dev/null || true; done
  if [ -n "$(mounts_in_root)" ]; then
    echo "fresh-test: still mounted under $root, left as it is:" >&2
    mounts_in_root >&2
    return 1
  fi
  # Never across into another file system, whatever is left.
  [ -d "$root" ] && rm -rf --one-file-system "$root"
  return 0
}
at_exit() {
  status=$?
  if [ "${KEEP_ROOT:-0}" = 1 ]; then
    for mount_point in $(mounts_in_root); do umount -l "$mount_point" 2> /dev/null || true; done
    echo "fresh-test: the root is kept in $root" >&2
  else
    undo_root || status=1
  fi
  exit $status
}
undo_root || fail "an earlier root in $root could not be removed"
trap at_exit EXIT
trap 'exit 130' INT TERM HUP

# This machine's Debian sources for its own release (another vendor's, such as a cloud tool's
# or Node.js's, stay out), and what it tells apt about reaching them (proxies, retries, the
# validity of an archive snapshot).
. /etc/os-release
codename=${VERSION_CODENAME:?the release has no code name in /etc/os-release}
sources=$work/sources.list
: > "$sources"
for file in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
  [ -f "$file" ] || continue
  awk -v codename="$codename" '$1 == "deb" { for (i = 2; i <= NF; i++) if ($i ~ "^" codename "(-[a-z]+)?$") { print; next } }' "$file" >> "$sources"
done
deb822=$work/sources.sources
: > "$deb822"
for file in /etc/apt/sources.list.d/*.sources; do
  [ -f "$file" ] || continue
  awk -v RS= -v codename="$codename" '$0 ~ ("(^|\n)Suites:[^\n]*[ \t]" codename "([ \t\n-]|$)") { print; print "" }' "$file" >> "$deb822"
done
mirrors=""
[ -s "$sources" ] && mirrors="$sources"
[ -s "$deb822" ] && mirrors="$mirrors $deb822"
[ -n "$mirrors" ] || fail "this machine's apt sources name no Debian $codename archive"
apt_options=$work/apt.conf
apt-config dump | grep -E '^Acquire::((https?|ftp)::Proxy|Check-Valid-Until|Retries) ' > "$apt_options" || true

started=$(date +%s)
echo "fresh-test: a minimal Debian $codename in $root (log: $log)"
# shellcheck disable=SC2086  # the mirrors are two file names at most, without spaces
mmdebstrap --variant=minbase --include=make,git,ca-certificates --aptopt="$apt_options" \
  "$codename" "$root" $mirrors > "$log" 2>&1 || { tail -n 40 "$log" >&2; fail "mmdebstrap could not make the root"; }
made=$(date +%s)

git clone --quiet --no-hardlinks "$source_dir" "$root/src/quelfar"
git -C "$root/src/quelfar" -c advice.detachedHead=false checkout --quiet "$commit"

# The certificate authorities that this machine trusts (a proxy's, on some networks), and the npm
# registry it uses, so that the root reaches npm's registry as this machine does.
if [ -f /etc/ssl/certs/ca-certificates.crt ]; then
  mkdir -p "$root/usr/local/share/ca-certificates"
  cp /etc/ssl/certs/ca-certificates.crt "$root/usr/local/share/ca-certificates/this-machine.crt"
  chroot "$root" update-ca-certificates > /dev/null 2>&1 || fail "the root's certificate store could not be updated"
fi
npm_registry=https://registry.npmjs.org/
if command -v npm > /dev/null; then
  npm_registry=$(npm config get registry 2> /dev/null || echo "$npm_registry")
fi

# What is in the home folder, but for what the system's own tmpfiles.d lists under it
# (systemd, once a package brings it in, provisions /root/.ssh).
home_listing() {
  find "$root/root" -printf '%P %y %m %s\n' | sort | awk -v system_paths="$(
    cat "$root"/usr/lib/tmpfiles.d/*.conf "$root"/etc/tmpfiles.d/*.conf 2> /dev/null |
      awk '$2 ~ "^/root/" { print substr($2, 7) }' | tr '\n' ' ')" '
    BEGIN { n = split(system_paths, list, " "); for (i = 1; i <= n; i++) skip[list[i]] = 1 }
    !($1 in skip)'
}
home_before=$work/home-before
home_listing > "$home_before"

mount -t proc proc "$root/proc"
mount --rbind /sys "$root/sys"
mount --make-rslave "$root/sys"
mount --rbind /dev "$root/dev"
mount --make-rslave "$root/dev"

echo "fresh-test: make, then make test, in $root/src/quelfar as root (commit $commit)"
status=0
chroot "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
  HOME=/root LANG=C.UTF-8 CI=true NODE_EXTRA_CA_CERTS=/etc/ssl/certs/ca-certificates.crt \
  npm_config_registry="$npm_registry" \
  sh -c 'cd /src/quelfar && make && make test' < /dev/null || status=$?
ended=$(date +%s)
echo "fresh-test: the root took $((made - started)) s, make and make test $((ended - made)) s"
problems=0
if [ "$status" != 0 ]; then
  echo "fresh-test: make or make test failed in the new root (status $status)" >&2
  problems=1
fi
# A process may still be on its way out as make test ends (the last test's servers): it has 10 s.
waited=0
left=$(processes_in_root)
while [ -n "$left" ] && [ $waited -lt 100 ]; do
  sleep 0.1
  waited=$((waited + 1))
  left=$(processes_in_root)
done
if [ -n "$left" ]; then
  echo "fresh-test: processes left running in the root after make test:" >&2
  for pid in $left; do
    echo "  $pid $(tr '\0' ' ' < "/proc/$pid/cmdline" 2> /dev/null)" >&2
    echo "    started $(ps -o lstart= -p "$pid" 2> /dev/null), in $(readlink "/proc/$pid/cwd" 2> /dev/null)," \
      "$(tr '\0' '\n' < "/proc/$pid/environ" 2> /dev/null | grep -E '^(WINEPREFIX|DISPLAY)=' | tr '\n' ' ')" >&2
  done
  problems=1
fi
home_after=$work/home-after
home_listing > "$home_after"
if ! diff -u "$home_before" "$home_after" > "$work/home.diff"; then
  echo "fresh-test: make and make test wrote into the home folder (/root):" >&2
  cat "$work/home.diff" >&2
  problems=1
fi
[ "$problems" = 0 ] || exit 1
echo "fresh-test: passed; nothing was left running and the home folder is as it was"
