#!/usr/bin/env bash
# Builds the web page into build/web/ (or the directory given): the library
# and its glue as WebAssembly with Debian's emscripten, under emcmake over
# the project's own CMake (the library alone), then the page's bundle with
# esbuild and client-zip from npm, as web/package-lock.json pins them. The
# intermediate files go beside it, into DIR-build/.
#   scripts/build-web.sh [DIR]
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${1:-$src/build/web}")
work=$out-build
mkdir -p "$work"
for tool in emcmake emcc node npm; do
  command -v "$tool" >/dev/null || { echo "build-web: $tool is missing (scripts/install-deps.sh web)" >&2; exit 1; }
done
# Debian's emscripten runs its JavaScript tools with acorn from Debian's
# node-acorn, which a Node.js installed from elsewhere does not look for.
[[ -d /usr/share/nodejs ]] && export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

# The library compiled with WebAssembly exceptions: the library turns its
# exceptions into statuses, so they must be caught inside the module.
emcmake cmake -S "$src" -B "$work/wasm" -G Ninja -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
  -DCMAKE_CXX_FLAGS=-fwasm-exceptions -DCMAKE_C_FLAGS=-fwasm-exceptions >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log" >&2; exit 1; }
cmake --build "$work/wasm" --target tolvane_web

# The bundle is made in a folder of its own, where npm installs what the
# lock file names and nothing else.
mkdir -p "$work/bundle"
cp "$src"/web/{package.json,package-lock.json,build.mjs,app.js,worker.js,names.js,codepages.js,index.html,style.css} "$work/bundle/"
(cd "$work/bundle" && npm ci --ignore-scripts --no-audit --no-fund --prefer-offline --loglevel=error)
rm -rf "$out"
node "$work/bundle/build.mjs" "$work/wasm/bin/tolvane_web.js" "$work/wasm/bin/tolvane_web.wasm" "$out"
echo "build-web: the page is in $out"
