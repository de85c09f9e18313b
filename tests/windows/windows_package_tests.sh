#!/bin/sh
# windows_package_tests.sh MSI ZIP PREFIX WXS: the Windows packages. The MSI installs under wine
# (in the wine prefix PREFIX, whose wineserver runs) the programs, README and LICENSE into Program
# Files\quelfar and the Start-menu shortcut, and lists it among the installed apps with its name,
# version, publisher and size; the installed program runs; removing it leaves no file, folder or
# registry key of it behind. The zip holds the same four files. The programs need only system
# DLLs and only functions that Windows 8.1 has, and quelfar.exe stripped stays within 512 KiB.
#
# Over an older build (made here from the same installer source WXS, as version 0.1.0, with a
# README of its own) it is an upgrade: one entry in the installed apps, this version's, and this
# build's files. Installed again, it is a repair (one entry, a removed file back); the older
# build is then refused. It refuses Windows 7. Per user it installs into the user's own programs
# folder, with nothing in Program Files, and is removed from there as wholly.
#
# Its files are in a folder beside the prefix; wine_run.sh keeps wine's menu builder from making
# desktop entries of the shortcut. The prefix's Windows version is set here and put back at the end.
set -u
msi=$1
zip=$2
prefix=$3
wxs=$4
here=$(cd "$(dirname "$0")" && pwd)
wine_run="sh $here/wine_run.sh $prefix"
work=$(mktemp -d "$(cd "$(dirname "$prefix")" && pwd)/windows-package.XXXXXX") || exit 1
windows_version=
cleanup() {
  [ -n "$windows_version" ] && $wine_run winecfg /v "$windows_version" > /dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT
unset DISPLAY WAYLAND_DISPLAY
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
for tool in wixl msiinfo python3 x86_64-w64-mingw32-g++ x86_64-w64-mingw32-objdump unzip iconv; do
  command -v $tool > /dev/null 2>&1 || { echo "FAIL: $tool is missing (make windows-test installs it)"; exit 1; }
done
[ -f "$wxs" ] || { echo "FAIL: no installer source $wxs"; exit 1; }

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
upgrade_code=$(msi_property UpgradeCode)
[ -n "$product_code" ] && [ -n "$version" ] && [ -n "$upgrade_code" ] ||
  fail "the MSI names no product code, version or upgrade code"
# A product code as the installer's own keys spell it: each group of the GUID reversed, the last
# two by bytes, without braces or dashes.
packed() {
  echo "$1" | tr -d '{}' | awk -F - '{
    out = ""
    for (g = 1; g <= 3; g++) for (i = length($g); i > 0; i--) out = out substr($g, i, 1)
    rest = $4 $5
    for (i = 1; i < length(rest); i += 2) out = out substr(rest, i + 1, 1) substr(rest, i, 1)
    print toupper(out) }'
}
packed_code=$(packed "$product_code")
windows_path() { printf 'Z:%s\n' "$(printf '%s' "$1" | tr / '\\')"; }
# msiexec ARG... with a verbose log in $work/msiexec.log (wine writes it in ASCII); its status.
msiexec_logged() {
  rm -f "$work/msiexec.log"
  $wine_run msiexec "$@" /qn /l*v "$(windows_path "$work/msiexec.log")" > /dev/null 2>&1
}
# msiexec's status for a failed install (1603), as a process's status keeps its low byte.
refused=$((1603 % 256))
# The installed apps' entries of quelfar, of either hive, in a registry export: one line per
# uninstall key, "[KEY] VERSION".
app_entries() {
  awk '/^\[/ { key = $0; next }
       index(key, "\\CurrentVersion\\Uninstall\\") && /^"DisplayName"="quelfar / { named[key] = 1 }
       index(key, "\\CurrentVersion\\Uninstall\\") && /^"DisplayVersion"=/ { versions[key] = substr($0, 18) }
       END { for (key in named) print key, versions[key] }' "$1" | sort
}
# Checks that the registry holds one installed apps' entry, that of PRODUCT_CODE at VERSION.
one_entry() {
  export_registry "$work/registry-now" || { fail "regedit /E did not export the registry"; return; }
  entries=$(app_entries "$work/registry-now")
  case $entries in
    *"\\Uninstall\\$1] \"$2\"") [ "$(echo "$entries" | wc -l)" = 1 ] && return ;;
  esac
  fail "$3: the installed apps list $(echo "$entries" | tr '\n' ' '), not one entry of $2"
}

# The zip: the four files, nothing else.
listed=$(unzip -Z1 "$zip" | sort | tr '\n' ' ')
[ "$listed" = "LICENSE.txt README.md quelfar.com quelfar.exe " ] || fail "the zip holds: $listed"
unzip -q -d "$work/zip" "$zip"
for program in quelfar.exe quelfar.com; do
  dlls=$(x86_64-w64-mingw32-objdump -p "$work/zip/$program" | sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'a-z' 'A-Z' | sort | tr '\n' ' ')
  [ "$dlls" = "GDI32.DLL KERNEL32.DLL MSVCRT.DLL USER32.DLL " ] || fail "$program needs $dlls"
