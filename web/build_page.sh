#!/bin/sh
# web/build_page.sh [DIR]: builds the lesson's page, DIR/quelfar.html (DIR: build-web under the
# repository), with Debian's emscripten: configures DIR the first time, then builds what changed.
# Fails naming the package when emscripten is missing. The page's icon comes from a native build
# of the icon tool (DIR/native: cmake, g++ and libpng-dev, as `make package` needs). Used by
# `make web` and by the browser tests' set-up.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
dir=${1:-$root/build-web}

if ! command -v emcmake > /dev/null 2>&1 || ! command -v em++ > /dev/null 2>&1; then
  echo "quelfar: emscripten is missing, which builds the web page: apt-get install emscripten" >&2
  exit 1
fi
# Emscripten runs its JavaScript tools with the node on the PATH; a Node.js that is not Debian's
# finds Debian's modules (acorn, among them) only when shown where they are.
NODE_PATH=${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs
export NODE_PATH

if [ ! -f "$dir/build.ninja" ]; then
  emcmake cmake -S "$root/web" -B "$dir" -G Ninja
fi
cmake --build "$dir"
