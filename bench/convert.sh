#!/usr/bin/env bash
# bench/convert.sh: tolvane convert against its peers, in the same hyperfine
# runs, on every corpus and encoder policy and on an archive of many small
# members:
#   --to=tar into a file       against tolvane extract of the same archive
#   --to=tar --stdout > FILE   (members spooled: their size comes first)
#   tolvane test               (one more decode: what decoding twice would add)
#   --to=zip                   against zip -r on the extracted tree, both at
#                              their default level (one policy per corpus:
#                              the policy changes decoding, not deflate)
#
#   bench/convert.sh
#
# Needs (installs nothing): hyperfine, cmake, zip, unzip, awk, cmp.
# Environment: TOL_BUILD_DIR, BENCH_DIR, BENCH_RUNS as for bench/run.sh.
#
# A ratio is convert's median wall time over its peer's (below 1: convert is
# faster); the table ends with the weakest of each comparison first.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=${BENCH_DIR:-/tmp/tol-bench}
runs=${BENCH_RUNS:-10}
(( runs >= 10 )) || runs=10

for tool in hyperfine cmake zip unzip awk cmp; do
    command -v "$tool" > /dev/null || { echo "bench/convert.sh: missing $tool" >&2; exit 2; }
done

if [[ -n ${TOL_BUILD_DIR:-} ]]; then
    build=$TOL_BUILD_DIR
    cmake --build "$build" --target tolvane tolpack make_member_archive > /dev/null
else
    build=$root/build/default
    (cd "$root" && cmake --preset default > /dev/null && cmake --build --preset default --target tolvane tolpack make_member_archive > /dev/null)
fi
bin=$build/bin
tolvane=$bin/tolvane
tolpack=$bin/tolpack
make_members=$bin/make_member_archive

mkdir -p "$work"
cd "$work"
source "$root/bench/corpora.sh"
make_bench_corpora

corpora=(text binary repetitive)
policies=(never full 1000)
archives=()
for c in "${corpora[@]}"; do
    for p in "${policies[@]}"; do
        a=$c-$p.tol
        if [[ ! -f $a || $a -ot $c || $a -ot $tolpack ]]; then "$tolpack" --clear="$p" "$a" "$c"; fi
        archives+=("$c-$p")
    done
done
[[ -f members.tol && members.tol -nt $make_members ]] || "$make_members" members.tol 100000
archives+=(members)

# --- correctness ------------------------------------------------------------------
for c in "${corpora[@]}"; do
    "$tolvane" convert --force --to=tar -o c.tar "$c-full.tol"
    tar -xOf c.tar "$c" | cmp - "$c"
    "$tolvane" convert --force -o c.zip "$c-full.tol"
    unzip -p c.zip "$c" | cmp - "$c"
done
rm -f c.tar c.zip
echo "tolvane convert writes the corpora byte for byte into tar and zip"

results=convert-results.txt
: > "$results"

# --- tar against extract ----------------------------------------------------------
printf '\n%-16s %9s | %9s %7s | %9s %7s | %9s\n' archive extract "tar" ratio "--stdout" ratio "test"
for a in "${archives[@]}"; do
    hyperfine -N --runs "$runs" --warmup 1 --style none --export-csv "times-convert-tar-$a.csv" \
        --prepare "rm -rf out o.tar o2.tar" \
        --command-name extract "$tolvane extract -C out $a.tol" \
        --command-name tar "$tolvane convert --to=tar -o o.tar $a.tol" \
        --command-name stdout "bash -c '$tolvane convert --stdout --to=tar $a.tol > o2.tar'" \
        --command-name test "$tolvane test $a.tol" > "hyperfine-convert-tar-$a.log"
    # CSV columns: command,mean,stddev,median,user,system,min,max
    awk -F, -v a="$a" -v out="$results" 'NR > 1 { m[$1] = $4 }
        END {
            printf "%-16s %8.3fs | %8.3fs %6.3fx | %8.3fs %6.3fx | %8.3fs\n", a, m["extract"], m["tar"],
                m["tar"] / m["extract"], m["stdout"], m["stdout"] / m["extract"], m["test"]
            printf "%.3f convert --to=tar, %s: %.3fs against extract %.3fs\n", m["tar"] / m["extract"], a, m["tar"], m["extract"] >> out
            printf "%.3f convert --to=tar --stdout, %s: %.3fs against extract %.3fs\n", m["stdout"] / m["extract"], a, m["stdout"], m["extract"] >> out
        }' "times-convert-tar-$a.csv"
done
rm -rf out o.tar o2.tar

# --- zip against zip -r -------------------------------------------------------------
printf '\n%-16s %9s | %9s %7s\n' archive "zip -r" convert ratio
for a in text-full binary-full repetitive-full members; do
    rm -rf "tree-$a" && mkdir "tree-$a" && "$tolvane" extract -C "tree-$a" "$a.tol"
    hyperfine -N --runs "$runs" --warmup 1 --style none --export-csv "times-convert-zip-$a.csv" \
        --prepare "rm -f o.zip z.zip" \
        --command-name zip "bash -c 'cd tree-$a && zip -q -r ../z.zip .'" \
        --command-name convert "$tolvane convert -o o.zip $a.tol" > "hyperfine-convert-zip-$a.log"
    awk -F, -v a="$a" -v out="$results" 'NR > 1 { m[$1] = $4 }
        END {
            printf "%-16s %8.3fs | %8.3fs %6.3fx\n", a, m["zip"], m["convert"], m["convert"] / m["zip"]
            printf "%.3f convert --to=zip, %s: %.3fs against zip -r %.3fs\n", m["convert"] / m["zip"], a, m["convert"], m["zip"] >> out
        }' "times-convert-zip-$a.csv"
    rm -rf "tree-$a"
done
rm -f o.zip z.zip

echo
echo "weakest first (convert's median over its peer's):"
for what in "--to=tar," "--to=tar --stdout," "--to=zip,"; do
    grep -F -- "convert $what" "$results" | sort -rn | head -n 1
done
