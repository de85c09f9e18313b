#!/bin/sh
# tools/dev/packager_builds.sh [DIR]: builds the program alone as packagers build it, each with
# GCC and with clang, warnings as errors (make packager-builds; CI runs it):
#   release  -DCMAKE_BUILD_TYPE=Release (-O3);
#   debian   Debian's build flags (dpkg-buildflags --export=sh: CXXFLAGS with CPPFLAGS, as
#            debhelper passes them, and LDFLAGS) with the build type None, as debhelper's
#            cmake builds take them.
# Every build is tried; the end names each that failed, and the status is 1 if any did.
# DIR: where the builds go (default build-packagers).
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
dir=${1:-$root/build-packagers}
case $dir in /*) ;; *) dir=$(pwd)/$dir ;; esac
alone="-DQUELFAR_TESTS=OFF -DQUELFAR_TOOLS=OFF -DQUELFAR_BENCHMARKS=OFF -DQUELFAR_WERROR=ON"
failed=""

# build NAME CXX BUILD_TYPE: configures DIR/NAME fresh and builds it; the log is DIR/NAME.log.
build() {
  name=$1 cxx=$2 type=$3
  rm -rf "$dir/$name"
  echo "== $name: $cxx, CMAKE_BUILD_TYPE=$type${CXXFLAGS:+, CXXFLAGS=$CXXFLAGS}${LDFLAGS:+, LDFLAGS=$LDFLAGS}"
  # shellcheck disable=SC2086 # $alone is a list of options
  if cmake -S "$root" -B "$dir/$name" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE="$type" $alone \
      > "$dir/$name.log" 2>&1 && cmake --build "$dir/$name" >> "$dir/$name.log" 2>&1; then
    echo "   built $dir/$name/quelfar"
  else
    grep -E 'error|FAILED' "$dir/$name.log" | head -n 20
    echo "   FAILED (the whole log: $dir/$name.log)"
    failed="$failed $name"
  fi
}

mkdir -p "$dir"
for compiler in gcc clang; do
  case $compiler in gcc) cxx=g++ ;; clang) cxx=clang++ ;; esac
  (unset CXXFLAGS LDFLAGS CPPFLAGS; build "release-$compiler" "$cxx" Release; [ -z "$failed" ]) ||
    failed="$failed release-$compiler"
  (
    unset CXXFLAGS LDFLAGS CPPFLAGS
    eval "$(dpkg-buildflags --export=sh)"
    CXXFLAGS="$CXXFLAGS $CPPFLAGS"
    export CXXFLAGS LDFLAGS
    unset CFLAGS CPPFLAGS FFLAGS FCFLAGS OBJCFLAGS OBJCXXFLAGS
    build "debian-$compiler" "$cxx" None
    [ -z "$failed" ]
  ) || failed="$failed debian-$compiler"
done

if [ -n "$failed" ]; then
  echo "packager builds that failed:$failed"
  exit 1
fi
echo "every packager build built"
