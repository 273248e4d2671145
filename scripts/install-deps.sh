#!/usr/bin/env bash
# Installs the Debian packages that building, testing, benchmarking and
# packaging need; does nothing when they are all present.
#   scripts/install-deps.sh          build and test
#   scripts/install-deps.sh --bench  also the benchmark tools
set -euo pipefail

packages=(cmake ninja-build g++ clang libclang-rt-14-dev googletest libgtest-dev libbenchmark-dev groff-base mandoc dpkg-dev file)
if [[ "${1:-}" == "--bench" ]]; then
  packages+=(hyperfine ncompress time valgrind)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[[ $(id -u) -ne 0 ]] && sudo=(sudo)
"${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
