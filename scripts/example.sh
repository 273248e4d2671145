#!/usr/bin/env bash
# Builds the programs and runs the main job: tolex extracting the bundled
# example archive, verbosely, into build/example-output.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset default >/dev/null
cmake --build --preset default --target tolex tolist
out=build/example-output
rm -rf "$out" && mkdir -p "$out"
tolex=$PWD/build/default/tolex/tolex
archive=$PWD/examples/example.tol
(cd "$out" && "$tolex" -v "$archive")
echo
echo "Extracted into $out:"
ls -l "$out"
