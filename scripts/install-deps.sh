#!/usr/bin/env bash
# Installs the Debian packages that a task needs, and nothing else; does
# nothing when they are all present. As root it runs apt-get itself, as
# another user through sudo; with neither it names the packages to install
# and fails.
#
#   scripts/install-deps.sh [GROUP...]     (no group: build test)
#     build    the programs alone: CMake, Ninja, g++, nlohmann-json and
#              libarchive (tolvane)
#     test     the tests: GoogleTest, the manual-page checkers, the tools
#              the packaging tests run, pkg-config and Python for the
#              library's users' side, jsonschema for tolvane's JSON,
#              shared-mime-info for the MIME type, and the archivers that
#              read back what tolvane convert writes (bsdtar, unzip, zip,
#              7-Zip) and binwalk
#     web      the page in the browser: emscripten (with build's CMake and
#              Ninja), Node.js with npm for its bundle, Chromium for its
#              tests, Python for their driver
#     package  the packages: their dependencies (dpkg-shlibdeps, in
#              dpkg-dev) and their checks (lintian, and abidiff for the
#              library's ABI)
#     ci       everything .ci/run needs: build, test, package, web, clang
#              with its fuzzing runtime, and fresh-root
#     fresh-root  what scripts/fresh-root.sh needs to make a minimal Debian
#              root: debootstrap, with gpgv and Debian's keyring to check
#              what it downloads
#     bench    the benchmarks: hyperfine, ncompress, time, valgrind, Google
#              Benchmark and Python for the module's (--bench: build, test
#              and bench)
set -euo pipefail

declare -A group=(
  [build]="cmake ninja-build g++ nlohmann-json3-dev libarchive-dev"
  [test]="libgtest-dev groff-base mandoc dpkg-dev file pkgconf python3 python3-jsonschema shared-mime-info libarchive-tools unzip zip p7zip-full binwalk"
  [package]="dpkg-dev lintian abigail-tools"
  [clang]="clang libclang-rt-14-dev"
  [bench]="hyperfine ncompress time valgrind libbenchmark-dev python3"
  [web]="emscripten nodejs chromium python3"
  [fresh-root]="debootstrap gpgv debian-archive-keyring"
)
# Debian's npm is packaged apart from Node.js; a Node.js from elsewhere
# brings its own npm, which Debian's would conflict with.
command -v npm >/dev/null || group[web]+=" npm"

groups=("$@")
[[ ${#groups[@]} -eq 0 ]] && groups=(build test)
packages=()
for g in "${groups[@]}"; do
  case $g in
    build | test | package | bench | web) packages+=(${group[build]} ${group[$g]}) ;;
    fresh-root) packages+=(${group[fresh-root]}) ;;
    ci)
      packages+=(${group[build]} ${group[test]} ${group[package]} ${group[web]} ${group[clang]} ${group[fresh-root]})
      ;;
    --bench) packages+=(${group[build]} ${group[test]} ${group[bench]}) ;;
    *)
      echo "usage: $0 [build|test|package|web|ci|fresh-root|bench]..." >&2
      exit 2
      ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  [[ " ${missing[*]} " == *" $p "* ]] && continue
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

if [[ $(id -u) -eq 0 ]]; then
  as_root=()
elif command -v sudo >/dev/null; then
  as_root=(sudo)
else
  {
    echo "These Debian packages are needed and not installed: ${missing[*]}"
    echo "Install them as root, then run this again:"
    echo "  apt-get update && apt-get install --no-install-recommends ${missing[*]}"
  } >&2
  exit 1
fi

echo "Installing: ${missing[*]}"
"${as_root[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
  apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
