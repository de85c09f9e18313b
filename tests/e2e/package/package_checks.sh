#!/bin/bash
# The Debian package judged by Debian's own tools, and installed and removed again.
#
# usage: package_checks.sh CHECK DEB SCRATCH_DIR [ARGS]
#   lintian          lintian finds no error and no warning (tags it reports below that, and
#                    the overridden ones, are shown)
#   desktop-entry    desktop-file-validate, and what the menu needs of the entry
#   metainfo         appstreamcli validate --no-net --strict --pedantic, and the release
#   man-page         mandoc -T lint at style level, and the version on the page
#   contents VERSION the files and the fields of the package
#   same-as-install BUILD_DIR
#                    `cmake --install` under /usr puts the same files as the package, with the
#                    same bytes (the program apart: the package's is stripped)
#   install          installs the package, runs /usr/bin/quelfar with no display and checks its
#                    report's bytes, removes the package and checks nothing is left. As root with
#                    CI=true it uses the machine's own dpkg; otherwise a private dpkg root in
#                    SCRATCH_DIR (under fakeroot when not root), so that no developer's run
#                    changes the machine.
set -u
check=$1
deb=$2
scratch=$3
shift 3

fail() {
  echo "FAILED: $*"
  exit 1
}

[ -f "$deb" ] || fail "no package at $deb"
rm -rf "$scratch" && mkdir -p "$scratch" || exit 1
tree=$scratch/tree
dpkg-deb -x "$deb" "$tree" || fail "dpkg-deb -x $deb"
app_id=io.github.quelfar.quelfar

# The report of a run on a machine without a display that can show the lesson, and the exit
# status after it: the error's number, 5.
expected_report=$'\r\nIllegal function call in module QUELFAR  at address 0001:0001\r\n'
expected_report_status=5

# Runs PROGRAM as a desktop would without a display: its own session (no controlling terminal),
# an environment without DISPLAY, WAYLAND_DISPLAY or TERM, standard input from /dev/null. Its
# standard output goes to $scratch/report; its exit status is left in $status.
run_without_display() {
  setsid -w env -i PATH=/usr/bin:/bin HOME="$scratch" "$1" < /dev/null > "$scratch/report" 2> "$scratch/stderr"
  status=$?
}

check_report() {
  [ "$status" = "$expected_report_status" ] ||
    fail "$1 ended with status $status, not $expected_report_status (stderr: $(cat "$scratch/stderr"))"
  [ "$(cat "$scratch/report"; printf .)" = "$expected_report." ] ||
    fail "$1 wrote $(od -c "$scratch/report" | head -5), not the report of error 5 at 0001:0001"
}

