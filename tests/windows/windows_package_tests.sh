#!/bin/sh
# windows_package_tests.sh MSI ZIP PREFIX: the Windows packages. The MSI installs under wine (in
# the wine prefix PREFIX, whose wineserver runs) the programs, README and LICENSE into Program
# Files\quelfar and the Start-menu shortcut; the installed program runs; removing it leaves none
# of that behind. The zip holds the same four files. The programs need only system DLLs, and
# quelfar.exe stripped stays within 512 KiB.
set -u
msi=$1
zip=$2
prefix=$3
here=$(cd "$(dirname "$0")" && pwd)
wine_run="sh $here/wine_run.sh $prefix"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset DISPLAY WAYLAND_DISPLAY
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

installed="$prefix/drive_c/Program Files/quelfar"
# The Start menu's shortcut: in the machine's Start menu, or, as wine puts it, the user's.
shortcut_name="Double Integral.lnk"
find_shortcut() { find "$prefix/drive_c/ProgramData" "$prefix/drive_c/users" -path "*Start Menu/Programs/$shortcut_name" 2> /dev/null; }
files="quelfar.exe quelfar.com README.md LICENSE.txt"

# The zip: the four files, nothing else.
listed=$(unzip -Z1 "$zip" | sort | tr '\n' ' ')
[ "$listed" = "LICENSE.txt README.md quelfar.com quelfar.exe " ] || fail "the zip holds: $listed"
unzip -q -d "$work/zip" "$zip"
for program in quelfar.exe quelfar.com; do
  dlls=$(x86_64-w64-mingw32-objdump -p "$work/zip/$program" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'a-z' 'A-Z' | sort | tr '\n' ' ')
  [ "$dlls" = "GDI32.DLL KERNEL32.DLL MSVCRT.DLL USER32.DLL " ] || fail "$program needs $dlls"
done
size=$(wc -c < "$work/zip/quelfar.exe")
[ "$size" -le 524288 ] || fail "quelfar.exe is $size bytes stripped"

# Installed: the files and the shortcut.
$wine_run msiexec /i "Z:$(echo "$msi" | tr / '\\\\')" /qn > "$work/install.log" 2>&1
status=$?
[ $status = 0 ] || fail "msiexec /i: status $status"
for file in $files; do
  cmp -s "$installed/$file" "$work/zip/$file" || fail "$file not installed as the zip has it"
done
[ -n "$(find_shortcut)" ] || fail "no Start-menu shortcut"

# The installed program runs: with no display and no console here, it reports on its standard
# output that the screen mode cannot be had (error 5, "Illegal function call"), and the first
# byte of its redirected input answers the report's key prompt, as on Linux; its exit status is
# the error's number.
printf 'x' | $wine_run 'C:\Program Files\quelfar\quelfar.com' > "$work/output" 2> /dev/null
status=$?
[ $status = 5 ] || fail "the installed program ended with status $status, not 5"
grep -q "Illegal function call" "$work/output" || fail "the installed program reported: $(cat "$work/output")"

# Removed: nothing of it left.
$wine_run msiexec /x "Z:$(echo "$msi" | tr / '\\\\')" /qn > "$work/remove.log" 2>&1
status=$?
[ $status = 0 ] || fail "msiexec /x: status $status"
[ -e "$installed" ] && fail "Program Files\\quelfar is still there: $(ls "$installed")"
[ -n "$(find_shortcut)" ] && fail "the shortcut is still there: $(find_shortcut)"

[ $failures = 0 ] && echo "windows packages: all passed"
[ $failures = 0 ]
