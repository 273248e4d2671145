#!/usr/bin/env bash
# bench/python.sh: the Python module's Entry.read() of one large compressed
# member against tolex -t extracting it, in the same hyperfine runs. The
# member is the first 36,700,000 bytes of the text corpus (bench/corpora.sh),
# packed by tolpack. Python's figure is taken without the interpreter's
# start-up: the median of a run that only imports the module and opens the
# archive is subtracted from the median of the run that also reads.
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

read_script='import sys, tolvane
with tolvane.open(sys.argv[1]) as archive:
    for entry in archive: entry.read()'
start_script='import sys, tolvane
with tolvane.open(sys.argv[1]) as archive: pass'
hyperfine --runs "$runs" --warmup 2 --export-json python.json \
    --prepare 'rm -f out/python-member' \
    -n tolex "cd out && $tolex -t $archive" \
    -n read "python3 -c '$read_script' $archive" \
    -n start "python3 -c '$start_script' $archive" > /dev/null
python3 - python.json <<'EOF'
import json, sys
median = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
read = median["read"] - median["start"]
print(f"tolex -t: {median['tolex'] * 1000:.1f} ms; Python read(): {read * 1000:.1f} ms "
      f"(start-up {median['start'] * 1000:.1f} ms aside); ratio {read / median['tolex']:.2f}")
EOF
