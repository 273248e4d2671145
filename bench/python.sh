#!/usr/bin/env bash
# bench/python.sh: the Python module's Entry.read() of one large compressed
# member against tolex -t extracting it, in the same hyperfine runs. The
# member is the first 36,700,000 bytes of the text corpus (bench/corpora.sh),
# packed by tolpack. Python's figure is taken without the interpreter's
# start-up: the median of a run that only imports the module, opens the
# archive and takes its entry is subtracted from the median of the run that
# also reads.
#
#   bench/python.sh
#
# Needs (installs nothing): hyperfine, cmake, ninja, python3.
# Environment: TOL_BUILD_DIR, BENCH_DIR, BENCH_RUNS as for bench/run.sh.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=${BENCH_DIR:-/tmp/tol-bench}
runs=${BENCH_RUNS:-10}
(( runs >= 10 )) || runs=10
for tool in hyperfine cmake python3; do
    command -v "$tool" > /dev/null || { echo "bench/python.sh: missing $tool" >&2; exit 2; }
done

if [[ -n ${TOL_BUILD_DIR:-} ]]; then
    build=$TOL_BUILD_DIR
else
    build=$root/build/default
    (cd "$root" && cmake --preset default > /dev/null)
fi
cmake --build "$build" --target tolex tolpack tolvane_shared > /dev/null
tolex=$build/bin/tolex
library=$(find "$build/libtolvane" -maxdepth 1 -name 'libtolvane.so.1' | head -n 1)
export TOLVANE_LIBRARY=$library PYTHONPATH=$root/python

mkdir -p "$work"
cd "$work"
source "$root/bench/corpora.sh"
make_bench_corpora
make_corpus python-member 36700000 cat text
archive=$work/python-member.tol
[[ -f $archive && $archive -nt python-member ]] || "$build/bin/tolpack" -f "$archive" python-member > /dev/null

# The module reads exactly what tolex writes, before anything is timed.
mkdir -p out
(cd out && rm -f python-member && "$tolex" -t "$archive" > /dev/null && cmp python-member ../python-member)
python3 - "$archive" python-member <<'EOF'
import sys, tolvane
with tolvane.open(sys.argv[1]) as archive, open(sys.argv[2], "rb") as data:
    assert next(archive).read() == data.read(), "read() differs from the member"
EOF

# Each script ends the process at once, as tolex ends, so that what is
# timed is reading, not the interpreter's clean-up; "freed" drops the bytes
# first (a 36.7 MB object given back to the system).
start_script='import os, sys, tolvane
archive = tolvane.open(sys.argv[1]); next(archive); os._exit(0)'
read_script='import os, sys, tolvane
archive = tolvane.open(sys.argv[1]); data = next(archive).read(); os._exit(0)'
unverified_script='import os, sys, tolvane
archive = tolvane.open(sys.argv[1], verify=False); data = next(archive).read(); os._exit(0)'
freed_script='import os, sys, tolvane
archive = tolvane.open(sys.argv[1]); data = next(archive).read(); del data; os._exit(0)'
# Five rounds, every other one in the reverse order, so that a machine
# whose speed drifts weighs on every command alike; medians of all runs.
commands=(-n tolex "cd out && $tolex -t $archive"
          -n start "python3 -c '$start_script' $archive"
          -n read "python3 -c '$read_script' $archive"
          -n unverified "python3 -c '$unverified_script' $archive"
          -n freed "python3 -c '$freed_script' $archive")
reversed=()
for (( i = ${#commands[@]} - 3; i >= 0; i -= 3 )); do reversed+=("${commands[@]:i:3}"); done
per_round=$(( (runs + 4) / 5 ))
for round in 1 2 3 4 5; do
    if (( round % 2 )); then order=("${commands[@]}"); else order=("${reversed[@]}"); fi
    hyperfine --runs "$per_round" --warmup 1 --export-json "python-$round.json" \
        --prepare 'rm -f out/python-member' "${order[@]}" > /dev/null
done
python3 - python-[1-5].json <<'EOF'
import json, statistics, sys
times = {}
for path in sys.argv[1:]:
    for result in json.load(open(path))["results"]:
        times.setdefault(result["command"], []).extend(result["times"])
median = {command: statistics.median(t) for command, t in times.items()}
tolex, start = median["tolex"], median["start"]
print(f"tolex -t: {tolex * 1000:.1f} ms; the interpreter with the module and the archive open: {start * 1000:.1f} ms")
for name, label in (("read", "read() (verified)"), ("unverified", "read(), verify=False"),
                    ("freed", "read(), then the bytes freed")):
    took = median[name] - start
    print(f"{label}: {took * 1000:.1f} ms, {took / tolex:.2f} x tolex")
EOF