done
# Every function they import from Windows' DLLs (the C library's aside) is one that Windows 8.1's
# headers declare: a later Windows's would keep the program from loading there, which its
# manifest names as the oldest it runs on.
echo '#include <windows.h>' | x86_64-w64-mingw32-g++ -x c++ -E -D_WIN32_WINNT=0x0603 -DWINVER=0x0603 - \
  > "$work/windows-8.1.i" || fail "the Windows 8.1 headers did not preprocess"
for program in quelfar.exe quelfar.com; do
  x86_64-w64-mingw32-objdump -p "$work/zip/$program" | awk '/DLL Name:/ { dll = toupper($3) }
    /^\t[0-9a-f]+\t +[0-9]+ +[A-Za-z_]/ && dll != "MSVCRT.DLL" { print dll, $3 }' > "$work/imports"
  [ -s "$work/imports" ] || fail "no imports read from $program"
  while read -r dll name; do
    grep -qw "$name" "$work/windows-8.1.i" || fail "$program imports $name from $dll, which Windows 8.1 has not"
  done < "$work/imports"
done
size=$(wc -c < "$work/zip/quelfar.exe")
[ "$size" -le 524288 ] || fail "quelfar.exe is $size bytes stripped"

# The package asks for no administrator's rights of its own (word count bit 8), so that a per-user
# install needs none.
word_count=$(msiinfo suminfo "$msi" | sed -n 's/^Source: \([0-9]*\).*/\1/p')
[ $(( ${word_count:-0} & 8 )) = 8 ] || fail "the package's word count is ${word_count:-none}: it asks for elevation"

# An older build of the same installer: version 0.1.0, its product code made as the build makes
# this one's, the same programs and another README.
older_version=0.1.0
older_code=$(python3 -c 'import sys, uuid; print(str(uuid.uuid5(uuid.UUID(sys.argv[1]), sys.argv[2])).upper())' \
  "$upgrade_code" "$older_version")
mkdir -p "$work/older/package"
cp "$work/zip/quelfar.exe" "$work/zip/quelfar.com" "$work/zip/LICENSE.txt" "$work/older/package/"
echo "The README of an older build." > "$work/older/package/README.md"
cp "$wxs" "$work/older/quelfar.wxs"
cp "$(dirname "$wxs")/quelfar.ico" "$work/older/quelfar.ico"
older="$work/older/quelfar-$older_version-x64.msi"
(cd "$work/older" && wixl -a x64 -D Version=$older_version -D ProductCode="$older_code" -o "$older" quelfar.wxs) \
  > "$work/older.log" 2>&1 || fail "the older build's MSI: $(cat "$work/older.log")"

# Windows 7 is refused by its launch condition, before anything is installed. The rest runs on
# Windows 8.1, the oldest the program runs on.
windows_version=$($wine_run winecfg /v 2> /dev/null | tr -d '\r')
[ -n "$windows_version" ] || fail "winecfg /v names no Windows version"
$wine_run winecfg /v win7 > /dev/null 2>&1 || fail "winecfg /v win7 failed"
msiexec_logged /i "$(windows_path "$msi")"
status=$?
[ $status = $refused ] || fail "on Windows 7, msiexec /i: status $status, not the refusal $refused"
grep -q 'LaunchConditions' "$work/msiexec.log" || fail "on Windows 7, the launch conditions were not evaluated"
grep -q 'Action start [^ ]*: InstallFiles' "$work/msiexec.log" && fail "on Windows 7, files were installed"
$wine_run winecfg /v win81 > /dev/null 2>&1 || fail "winecfg /v win81 failed"

list_watched > "$work/files-before"
export_registry "$work/registry-before" || fail "regedit /E did not export the registry"

# The older build installed, and then this one over it: an upgrade.
msiexec_logged /i "$(windows_path "$older")"
status=$?
[ $status = 0 ] || fail "msiexec /i of the older build: status $status"
one_entry "{$older_code}" "$older_version" "the older build installed"
grep -q "older build" "$installed/README.md" 2> /dev/null || fail "the older build's README is not installed"
msiexec_logged /i "$(windows_path "$msi")"
status=$?
[ $status = 0 ] || fail "msiexec /i over the older build: status $status"
one_entry "$product_code" "$version" "upgraded"

# Installed: the files and the shortcut.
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

