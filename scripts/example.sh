#!/usr/bin/env bash
# Builds the five programs (tolex, tolsfx, tolist, tolpack, tolvane) and the
# library, with nothing but the build group's packages, and runs the
# example: tolex extracting the bundled archive, verbosely, into a fresh
# scratch directory (never into the source tree), then tolvane listing and
# testing it. Installs nothing of its own: it ends by saying where the
# programs are, how to put them on PATH, and how to install them as Debian
# packages.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build
# The web page (tolvane-web) needs emscripten, which the build group leaves out.
cmake --preset release -DTOL_WEB=OFF >/dev/null
cmake --build --preset release
bin=$PWD/build/release/bin
for program in tolex tolsfx tolist tolpack tolvane; do
  [[ -x $bin/$program ]] || { echo "$0: the build made no $bin/$program" >&2; exit 1; }
done
library=$(ls "$PWD"/build/release/libtolvane/libtolvane.so.1 "$PWD"/build/release/libtolvane/libtolvane.a)
archive=$PWD/examples/example.tol
out=$(mktemp -d "${TMPDIR:-/tmp}/tolvane-example.XXXXXX")

echo
"$bin/tolist" "$archive" | tr -d '\r'
echo
(cd "$out" && "$bin/tolex" -v "$archive" </dev/null)
echo
echo "Extracted into $out:"
ls -l "$out"
echo
"$bin/tolvane" list "$archive"
echo
"$bin/tolvane" test "$archive"
cat <<EOF

The programs are in $bin/:
  tolex tolsfx tolist tolpack tolvane
and the library beside them:
$(printf '  %s\n' $library)
To run them by name in this shell (nothing is installed):
  export PATH="$bin:\$PATH"
To install them as Debian packages (tolvane, libtolvane1, libtolvane-dev,
python3-tolvane, and the web page as tolvane-web), as root:
  scripts/install-deps.sh package web && cmake --workflow --preset release
  apt-get install ./build/release/package/*.deb
EOF
