#!/bin/sh
# The same source gives the same bytes. The package (`make package`), the program in it (with its
# debug information, as built), the page (web/build_page.sh), the Windows program (quelfar.exe
# and quelfar.com, as built) and what ships of it (`make windows-package`: the MSI, the zip and
# the stripped programs in both) are built twice and compared byte for byte. The second
# build changes what would leak into them if anything read it:
#   - the source tree's path: a copy of the tree elsewhere, at another depth;
#   - the build tree's path;
#   - the time (a later build), the time zone, the locale, the user's name and home;
#   - the umask: 002 instead of 022;
#   - SOURCE_DATE_EPOCH: unset in the first build (the last commit's is taken), set to that
#     commit's date in the second (the copy is no checkout).
# A difference fails, with diffoscope's report (or cmp's) of the first artefact that differs.
#
# usage: reproducible_tests.sh SOURCE_DIR SCRATCH_DIR
set -u
source_dir=$1
scratch=$2
rm -rf "$scratch" && mkdir -p "$scratch" || exit 1

fail() {
  echo "FAILED: $*"
  exit 1
}

# The tree as a rebuilder gets it: the files git knows of, and the new ones it does not ignore.
copy=$scratch/elsewhere/at/another/depth/quelfar-source
mkdir -p "$copy" || exit 1
if git -C "$source_dir" rev-parse --is-inside-work-tree > /dev/null 2>&1; then
  epoch=$(git -C "$source_dir" log -1 --format=%ct) || fail "git log"
  (cd "$source_dir" && git ls-files -z --cached --others --exclude-standard |
    xargs -0 sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh |
    tar --null -T - -cf -) | tar -x -C "$copy" || fail "copying the tree"
else
  epoch=${SOURCE_DATE_EPOCH:-}
  (cd "$source_dir" && tar --exclude='./build*' --exclude=./node_modules -cf - .) | tar -x -C "$copy" ||
    fail "copying the tree"
fi

# build NAME SOURCE BUILD_DIR PAGE_DIR WINDOWS_DIR UMASK: `make package`, the page and `make
# windows-package`, from SOURCE.
build() {
  name=$1 tree=$2 build_dir=$3 page_dir=$4 windows_dir=$5 mask=$6
  (
    umask "$mask"
    cd "$tree" || exit 1
    make package BUILD_DIR="$build_dir" CMAKE_FLAGS="-DQUELFAR_TESTS=OFF -DQUELFAR_BENCHMARKS=OFF" > "$scratch/$name-package.log" 2>&1 ||
      { echo "make package failed:"; tail -30 "$scratch/$name-package.log"; exit 1; }
    sh web/build_page.sh "$page_dir" > "$scratch/$name-page.log" 2>&1 ||
      { echo "the page failed:"; tail -30 "$scratch/$name-page.log"; exit 1; }
    make windows-package BUILD_DIR="$build_dir" WINDOWS_DIR="$windows_dir" > "$scratch/$name-windows.log" 2>&1 ||
      { echo "make windows-package failed:"; tail -30 "$scratch/$name-windows.log"; exit 1; }
  ) || fail "the $name build"
}

# The first: here, as a developer builds, with SOURCE_DATE_EPOCH unset.
(
  unset SOURCE_DATE_EPOCH
  export TZ=UTC LC_ALL=C.UTF-8 HOME="$scratch/home-first" USER=first LOGNAME=first
  mkdir -p "$HOME"
  build first "$source_dir" "$scratch/first/build" "$scratch/first/page" "$scratch/first/windows" 022
) || exit 1
# The second: elsewhere, later, by someone else in another time zone and locale.
sleep 1
(
  if [ -n "$epoch" ]; then export SOURCE_DATE_EPOCH="$epoch"; else unset SOURCE_DATE_EPOCH; fi
  export TZ=Pacific/Chatham LC_ALL=POSIX HOME="$scratch/home-second" USER=second LOGNAME=second
  mkdir -p "$HOME"
  build second "$copy" "$scratch/second/a/longer/build/path" "$scratch/second/page-elsewhere" \
    "$scratch/second/windows/elsewhere" 002
) || exit 1

first_deb=$(ls "$scratch"/first/build/quelfar_*.deb 2> /dev/null | head -n 1)
second_deb=$(ls "$scratch"/second/a/longer/build/path/quelfar_*.deb 2> /dev/null | head -n 1)
[ -n "$first_deb" ] && [ -n "$second_deb" ] || fail "a build made no package"

# same WHAT FIRST SECOND: fails with the difference unless the two files are byte for byte equal.
same() {
  cmp -s "$2" "$3" && return 0
  echo "$1 differs between the two builds:"
  if command -v diffoscope > /dev/null 2>&1; then
    diffoscope --text - "$2" "$3" | head -n 200
  else
    cmp "$2" "$3"
  fi
  fail "$1 is not reproducible"
}
same "the package" "$first_deb" "$second_deb"
same "the program (with its debug information)" "$scratch/first/build/quelfar" \
  "$scratch/second/a/longer/build/path/quelfar"
same "the page" "$scratch/first/page/quelfar.html" "$scratch/second/page-elsewhere/quelfar.html"
for program in quelfar.exe quelfar.com; do
  same "the Windows $program" "$scratch/first/windows/$program" "$scratch/second/windows/elsewhere/$program"
  same "the Windows $program stripped, as shipped" "$scratch/first/windows/windows/package/$program" \
    "$scratch/second/windows/elsewhere/windows/package/$program"
done
for kind in msi zip; do
  first_package=$(ls "$scratch"/first/windows/quelfar-*-x64.$kind 2> /dev/null | head -n 1)
  [ -n "$first_package" ] || fail "the first build made no $kind"
  same "the Windows $kind" "$first_package" "$scratch/second/windows/elsewhere/$(basename "$first_package")"
done
echo "the package, the program, the page, the Windows programs, the MSI and the zip are the same bytes from both builds"
