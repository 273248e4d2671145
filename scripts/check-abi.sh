#!/usr/bin/env bash
# Compares the ABI of a built libtolvane.so.1 with the baseline checked in,
# as abidiff (Debian's abigail-tools) reads it from the library's debug
# information: the exported functions and every type they reach, which are
# the public header's alone, the reader being opaque. Any change that can
# break a program built against the baseline fails (a function removed, a
# signature, a structure's layout or an enumerator's value changed); new
# functions and new enumerators pass. --update writes the library's ABI as
# the new baseline instead, for a release that means to change it.
#
#   scripts/check-abi.sh [--update] LIBRARY [BASELINE]
#
# BASELINE defaults to packaging/abi/libtolvane.so.1.abi. Exit codes: 0 no
# incompatible change, 1 an incompatible change, 2 abidiff could not compare.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
update=0
if [[ ${1:-} == --update ]]; then
  update=1
  shift
fi
if [[ $# -lt 1 || $# -gt 2 ]]; then
  echo "usage: $0 [--update] LIBRARY [BASELINE]" >&2
  exit 2
fi
library=$1
baseline=${2:-$root/packaging/abi/libtolvane.so.1.abi}

if ((update)); then
  abidw --header-file "$root/libtolvane/tolvane.h" --drop-private-types --no-corpus-path --no-show-locs \
    --out-file "$baseline" "$library"
  # the sources' place on this machine means nothing to the comparison
  sed -i "s|$root/||g" "$baseline"
  exit 0
fi

status=0
abidiff --no-added-syms "$baseline" "$library" || status=$?
# abidiff's exit status is a set of bits: 1 an error, 2 a usage error,
# 4 an ABI change, 8 an incompatible one; additions are left out of both
if ((status & 3)); then
  echo "abidiff could not compare $library with $baseline (status $status)" >&2
  exit 2
fi
if ((status & 12)); then
  echo "$library: incompatible ABI change against $baseline" >&2
  exit 1
fi
exit 0
