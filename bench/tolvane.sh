#!/usr/bin/env bash
# bench/tolvane.sh: tolvane extract and tolvane test against tolex -t, on every
# corpus and encoder policy, and on an archive of many small members; tolvane
# scan's throughput on files with no archive in them.
#
#   bench/tolvane.sh
#
# Needs (installs nothing): hyperfine, cmake, ninja, awk, cmp.
# Environment: TOL_BUILD_DIR, BENCH_DIR, BENCH_RUNS as for bench/run.sh.
#
# Figures are medians of BENCH_RUNS hyperfine runs, the programs under test
# side by side in the same run; a ratio is tolex's median over tolvane's
# (above 1: tolvane is faster).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=${BENCH_DIR:-/tmp/tol-bench}
runs=${BENCH_RUNS:-10}
(( runs >= 10 )) || runs=10

for tool in hyperfine cmake awk cmp; do
    command -v "$tool" > /dev/null || { echo "bench/tolvane.sh: missing $tool" >&2; exit 2; }
done

if [[ -n ${TOL_BUILD_DIR:-} ]]; then
    build=$TOL_BUILD_DIR
    cmake --build "$build" --target tolex tolvane tolpack make_member_archive > /dev/null
else
    build=$root/build/default
    (cd "$root" && cmake --preset default > /dev/null && cmake --build --preset default --target tolex tolvane tolpack make_member_archive > /dev/null)
fi
# The programs are in bin/ of the build directory.
bin=$build/bin
tolex=$bin/tolex
tolvane=$bin/tolvane
tolpack=$bin/tolpack
make_members=$bin/make_member_archive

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
[[ -f members.tol && members.tol -nt $make_members ]] || "$make_members" members.tol 100000

# --- correctness -------------------------------------------------------------
rm -rf out && mkdir out
for c in "${corpora[@]}"; do
    for p in "${policies[@]}"; do
        rm -f "out/$c"
        "$tolvane" extract -C out "$c-$p.tol"
        cmp "out/$c" "$c"
        "$tolvane" test "$c-$p.tol" > /dev/null
    done
done
rm -rf out && mkdir out
echo "tolvane extract writes the corpora byte for byte; tolvane test passes them"

# --- extract and test against tolex -t ------------------------------------------
# extract restores each file's time (one more system call per file than
# tolex -t makes); extract --no-times leaves it, as tolex -t does. For each:
# the median wall time, and two ratios, tolex's over tolvane's: of the median
# wall times, and of the mean processor times (user and system), which a
# machine busy with other work disturbs less.
printf '\n%-11s %-7s %9s | %9s %7s %7s | %9s %7s %7s | %9s %7s %7s\n' corpus policy "tolex -t" \
    extract wall cpu "--no-times" wall cpu test wall cpu
bench_one() {  # label archive
    local label=$1 archive=$2
    hyperfine --runs "$runs" --warmup 1 --style none --export-csv "times-tolvane-$label.csv" \
        --prepare "rm -rf out && mkdir out" \
        --command-name tolex "cd out && $tolex -t ../$archive > /dev/null" \
        --command-name extract "$tolvane extract -C out $archive > /dev/null" \
        --command-name notimes "$tolvane extract --no-times -C out $archive > /dev/null" \
        --command-name test "$tolvane test $archive > /dev/null" > "hyperfine-tolvane-$label.log"
    # CSV columns: command,mean,stddev,median,user,system,min,max
    awk -F, -v l="$label" 'NR > 1 { m[$1] = $4; cpu[$1] = $5 + $6 }
        END {
            split(l, part, "-")
            printf "%-11s %-7s %8.3fs", part[1], part[2], m["tolex"]
            n = split("extract notimes test", who, " ")
            for (i = 1; i <= n; ++i)
                printf " | %8.3fs %6.3fx %6.3fx", m[who[i]], m["tolex"] / m[who[i]], cpu["tolex"] / cpu[who[i]]
            printf "\n"
        }' "times-tolvane-$label.csv"
}
for c in "${corpora[@]}"; do
    for p in "${policies[@]}"; do
        bench_one "$c-$p" "$c-$p.tol"
    done
done
bench_one "members-100000" members.tol

# --- scan ---------------------------------------------------------------------------
# Files with no archive in them: the three corpora, one after another.
if [[ ! -f noarchive.img || noarchive.img -ot text ]]; then cat text binary repetitive > noarchive.img; fi
size=$(stat -c %s noarchive.img)
[[ -z $("$tolvane" scan noarchive.img) ]] || { echo "an archive found in noarchive.img" >&2; exit 1; }
hyperfine --runs "$runs" --warmup 1 --style none --export-csv times-tolvane-scan.csv \
    --command-name scan "$tolvane scan noarchive.img" \
    --command-name "cat" "cat noarchive.img > /dev/null" > hyperfine-tolvane-scan.log
awk -F, -v s="$size" 'NR > 1 { m[$1] = $4 }
    END { printf "\nscan, %d bytes with no archive: %.3fs, %.2f GB/s (cat > /dev/null: %.2f GB/s)\n", s, m["scan"], s / m["scan"] / 1e9, s / m["cat"] / 1e9 }' \
    times-tolvane-scan.csv
rm -rf out
