#!/usr/bin/env bash
# Builds and runs every test: the default preset (g++, warnings as errors),
# then the same tests under AddressSanitizer and UndefinedBehaviorSanitizer.
# Builds and tests use the processors this process may run on (nproc
# honours taskset and cgroup limits), never a fixed number.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh build test
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}
cmake --workflow --preset default
cmake --workflow --preset sanitize