# Installed again, the same build is a repair of the same product: a file removed comes back, and
# the installed apps still list one entry.
rm -f "$installed/quelfar.com"
msiexec_logged /i "$(windows_path "$msi")"
status=$?
[ $status = 0 ] || fail "msiexec /i again: status $status"
cmp -s "$installed/quelfar.com" "$work/zip/quelfar.com" || fail "installed again, quelfar.com did not come back"
one_entry "$product_code" "$version" "installed again"

# The older build is refused while this one is installed (wine's log, with no UI, carries no
# message text: what it shows is the newer product detected and the install stopped at the
# launch conditions, whose message is the MSI's).
msiexec_logged /i "$(windows_path "$older")"
status=$?
[ $status = $refused ] || fail "msiexec /i of the older build over this one: status $status, not the refusal $refused"
grep -q "WIX_DOWNGRADE_DETECTED = $product_code" "$work/msiexec.log" ||
  fail "the older build did not detect this one: $(grep DOWNGRADE "$work/msiexec.log")"
msi_table LaunchCondition | grep -q "^NOT WIX_DOWNGRADE_DETECTED	A newer version of Double Integral is already installed" ||
  fail "no message for a downgrade: $(msi_table LaunchCondition | tail -n +4)"
one_entry "$product_code" "$version" "after the older build was refused"
cmp -s "$installed/README.md" "$work/zip/README.md" || fail "the refused older build changed the installed README"

# removed_wholly WHAT: checks that nothing of either build is left: no file, no shortcut, no key.
removed_wholly() {
  [ -n "$(find_shortcut)" ] && fail "$1: the shortcut is still there: $(find_shortcut)"
  list_watched > "$work/files-after"
  cmp -s "$work/files-before" "$work/files-after" ||
    fail "$1: files left behind or taken: $(diff "$work/files-before" "$work/files-after" | grep '^[<>]' | tr '\n' ' ')"
  export_registry "$work/registry-removed" || fail "regedit /E did not export the registry"
  # No key or value of it, in either hive: its name, either product code or the installer's packed form.
  grep -n -i -e quelfar -e "$product_code" -e "$packed_code" -e "$older_code" -e "$(packed "$older_code")" \
    "$work/registry-removed" > "$work/left" && fail "$1: registry entries left behind: $(head -5 "$work/left" | tr '\n' ' ')"
}

# Removed: nothing of it left.
msiexec_logged /x "$(windows_path "$msi")"
status=$?
[ $status = 0 ] || fail "msiexec /x: status $status"
[ -e "$installed" ] && fail "Program Files\\quelfar is still there: $(ls "$installed")"
removed_wholly "removed"
grep -q -i -e "$packed_code" "$work/registry-installed" || fail "the installer's keys not found by the product code $packed_code"

# Per user: into the user's own programs folder, registered for the user alone, nothing in Program
# Files. Windows makes the install per user for MSIINSTALLPERUSER=1 with ALLUSERS=2; wine's
# msiexec does not know MSIINSTALLPERUSER and installs per machine there, so the per-user install
# is asked of it as an installer of its kind has it: ALLUSERS cleared.
msiexec_logged /i "$(windows_path "$msi")" ALLUSERS=""
status=$?
[ $status = 0 ] || fail "msiexec /i per user: status $status"
per_user=$(find "$prefix/drive_c/users" -path "*/AppData/Local/Programs/quelfar" -type d 2> /dev/null)
[ -n "$per_user" ] || fail "per user: no AppData\\Local\\Programs\\quelfar"
for file in $files; do
  cmp -s "$per_user/$file" "$work/zip/$file" || fail "per user: $file not installed as the zip has it"
done
[ -e "$installed" ] && fail "per user: Program Files\\quelfar is there: $(ls "$installed")"
case $(find_shortcut) in
  "$prefix/drive_c/users/"*) ;;
  *) fail "per user: the shortcut is not in the user's Start menu: $(find_shortcut)" ;;
esac
one_entry "$product_code" "$version" "per user"
# (regedit's export names the user's hive by the user's SID.)
grep -q -i -x -E "\[HKEY_(CURRENT_USER|USERS\\\\S-[-0-9]*)\\\\Software\\\\Microsoft\\\\Installer\\\\Products\\\\$packed_code\]" \
  "$work/registry-now" ||
  fail "per user: the product is not registered for the user"
grep -q -i -x "\[HKEY_LOCAL_MACHINE\\\\Software\\\\Classes\\\\Installer\\\\Products\\\\$packed_code\]" "$work/registry-now" &&
  fail "per user: the product is registered for the machine"
msiexec_logged /x "$(windows_path "$msi")"
status=$?
[ $status = 0 ] || fail "msiexec /x per user: status $status"
[ -n "$per_user" ] && [ -e "$per_user" ] && fail "per user: $per_user is still there: $(ls "$per_user")"
removed_wholly "removed per user"

[ $failures = 0 ] && echo "windows packages: all passed"
[ $failures = 0 ]
