#!/usr/bin/env bash
# Builds the programs (nothing but CMake, Ninja and g++ needed) and runs the
# main job: tolex extracting the bundled example archive, verbosely, into a
# fresh scratch directory, never into the source tree.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build
cmake --preset release >/dev/null
cmake --build --preset release --target tolex tolist
tolex=$PWD/build/release/bin/tolex
tolist=$PWD/build/release/bin/tolist
archive=$PWD/examples/example.tol
out=$(mktemp -d "${TMPDIR:-/tmp}/tolvane-example.XXXXXX")

echo
"$tolist" "$archive" | tr -d '\r'
echo
(cd "$out" && "$tolex" -v "$archive" </dev/null)
echo
echo "Extracted into $out:"
ls -l "$out"
