#!/bin/sh
# tools/dev/reprotest.sh [DIR]: checks with reprotest that the Debian package, the page and the
# Windows program (quelfar.exe, quelfar.com, and what ships of it: the MSI, the zip and the
# stripped programs in both) are the same bytes when built again with everything varied that
# reprotest can vary here; prints diffoscope's report of what differs and fails when anything
# does (make reprotest).
#
# Each artefact is built twice by reprotest from a copy of the tree (the files git knows of, and
# the new ones it does not ignore) under DIR (default build-reprotest), once plainly and once
# with: the environment, the build path, the kernel's name, address space randomisation, the
# number of CPUs, the time (faketime), the file order (disorderfs), the domain and host names,
# the home directory, the locales, the PATH, the time zone and the umask. Left out: user_group,
# which needs another user to build as, and so root's sudo to that user, which reprotest cannot
# arrange when it runs as root. SOURCE_DATE_EPOCH is the last commit's, as a rebuilder sets it.
#
# Environment: REPROTEST_VARIATIONS (default +all,-user_group), REPROTEST_ARTEFACTS (default
# "package page windows").
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
dir=${1:-$root/build-reprotest}
variations=${REPROTEST_VARIATIONS:-+all,-user_group}
artefacts=${REPROTEST_ARTEFACTS:-package page windows}

case $dir in /*) ;; *) dir=$(pwd)/$dir ;; esac
rm -rf "$dir"
mkdir -p "$dir/source"
cd "$root"
git ls-files -z --cached --others --exclude-standard |
  xargs -0 sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh |
  tar --null -T - -cf - | tar -x -C "$dir/source"
epoch=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct)}

status=0
for artefact in $artefacts; do
  case $artefact in
    package)
      build="SOURCE_DATE_EPOCH=$epoch make package BUILD_DIR=build-package CMAKE_FLAGS='-DQUELFAR_TESTS=OFF -DQUELFAR_BENCHMARKS=OFF'"
      pattern='build-package/quelfar_*.deb' ;;
    page)
      build="SOURCE_DATE_EPOCH=$epoch sh web/build_page.sh build-page"
      pattern='build-page/quelfar.html' ;;
    windows)
      build="SOURCE_DATE_EPOCH=$epoch make windows-package BUILD_DIR=build-native WINDOWS_DIR=build-windows"
      shipped='build-windows/windows/package/quelfar.exe build-windows/windows/package/quelfar.com'
      pattern="build-windows/quelfar.exe build-windows/quelfar.com $shipped build-windows/quelfar-*-x64.msi build-windows/quelfar-*-x64.zip" ;;
    *) echo "reprotest: no artefact $artefact (package, page, windows)" >&2; exit 2 ;;
  esac
  echo "== reprotest: $artefact, variations $variations"
  start=$(date +%s)
  if reprotest --verbosity 1 --min-cpus 4 --variations="$variations" --store-dir "$dir/$artefact" \
      -c "$build" "$dir/source" "$pattern" < /dev/null; then
    echo "== reprotest: $artefact reproducible in $(( $(date +%s) - start )) s"
  else
    echo "== reprotest: $artefact NOT reproducible (the report is above; the builds are in $dir/$artefact)"
    status=1
  fi
done
exit $status
