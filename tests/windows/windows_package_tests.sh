#!/bin/sh
# windows_package_tests.sh MSI ZIP PREFIX: the Windows packages. The MSI installs under wine (in
# the wine prefix PREFIX, whose wineserver runs) the programs, README and LICENSE into Program
# Files\quelfar and the Start-menu shortcut, and lists it among the installed apps with its name,
# version, publisher and size; the installed program runs; removing it leaves no file, folder or
# registry key of it behind. The zip holds the same four files. The programs need only system
# DLLs, and quelfar.exe stripped stays within 512 KiB. Its files are in a folder beside the
# prefix; wine_run.sh keeps wine's menu builder from making desktop entries of the shortcut.
set -u
msi=$1
zip=$2
prefix=$3
here=$(cd "$(dirname "$0")" && pwd)
wine_run="sh $here/wine_run.sh $prefix"
work=$(mktemp -d "$(cd "$(dirname "$prefix")" && pwd)/windows-package.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT
unset DISPLAY WAYLAND_DISPLAY
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

installed="$prefix/drive_c/Program Files/quelfar"
# The Start menu's shortcut: in the machine's Start menu, or, as wine puts it, the user's.
shortcut_name="Double Integral.lnk"
find_shortcut() { find "$prefix/drive_c/ProgramData" "$prefix/drive_c/users" -path "*Start Menu/Programs/$shortcut_name" 2> /dev/null; }
files="quelfar.exe quelfar.com README.md LICENSE.txt"
# What an installer may leave behind: the files under these folders of the prefix's drive C.
watched_folders="Program Files;ProgramData;users;windows/Installer"
list_watched() {
  (cd "$prefix/drive_c" && echo "$watched_folders" | tr ';' '\n' | while read -r folder; do
    [ -e "$folder" ] && find "$folder" -type f
  done) | sort
}
# The whole registry, HKLM and HKCU, as text: wine's regedit writes UTF-16.
export_registry() {
  $wine_run regedit /E "Z:$(echo "$1.utf16" | tr / '\\')" > /dev/null 2>&1 &&
    iconv -f UTF-16 -t UTF-8 "$1.utf16" | tr -d '\r' > "$1"
}
# The values of one registry key in an export: the lines after [KEY] up to the next key.
# (The key through the environment: awk -v would take its backslashes for escapes.)
key_values() { KEY="[$2]" awk '$0 == ENVIRON["KEY"] { inside = 1; next } /^\[/ { inside = 0 } inside' "$1"; }
# A table of the MSI as msiinfo exports it (tab-separated, lines ended by CR LF).
msi_table() { msiinfo export "$msi" "$1" | tr -d '\r'; }
msi_property() { msi_table Property | awk -F '\t' -v name="$1" '$1 == name { print $2 }'; }
product_code=$(msi_property ProductCode)
version=$(msi_property ProductVersion)
[ -n "$product_code" ] && [ -n "$version" ] || fail "the MSI names no product code or version"
# The product code as the installer's own keys spell it: each group of the GUID reversed, the
# last two by bytes, without braces or dashes.
packed_code=$(echo "$product_code" | tr -d '{}' | awk -F - '{
  out = ""
  for (g = 1; g <= 3; g++) for (i = length($g); i > 0; i--) out = out substr($g, i, 1)
  rest = $4 $5
  for (i = 1; i < length(rest); i += 2) out = out substr(rest, i + 1, 1) substr(rest, i, 1)
  print toupper(out) }')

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
list_watched > "$work/files-before"
export_registry "$work/registry-before" || fail "regedit /E did not export the registry"
$wine_run msiexec /i "Z:$(echo "$msi" | tr / '\\\\')" /qn > "$work/install.log" 2>&1
status=$?
[ $status = 0 ] || fail "msiexec /i: status $status"
for file in $files; do
  cmp -s "$installed/$file" "$work/zip/$file" || fail "$file not installed as the zip has it"
done
[ -n "$(find_shortcut)" ] || fail "no Start-menu shortcut"

# The installed apps' entry (the uninstall key of the product): name, version, publisher and
# size. Windows' installer writes the size (EstimatedSize, in KiB) from its costing, which is
# the File table's sizes: those must be the files' own. Wine writes 0 there.
export_registry "$work/registry-installed" || fail "regedit /E did not export the registry"
key_values "$work/registry-installed" \
  "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$product_code" > "$work/entry"
grep -qx "\"DisplayName\"=\"quelfar $version (Double Integral)\"" "$work/entry" || fail "installed apps' name: $(grep DisplayName "$work/entry")"
grep -qx "\"DisplayVersion\"=\"$version\"" "$work/entry" || fail "installed apps' version: $(grep DisplayVersion "$work/entry")"
grep -qx '"Publisher"="The quelfar developers"' "$work/entry" || fail "installed apps' publisher: $(grep Publisher "$work/entry")"
grep -q '^"EstimatedSize"=dword:' "$work/entry" || fail "installed apps' entry has no size"
costed=0
msi_table File | tail -n +4 | while IFS="$(printf '\t')" read -r _ _ name size _; do
  [ "$size" = "$(wc -c < "$installed/$name")" ] || echo "$name: $size in the File table, $(wc -c < "$installed/$name") installed"
done > "$work/costing"
[ -s "$work/costing" ] && fail "the installer's costing is wrong: $(cat "$work/costing")"
for file in $files; do costed=$((costed + $(wc -c < "$installed/$file"))); done
estimated=$(sed -n 's/^"EstimatedSize"=dword:0*\([0-9a-f]*\)$/\1/p' "$work/entry")
estimated=$((0x${estimated:-0}))
echo "installed apps' size: $((costed / 1024)) KiB by the installer's costing; wine wrote $estimated KiB"
[ "$estimated" = 0 ] || [ "$estimated" -ge $((costed / 1024)) ] || fail "a size of $estimated KiB, under the files' $((costed / 1024)) KiB"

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
list_watched > "$work/files-after"
cmp -s "$work/files-before" "$work/files-after" ||
  fail "files left behind or taken: $(diff "$work/files-before" "$work/files-after" | grep '^[<>]' | tr '\n' ' ')"
export_registry "$work/registry-removed" || fail "regedit /E did not export the registry"
# No key or value of it, in either hive: its name, its product code or the installer's packed form.
grep -n -i -e quelfar -e "$product_code" -e "$packed_code" "$work/registry-removed" > "$work/left" &&
  fail "registry entries left behind: $(head -5 "$work/left" | tr '\n' ' ')"
grep -q -i -e "$packed_code" "$work/registry-installed" || fail "the installer's keys not found by the product code $packed_code"

[ $failures = 0 ] && echo "windows packages: all passed"
[ $failures = 0 ]
