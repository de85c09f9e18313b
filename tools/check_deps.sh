#!/bin/sh
# Says which Debian packages to install when a tool or library that the build needs is missing.
missing=""
need_cmd() { command -v "$1" >/dev/null 2>&1 || missing="$missing $2"; }
need_file() { for f in "$@"; do [ -e "$f" ] && return 0; done; return 1; }

need_cmd cmake cmake
need_cmd ninja ninja-build
need_cmd c++ g++
need_file /usr/include/gtest/gtest.h /usr/local/include/gtest/gtest.h || missing="$missing libgtest-dev"
need_file /usr/include/png.h || missing="$missing libpng-dev"

if [ -n "$missing" ]; then
  echo "quelfar: missing build dependencies. On Debian, install them with:" >&2
  echo "  sudo apt-get install$missing" >&2
  exit 1
fi

optional=""
need_file /usr/include/benchmark/benchmark.h /usr/local/include/benchmark/benchmark.h || optional="$optional libbenchmark-dev"
need_file /usr/include/SDL2/SDL.h /usr/local/include/SDL2/SDL.h || optional="$optional libsdl2-dev"
if [ -n "$optional" ]; then
  echo "quelfar: building without some parts (benchmarks, the window). For all of them:" >&2
  echo "  sudo apt-get install$optional" >&2
fi
exit 0
