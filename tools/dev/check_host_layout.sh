#!/bin/sh
# Checks the shape of host/ (make lint runs it):
#   - every host file sits in a folder, except the chooser (host/choose_host.*, whose declaration
#     any back-end may define);
#   - a back-end folder (host/<back-end>/) includes only its own files, host/common/, host/posix/
#     (not on Windows, whose back-end has no POSIX) and platform/;
#   - host/posix/ includes only itself, host/common/ and platform/;
#   - host/common/ includes only itself and platform/, and no header of a platform library
#     (SDL, termios and the other POSIX headers, emscripten, Win32), so that it builds everywhere.
# Prints each file and line that breaks a rule, and fails when there is one.
set -u
cd "$(dirname "$0")/../.." || exit 2
status=0
fail() { echo "check_host_layout: $*"; status=1; }

for file in $(git ls-files 'host/*.cpp' 'host/*.hpp' 'host/*.h' 'host/*.c' 'host/*.rc'); do
  folder=$(echo "$file" | cut -d/ -f2)
  case "$file" in
    host/choose_host.*) continue ;;
    host/*/*) ;;
    *) fail "$file is in no folder of host/: it belongs to a back-end, common/ or posix/"; continue ;;
  esac
  case "$folder" in
    common) allowed="common" ;;
    posix) allowed="posix common" ;;
    windows) allowed="windows common" ;;
    *) allowed="$folder common posix" ;;
  esac
  grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"host/' "$file" | while IFS= read -r line; do
    included=$(echo "$line" | sed 's/.*"host\/\([^"]*\)".*/\1/')
    included_folder=$(echo "$included" | cut -s -d/ -f1)
    ok=0
    [ "$included" = choose_host.hpp ] && ok=1  # the chooser's one declaration, which the page defines
    for a in $allowed; do [ "$included_folder" = "$a" ] && ok=1; done
    [ $ok = 1 ] || echo "check_host_layout: $file:${line%%:*}: host/$folder/ may not include host/$included"
  done
  if [ "$folder" = common ]; then
    grep -n -E '^[[:space:]]*#[[:space:]]*include[[:space:]]*<(SDL[^>]*|termios\.h|unistd\.h|poll\.h|fcntl\.h|signal\.h|dlfcn\.h|sys/[^>]*|emscripten[^>]*|windows\.h|winuser\.h|wingdi\.h)>' "$file" |
      while IFS= read -r line; do
        echo "check_host_layout: $file:${line%%:*}: host/common/ may not include ${line#*:}"
      done
  fi
done > /tmp/check_host_layout.$$ 2>&1
if [ -s /tmp/check_host_layout.$$ ]; then
  cat /tmp/check_host_layout.$$
  status=1
fi
rm -f /tmp/check_host_layout.$$
[ $status = 0 ] && echo "check_host_layout: host/ keeps its folders apart"
exit $status
