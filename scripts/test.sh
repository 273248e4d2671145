#!/usr/bin/env bash
# Builds and runs every test: the default preset (g++, warnings as errors),
# then the same tests under AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build test
cmake --workflow --preset default
cmake --workflow --preset sanitize
