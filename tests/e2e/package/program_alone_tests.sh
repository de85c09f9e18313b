#!/bin/sh
# The program alone, as `make` and `make run` configure it, needs none of the libraries of the
# tests and the tools: configured with GoogleTest, libpng and Google Benchmark hidden from CMake
# and libvterm from pkg-config, the configuration succeeds, looks for none of them, and still
# builds the window.
#
# usage: program_alone_tests.sh SOURCE_DIR SCRATCH_DIR
set -u
source_dir=$1
scratch=$2
rm -rf "$scratch" && mkdir -p "$scratch/empty-pkgconfig" || exit 1

fail() {
  echo "FAILED: $*"
  exit 1
}

PKG_CONFIG_LIBDIR=$scratch/empty-pkgconfig cmake -S "$source_dir" -B "$scratch/build" -G Ninja \
  -DQUELFAR_TESTS=OFF -DQUELFAR_TOOLS=OFF -DQUELFAR_BENCHMARKS=OFF \
  -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_DISABLE_FIND_PACKAGE_PNG=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON > "$scratch/configure.log" 2>&1 ||
  fail "the program alone does not configure without the test libraries: $(tail -20 "$scratch/configure.log")"
if grep -E '^(GTest|GTEST|PNG|VTERM|benchmark)[A-Za-z_]*:' "$scratch/build/CMakeCache.txt" > "$scratch/looked-for"; then
  fail "the configuration looked for test libraries: $(cat "$scratch/looked-for")"
fi
grep -q 'QUELFAR_HAVE_WINDOW=1' "$scratch/build/build.ninja" || fail "the program alone has no window"
ninja -C "$scratch/build" -t targets all | grep -q '^quelfar:' || fail "no target quelfar"
ninja -C "$scratch/build" -t targets all | grep -q '_tests:' && fail "the program alone builds tests"
# Warnings are errors by default; a packager's -DQUELFAR_WERROR=OFF leaves every -Werror out.
grep -q -- '-Werror ' "$scratch/build/build.ninja" || fail "warnings are not errors by default"
cmake -S "$source_dir" -B "$scratch/no-werror" -G Ninja -DQUELFAR_WERROR=OFF \
  -DQUELFAR_TESTS=OFF -DQUELFAR_TOOLS=OFF -DQUELFAR_BENCHMARKS=OFF > "$scratch/no-werror.log" 2>&1 ||
  fail "the program does not configure with QUELFAR_WERROR=OFF: $(tail -20 "$scratch/no-werror.log")"
grep -q -- '-Werror' "$scratch/no-werror/build.ninja" && fail "QUELFAR_WERROR=OFF still has -Werror"
echo "the program configures alone"
