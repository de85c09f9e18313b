#!/bin/sh
# tools/deps/check_deps.sh GROUP...         makes sure the Debian packages of GROUP are installed
# tools/deps/check_deps.sh --list GROUP...  prints those packages, one a line, for .ci/run
#
# The packages and their groups are in tools/deps/debian-packages (build, package, test). A package
# counts as installed when dpkg says so, or, where the list names a command, when that command
# is on the PATH.
#
# When some are missing, it prints which and why. Then, as root or with password-less sudo
# (`sudo -n true`), it runs `apt-get update` once and `apt-get install -y
# --no-install-recommends` with them, and succeeds when that does; otherwise it prints the one
# `apt-get install` line to run and fails. On a machine without dpkg it says what the build
# needs and goes on: the build's own checks then name what is missing.
#
# --list prints every package of the groups, except those named by a command that is present
# (so that .ci/run installs Debian's npm only where no npm is on the PATH).
#
# Exit status: 0 when everything is installed (or has just been); 1 when something is missing;
# 2 for a usage error.
#
# For its tests, the environment can stand in for the machine:
#   QUELFAR_DPKG_QUERY  the dpkg-query command asked about each package (default dpkg-query)
#   QUELFAR_APT_GET     the apt-get command that installs (default apt-get)
#   QUELFAR_SUDO        the sudo command used when not root (default sudo)
#   QUELFAR_UID         the user id to act as (default: the real one, from id -u)
#   QUELFAR_PACKAGES    the package list (default tools/deps/debian-packages beside this script)
set -u

here=$(cd "$(dirname "$0")" && pwd)
packages_file=${QUELFAR_PACKAGES:-$here/debian-packages}
dpkg_query=${QUELFAR_DPKG_QUERY:-dpkg-query}
apt_get=${QUELFAR_APT_GET:-apt-get}
sudo_command=${QUELFAR_SUDO:-sudo}
uid=${QUELFAR_UID:-$(id -u)}

usage() {
  echo "usage: tools/deps/check_deps.sh [--list] GROUP..." >&2
  exit 2
}

list_only=no
if [ "${1:-}" = "--list" ]; then
  list_only=yes
  shift
fi
[ $# -gt 0 ] || usage
[ -r "$packages_file" ] || { echo "quelfar: cannot read $packages_file" >&2; exit 2; }
for group in "$@"; do
  grep -q "^$group[[:space:]]" "$packages_file" || { echo "quelfar: no package group '$group'" >&2; usage; }
done

# The lines of the asked groups, as "package present why...".
wanted() {
  while read -r line_group line_package line_present line_why; do
    case $line_group in '' | '#'*) continue ;; esac
    for group in "$@"; do
      [ "$line_group" = "$group" ] && printf '%s %s %s\n' "$line_package" "$line_present" "$line_why"
    done
  done < "$packages_file"
}

# Whether `package` (told how by `present`) is there.
is_present() {
  case $2 in
    command:*) command -v "${2#command:}" > /dev/null 2>&1 ;;
    *) [ "$("$dpkg_query" -W -f='${db:Status-Abbrev}' "$1" 2> /dev/null)" = "ii " ] ;;
  esac
}

if [ "$list_only" = yes ]; then
  wanted "$@" | while read -r package present why; do
    case $present in command:*) is_present "$package" "$present" && continue ;; esac
    echo "$package"
  done
  exit 0
fi

if ! command -v "$dpkg_query" > /dev/null 2>&1; then
  echo "quelfar: not a Debian system (no dpkg-query): the build needs the equivalents of:" >&2
  wanted "$@" | while read -r package present why; do echo "  $package: $why" >&2; done
  exit 0
fi

missing=$(wanted "$@" | while read -r package present why; do
  is_present "$package" "$present" || printf '%s\t%s\n' "$package" "$why"
done)
[ -n "$missing" ] || exit 0

names=$(printf '%s\n' "$missing" | cut -f1 | tr '\n' ' ' | sed 's/ $//')
echo "quelfar: these Debian packages are missing:" >&2
printf '%s\n' "$missing" | while IFS='	' read -r package why; do echo "  $package: $why" >&2; done

if [ "$uid" = 0 ]; then
  as_root=""
elif "$sudo_command" -n true > /dev/null 2>&1; then
  as_root="$sudo_command -n"
else
  echo "quelfar: install them, then run make again:" >&2
  echo "  sudo apt-get install $names" >&2
  exit 1
fi

echo "quelfar: installing them: apt-get install -y --no-install-recommends $names" >&2
export DEBIAN_FRONTEND=noninteractive
# shellcheck disable=SC2086 # $as_root and $names are lists of words
if ! $as_root "$apt_get" update -qq < /dev/null ||
  ! $as_root "$apt_get" install -y -qq --no-install-recommends $names < /dev/null; then
  echo "quelfar: apt-get could not install them; install them, then run make again:" >&2
  echo "  sudo apt-get install $names" >&2
  exit 1
fi
# What apt-get said it installed must now be there.
still=$(wanted "$@" | while read -r package present why; do
  is_present "$package" "$present" || printf '%s ' "$package"
done)
if [ -n "$still" ]; then
  echo "quelfar: still missing after apt-get install: $still" >&2
  exit 1
fi
exit 0
