#!/usr/bin/env bash
# Builds the fuzz preset (clang, libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every fuzz target for the given number
# of seconds, as many at once as there are processors to run them (seven
# targets on two processors: four rounds). Any crash, sanitizer report,
# failed check, input that takes more than 5 seconds, or memory blow-up fails
# the script; its input is kept under build/fuzz/findings/.
#
#   fuzz/run-fuzzers.sh SECONDS [TARGET...]
#
# Environment:
#   TOL_FUZZ_WORKERS  processes per target (libFuzzer -fork), default 1
#   TOL_FUZZ_MERGE    1: merge what the run found into fuzz/corpus/<target>,
#                     keeping only inputs that add coverage (-merge=1)
#   TOL_FUZZ_PLANT_LINKS  0: tolex_extract plants no links in its scratch
#                     directory before a run
set -euo pipefail

if [[ $# -lt 1 || ! $1 =~ ^[0-9]+$ ]]; then
    echo "usage: $0 SECONDS [TARGET...]" >&2
    exit 2
fi
seconds=$1
shift
targets=("$@")
if [[ ${#targets[@]} -eq 0 ]]; then
    targets=(tolist_walk expand_stream tolex_extract expand_differential expand_differential_size library_read
        pack_round_trip)
fi
workers=${TOL_FUZZ_WORKERS:-1}

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$root/build/fuzz
cd "$root"
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target "${targets[@]/#/fuzz_}"

findings=$build/findings
logs=$build/fuzz-logs
mkdir -p "$findings" "$logs"
# What the runs find is kept here from one run to the next; the saved corpus
# in the source tree is only read, unless TOL_FUZZ_MERGE is set.
work=$build/run-corpus

# At most as many fuzzers at once as the processors this process may use
# (nproc honours taskset and cgroup limits), each with its own processor:
# two cores run the targets two at a time, so a slow input is never an
# artefact of an overloaded machine.
slots=$(( $(nproc) / workers ))
[[ $slots -lt 1 ]] && slots=1

declare -A pids
start() {
    local t=$1 fork=()
    mkdir -p "$work/$t"
    rm -f "$findings/$t-"*
    [[ $workers -gt 1 ]] && fork=(-fork="$workers" -ignore_crashes=0)
    # New inputs go to the scratch corpus first; the saved one is only read.
    "$build/bin/fuzz_$t" "${fork[@]}" -max_total_time="$seconds" -timeout=5 -rss_limit_mb=2560 \
        -print_final_stats=1 -artifact_prefix="$findings/$t-" "$work/$t" "$root/fuzz/corpus/$t" \
        >"$logs/$t.log" 2>&1 &
    pids[$t]=$!
}

status=0
finish() {
    local t=$1 result last runs coverage merged
    if wait "${pids[$t]}"; then
        result=ok
    else
        result="FINDING (see $logs/$t.log and $findings/$t-*)"
        status=1
    fi
    # The last status line: "#RUNS ... cov: N ft: N corp: N...".
    last=$( (grep -E '^#[0-9]+' "$logs/$t.log" || true) | tail -n 1)
    runs=$(sed -E 's/^#([0-9]+).*/\1/' <<<"$last")
    coverage=$(grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+(/[0-9]+[a-zA-Z]*)?' <<<"$last" || true)
    echo "fuzz_$t: $result; executions: ${runs:-0}; ${coverage:-no coverage line}"
    if [[ $result == ok && ${TOL_FUZZ_MERGE:-0} == 1 ]]; then
        merged=$(mktemp -d "${TMPDIR:-/tmp}/tol-fuzz-merge-XXXXXX")
        "$build/bin/fuzz_$t" -merge=1 -timeout=5 "$merged" "$root/fuzz/corpus/$t" "$work/$t" >>"$logs/$t.log" 2>&1
        # Named inputs (the writer's seeds, regression-*) stay whatever the
        # merge thinks of them; only the fuzzer's hash-named finds are pruned.
        find "$root/fuzz/corpus/$t" -type f -regextype posix-extended ! -regex '.*/[0-9a-f]{40}' -exec cp {} "$merged"/ \;
        rm -rf "$root/fuzz/corpus/$t"
        mv "$merged" "$root/fuzz/corpus/$t"
        chmod 755 "$root/fuzz/corpus/$t"
        echo "fuzz_$t: corpus merged, $(find "$root/fuzz/corpus/$t" -type f | wc -l) inputs"
    fi
}

running=()
for t in "${targets[@]}"; do
    if [[ ${#running[@]} -ge $slots ]]; then
        finish "${running[0]}"
        running=("${running[@]:1}")
    fi
    start "$t"
    running+=("$t")
done
for t in "${running[@]}"; do finish "$t"; done
exit $status