case $check in
  lintian)
    # Every tag down to the pedantic ones is shown; errors and warnings fail.
    lintian --info --display-info --pedantic --show-overrides --fail-on error,warning "$deb" \
      2>&1 | grep -v '^running with root privileges is not recommended!$'
    [ "${PIPESTATUS[0]}" = 0 ] || fail "lintian reports errors or warnings"
    ;;

  desktop-entry)
    entry=$tree/usr/share/applications/$app_id.desktop
    [ -f "$entry" ] || fail "no desktop entry $app_id.desktop"
    desktop-file-validate "$entry" || fail "desktop-file-validate"
    [ -z "$(desktop-file-validate "$entry")" ] || fail "desktop-file-validate has hints"
    for line in "Terminal=false" "Categories=Education;Math;" "Exec=quelfar" "Icon=$app_id"; do
      grep -qx "$line" "$entry" || fail "the entry has no line $line"
    done
    ;;

  metainfo)
    metainfo=$tree/usr/share/metainfo/$app_id.metainfo.xml
    [ -f "$metainfo" ] || fail "no metainfo $app_id.metainfo.xml"
    appstreamcli validate --no-net --strict --pedantic "$metainfo" || fail "appstreamcli validate"
    version=$(dpkg-deb -f "$deb" Version)
    grep -q "<release version=\"$version\" date=\"[0-9-]*\"" "$metainfo" ||
      fail "the metainfo has no release $version with its date"
    grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
      fail "the metainfo does not launch $app_id.desktop"
    ;;

  man-page)
    page=$tree/usr/share/man/man1/quelfar.1.gz
    [ -f "$page" ] || fail "no man page quelfar.1.gz"
    gunzip -c "$page" > "$scratch/quelfar.1" || fail "the man page is not gzip"
    lint=$(mandoc -T lint -W style "$scratch/quelfar.1" 2>&1)
    [ -z "$lint" ] || fail "mandoc -T lint: $lint"
    version=$(dpkg-deb -f "$deb" Version)
    mandoc -T utf8 "$scratch/quelfar.1" | col -b > "$scratch/quelfar.txt"
    for words in "quelfar $version" "EXIT STATUS" "ENVIRONMENT" "FILES" "DISPLAY" "WAYLAND_DISPLAY" \
        "TERM" "Illegal function call in module QUELFAR  at address 0001:0001" \
        "128 plus the signal's number"; do
      grep -qF "$words" "$scratch/quelfar.txt" || fail "the man page does not say: $words"
    done
    ;;

  contents)
    version=$1
    [ "$(basename "$deb")" = "quelfar_${version}_$(dpkg --print-architecture).deb" ] ||
      fail "the package is named $(basename "$deb")"
    [ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "the package's version is not $version"
    dpkg-deb -f "$deb" Depends | grep -q 'libc6 (>=' || fail "Depends lacks libc6, from dpkg-shlibdeps"
    dpkg-deb -f "$deb" Depends | grep -q 'libSDL2\|libsdl2' && fail "SDL2 is among the dependencies"
    [ "$(dpkg-deb -f "$deb" Recommends)" = "libsdl2-2.0-0, libwayland-client0, libxkbcommon0, zlib1g" ] || fail "SDL2's, Wayland's, xkbcommon's and zlib's libraries are not recommended"
    expected_files=$(printf '%s\n' /usr/bin/quelfar \
      "/usr/share/applications/$app_id.desktop" \
      /usr/share/doc/quelfar/changelog.gz /usr/share/doc/quelfar/copyright \
      "/usr/share/icons/hicolor/128x128/apps/$app_id.png" "/usr/share/icons/hicolor/16x16/apps/$app_id.png" \
      "/usr/share/icons/hicolor/256x256/apps/$app_id.png" "/usr/share/icons/hicolor/32x32/apps/$app_id.png" \
      "/usr/share/icons/hicolor/48x48/apps/$app_id.png" "/usr/share/icons/hicolor/64x64/apps/$app_id.png" \
      /usr/share/man/man1/quelfar.1.gz "/usr/share/metainfo/$app_id.metainfo.xml")
    files=$(cd "$tree" && find . -type f | sed 's/^\.//' | LC_ALL=C sort)
    [ "$files" = "$(printf '%s\n' "$expected_files" | LC_ALL=C sort)" ] ||
      fail "the package holds other files than expected: $(diff <(echo "$files") <(printf '%s\n' "$expected_files" | LC_ALL=C sort))"
    for size in 16 32 48 64 128 256; do
      shown=$(file -b "$tree/usr/share/icons/hicolor/${size}x$size/apps/$app_id.png")
      case $shown in "PNG image data, $size x $size,"*) ;; *) fail "the $size px icon is $shown" ;; esac
    done
    file -b "$tree/usr/bin/quelfar" | grep -q 'ELF.*, stripped' || fail "the program is not stripped"
    # The copyright names both licences, in the machine-readable format.
    copyright=$tree/usr/share/doc/quelfar/copyright
    head -1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
      fail "the copyright is not in the machine-readable format"
    grep -qx 'License: Expat' "$copyright" && grep -qx 'License: u-vga16' "$copyright" ||
      fail "the copyright lacks the project's or the font's licence"
    ;;

  same-as-install)
    build_dir=$1
    DESTDIR=$scratch/installed cmake --install "$build_dir" --prefix /usr > "$scratch/install.log" ||
      fail "cmake --install: $(cat "$scratch/install.log")"
    installed=$(cd "$scratch/installed" && find . -type f | LC_ALL=C sort)
    packaged=$(cd "$tree" && find . -type f | LC_ALL=C sort)
    [ "$installed" = "$packaged" ] ||
      fail "cmake --install and the package differ: $(diff <(echo "$installed") <(echo "$packaged"))"
    while read -r file; do
      [ "$file" = ./usr/bin/quelfar ] && continue
      cmp -s "$scratch/installed/$file" "$tree/$file" || fail "$file differs from the package's"
    done <<< "$installed"
    ;;

  install)
    if [ "$(id -u)" = 0 ] && [ "${CI:-}" = true ]; then
      # The machine's own dpkg: what a person installing the package gets.
      if dpkg-query -W -f='${db:Status-Abbrev}' quelfar 2> /dev/null | grep -q '^i'; then
        fail "quelfar is already installed on this machine; this test would remove it"
      fi
      dpkg -i "$deb" || fail "dpkg -i"
      run_without_display /usr/bin/quelfar
      report_status=$status
      cp "$scratch/report" "$scratch/report.kept"
      dpkg -r quelfar || fail "dpkg -r"
      status=$report_status
      cp "$scratch/report.kept" "$scratch/report"
      check_report /usr/bin/quelfar
      dpkg-query -W -f='${db:Status-Abbrev}' quelfar 2> /dev/null | grep -q '^[ir]' &&
        fail "quelfar is still known to dpkg after dpkg -r"
      (cd "$tree" && find . -type f) | sed 's/^\.//' | while read -r file; do
        [ ! -e "$file" ] || fail "$file is left after dpkg -r"
      done || exit 1
    else
      # A private dpkg root: its own database, nothing of the machine's touched.
      root=$scratch/root
      mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/var/log" || exit 1
      touch "$root/var/lib/dpkg/status" "$root/var/lib/dpkg/available"
      as_root=()
      [ "$(id -u)" = 0 ] || as_root=(fakeroot)
      private_dpkg=("${as_root[@]}" dpkg --root="$root" --log="$root/var/log/dpkg.log" --force-not-root
        --force-depends --force-script-chrootless)
      "${private_dpkg[@]}" -i "$deb" > "$scratch/dpkg.log" 2>&1 || fail "dpkg -i: $(cat "$scratch/dpkg.log")"
      [ -x "$root/usr/bin/quelfar" ] || fail "dpkg -i put no usr/bin/quelfar in the private root"
      run_without_display "$root/usr/bin/quelfar"
      check_report "the installed quelfar"
      "${private_dpkg[@]}" -r quelfar >> "$scratch/dpkg.log" 2>&1 || fail "dpkg -r: $(cat "$scratch/dpkg.log")"
      left=$(cd "$root" && find . -mindepth 1 -not -path './var' -not -path './var/lib' -not -path './var/log' \
        -not -path './var/log/dpkg.log' -not -path './var/lib/dpkg' -not -path './var/lib/dpkg/*')
      [ -z "$left" ] || fail "left behind after dpkg -r: $left"
      grep -q '^Package: quelfar$' "$root/var/lib/dpkg/status" && fail "the private dpkg still knows quelfar"
      info_left=$(ls "$root/var/lib/dpkg/info" | grep '^quelfar\.')
      [ -z "$info_left" ] || fail "dpkg keeps records of quelfar: $info_left"
    fi
    ;;

  *)
    echo "usage: package_checks.sh lintian|desktop-entry|metainfo|man-page|contents|same-as-install|install DEB SCRATCH_DIR [ARGS]" >&2
    exit 2
    ;;
esac
echo "$check: passed"
