#!/usr/bin/env bash
# bench/library.sh: reading through the library (bench/library_read, which
# writes each member to its file as tolex -t does) against tolex -t, on the
# archives of bench/run.sh: every corpus, every encoder policy, and text
# mode; tolvane_locate over data with no archive in it, and over crafted
# inputs (bench/locate_crafted).
#
#   bench/library.sh
#
# Needs hyperfine, cmake and ninja. Environment as for bench/run.sh:
# TOL_BUILD_DIR, TOLPACK, BENCH_DIR (default /tmp/tol-bench), BENCH_RUNS
# (default 10, at least 10).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=${BENCH_DIR:-/tmp/tol-bench}
runs=${BENCH_RUNS:-10}
(( runs >= 10 )) || runs=10
command -v hyperfine > /dev/null || { echo "bench/library.sh: missing hyperfine" >&2; exit 2; }

if [[ -n ${TOL_BUILD_DIR:-} ]]; then
    build=$TOL_BUILD_DIR
else
    build=$root/build/default
    (cd "$root" && cmake --preset default > /dev/null)
fi
cmake --build "$build" --target tolex tolpack library_read locate_speed > /dev/null
tolex=$build/bin/tolex
tolpack=${TOLPACK:-$build/bin/tolpack}
reader=$build/bin/library_read

mkdir -p "$work"
cd "$work"
source "$root/bench/corpora.sh"
make_bench_corpora
corpora=(text binary repetitive)
policies=(never full 1000)
for c in "${corpora[@]}"; do
    for p in "${policies[@]}"; do
        a=$c-$p.tol
        if [[ ! -f $a || $a -ot $c || $a -ot $tolpack ]]; then "$tolpack" --clear="$p" "$a" "$c"; fi
    done
done

# The same bytes as tolex, before anything is timed.
rm -rf out && mkdir out
for c in "${corpora[@]}"; do
    for p in "${policies[@]}"; do
        (cd out && rm -f "$c" && "$tolex" -t "../$c-$p.tol" > /dev/null && mv "$c" "$c.tolex" &&
            "$reader" "../$c-$p.tol" && cmp "$c" "$c.tolex" && rm -f "$c" "$c.tolex")
    done
    (cd out && rm -f "$c" && "$tolex" -t -u "../$c-full.tol" > /dev/null && mv "$c" "$c.tolex" &&
        "$reader" -u "../$c-full.tol" && cmp "$c" "$c.tolex" && rm -f "$c" "$c.tolex")
done
echo "library_read writes what tolex -t writes, on every corpus and policy and with -u"

# One hyperfine run per corpus: tolex and the library side by side.
printf '\n%-11s %-8s %12s %12s %12s %8s %8s\n' corpus policy "tolex -t" library "library -n" ratio "ratio -n"
for c in "${corpora[@]}"; do
    commands=()
    for p in "${policies[@]}" full-u; do
        u=
        a=$c-$p.tol
        if [[ $p == full-u ]]; then u=-u; a=$c-full.tol; fi
        commands+=(--command-name "tolex $p" "cd out && $tolex -t $u ../$a")
        commands+=(--command-name "library $p" "cd out && $reader $u ../$a")
        commands+=(--command-name "discard $p" "cd out && $reader -n $u ../$a")
    done
    hyperfine --runs "$runs" --warmup 1 --style none --export-csv "library-$c.csv" \
        --prepare "rm -f out/$c" "${commands[@]}" > "hyperfine-library-$c.log"
    # CSV columns: command,mean,stddev,median,user,system,min,max. Ratio:
    # tolex's median over the library's (above 1: the library is faster).
    awk -F, -v c="$c" '
        NR > 1 { split($1, w, " "); median[w[1], w[2]] = $4; if (!(w[2] in seen)) { seen[w[2]] = 1; order[++n] = w[2] } }
        END {
            for (i = 1; i <= n; ++i) {
                p = order[i]
                printf "%-11s %-8s %11.3fs %11.3fs %11.3fs %8.3f %8.3f\n", c, p, median["tolex", p],
                    median["library", p], median["discard", p], median["tolex", p] / median["library", p],
                    median["tolex", p] / median["discard", p]
            }
        }' "library-$c.csv"
done
rm -rf out

# tolvane_locate over a buffer with no archive in it.
echo
"$build/bin/locate_speed" binary

# tolvane_locate and tolvane_locate_io over crafted inputs of 1, 10 and 100 MB,
# going on at each archive's end as tolvane scan does: linear time shows as
# the same rate at every size (built where Google Benchmark is installed).
if cmake --build "$build" --target locate_crafted > /dev/null 2>&1; then
    echo
    "$build/bin/locate_crafted" --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
fi
