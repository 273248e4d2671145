#!/usr/bin/env bash
# bench/run.sh: extraction speed of tolex against ncompress, gzip and the I/O
# floor, for archives of every encoder policy and in text mode; peak memory,
# the lister on a large archive, and instructions per output byte.
#
#   bench/run.sh
#
# Needs (installs nothing): hyperfine, compress (ncompress), gzip, valgrind,
# /usr/bin/time, perl (Debian: hyperfine ncompress time valgrind), cmake and
# ninja.
#
# Environment:
#   TOL_BUILD_DIR  an existing build directory to use; default: configure and
#                  build the "default" preset (build/default)
#   TOLPACK        the packer that writes the archives (default: the build's
#                  bin/tolpack); it must take --clear=never|full|N
#   BASELINE_TOLEX another tolex (say, a build of an earlier commit) timed in
#                  the same hyperfine runs and counted by callgrind beside
#                  this one, for before-and-after figures
#   BENCH_DIR      scratch space for corpora and archives (default
#                  /tmp/tol-bench; about 2.5 GB); corpora are kept between runs
#   BENCH_RUNS     hyperfine runs per command (default 10, at least 10)
#
# Corpora, built from files every Debian machine has, cut to fixed sizes:
#   text        the first 120,000,000 bytes of a tar of /usr/include
#   binary      the largest shared libraries of /usr/lib/x86_64-linux-gnu,
#               concatenated, cut to 85,000,000 bytes
#   repetitive  100,000,000 bytes of one repeated line
# Each is packed as one compressed member three times, once per encoder
# policy: no clear code (the table freezes once full), a clear code whenever
# the table fills, and a clear code every 1,000 codes; and as a .Z with
# `compress -b 12`. Every output is compared with the corpus byte for byte
# (in text mode, with the corpus's line feeds as CR LF) before anything is
# timed. The I/O floor is what staging a member needs at least: the member
# copied to a file, read back, and the output written, all with cat; each
# tolex run is set against the floor of its own archive.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=${BENCH_DIR:-/tmp/tol-bench}
runs=${BENCH_RUNS:-10}
(( runs >= 10 )) || runs=10

missing=()
for tool in hyperfine compress gzip valgrind cmake awk cmp perl; do
    command -v "$tool" > /dev/null || missing+=("$tool")
done
[[ -x /usr/bin/time ]] || missing+=("/usr/bin/time")
if (( ${#missing[@]} > 0 )); then
    echo "bench/run.sh: missing ${missing[*]} (Debian packages: hyperfine ncompress time valgrind)" >&2
    exit 2
fi

if [[ -n ${TOL_BUILD_DIR:-} ]]; then
    build=$TOL_BUILD_DIR
    cmake --build "$build" --target tolex tolist tolpack make_member_archive > /dev/null
else
    build=$root/build/default
    (cd "$root" && cmake --preset default > /dev/null && cmake --build --preset default --target tolex tolist tolpack make_member_archive > /dev/null)
fi
tolex=$build/bin/tolex
tolist=$build/bin/tolist
tolpack=${TOLPACK:-$build/bin/tolpack}
make_members=$build/bin/make_member_archive
baseline=${BASELINE_TOLEX:-}

mkdir -p "$work"
cd "$work"

# --- corpora -----------------------------------------------------------------
source "$root/bench/corpora.sh"
make_bench_corpora
make_corpus sample 10000000 head -c 10000000 text
make_corpus small 2600000 head -c 2600000 text

corpora=(text binary repetitive)
policies=(never full 1000)
# An archive per corpus and policy, named CORPUS-POLICY.tol; its member is
# named after the corpus.
for c in "${corpora[@]}" sample small; do
    for p in "${policies[@]}"; do
        a=$c-$p.tol
        if [[ ! -f $a || $a -ot $c || $a -ot $tolpack ]]; then "$tolpack" --clear="$p" "$a" "$c"; fi
    done
done
for c in "${corpora[@]}"; do
    if [[ ! -f $c.Z || $c.Z -ot $c ]]; then compress -b 12 -c "$c" > "$c.Z"; fi
    if [[ ! -f $c.crlf || $c.crlf -ot $c ]]; then perl -pe 's/\n/\r\n/' "$c" > "$c.crlf"; fi
done
# The large archive for the memory figure: the three corpora compressed, then
# a stored member that brings the archive to 120 MiB.
if [[ ! -f large.tol || large.tol -ot text-full.tol || large.tol -ot $tolpack ]]; then
    compressed=$(( $(stat -c %s text-full.tol) + $(stat -c %s binary-full.tol) + $(stat -c %s repetitive-full.tol) ))
    head -c $(( 120 * 1048576 - compressed )) binary > filler
    "$tolpack" --clear=full large.tol text binary repetitive -s filler
fi
[[ -f members.tol && members.tol -nt $make_members ]] || "$make_members" members.tol 100000

# --- correctness ---------------------------------------------------------------
extractors=("$tolex")
[[ -n $baseline ]] && extractors+=("$baseline")
rm -rf out && mkdir out
for c in "${corpora[@]}"; do
    for x in "${extractors[@]}"; do
        for p in "${policies[@]}"; do
            (cd out && rm -f "$c" && "$x" -t "../$c-$p.tol" > /dev/null)
            cmp "out/$c" "$c"
        done
        (cd out && rm -f "$c" && "$x" -t -u "../$c-full.tol" > /dev/null)
        cmp "out/$c" "$c.crlf"
    done
    compress -dc "$c.Z" | cmp - "$c"
    gzip -dc "$c.Z" | cmp - "$c"
done
rm -f out/*
echo "outputs identical to the corpora (tolex of every policy and -u${baseline:+, the baseline}, compress, gzip)"

# --- throughput ------------------------------------------------------------------
# One hyperfine run per corpus: every tolex variant, the peers and the floor.
printf '\n%-11s %-18s %9s %10s %10s %9s\n' corpus command median MB/s "x ncomp" "x floor"
for c in "${corpora[@]}"; do
    size=$(stat -c %s "$c")
    commands=()
    for p in "${policies[@]}"; do
        commands+=(--command-name "tolex $p" "cd out && $tolex -t ../$c-$p.tol")
    done
    commands+=(--command-name "tolex -u full" "cd out && $tolex -t -u ../$c-full.tol")
    if [[ -n $baseline ]]; then
        for p in "${policies[@]}"; do
            commands+=(--command-name "baseline $p" "cd out && $baseline -t ../$c-$p.tol")
        done
        commands+=(--command-name "baseline -u full" "cd out && $baseline -t -u ../$c-full.tol")
    fi
    commands+=(--command-name "compress -dc" "compress -dc $c.Z > out/$c.compress")
    commands+=(--command-name "gzip -dc" "gzip -dc $c.Z > out/$c.gzip")
    for p in "${policies[@]}"; do
        commands+=(--command-name "I/O floor $p" "cat $c-$p.tol > out/staged && cat out/staged > /dev/null && cat $c > out/floor")
    done
    hyperfine --runs "$runs" --warmup 1 --style none --export-csv "times-$c.csv" \
        --prepare "rm -f out/$c out/staged out/floor" "${commands[@]}" > "hyperfine-$c.log"
    # CSV columns: command,mean,stddev,median,user,system,min,max
    # A tolex run is set against the I/O floor of its own archive.
    awk -F, -v c="$c" -v s="$size" '
        NR > 1 { median[$1] = $4; order[++n] = $1 }
        END {
            for (i = 1; i <= n; ++i) {
                name = order[i]
                m = median[name]
                policy = name
                sub(/.* /, "", policy)
                floor = name ~ /^(tolex|baseline)/ ? sprintf("%8.2fx", m / median["I/O floor " policy]) : "       -"
                printf "%-11s %-18s %8.3fs %10.1f %9.2fx %s\n", c, name, m, s / m / 1e6, median["compress -dc"] / m, floor
            }
        }' "times-$c.csv"
done
rm -f out/*

# --- peak memory -------------------------------------------------------------------
echo
for a in small-full.tol large.tol; do
    rm -rf out && mkdir out
    rss=$(cd out && /usr/bin/time -f '%M' "$tolex" -t "../$a" 2>&1 > /dev/null | tail -n 1)
    printf 'peak memory, %-14s (%6.1f MiB archive): %6.2f MiB\n' "$a" "$(awk -v s="$(stat -c %s "$a")" 'BEGIN { print s / 1048576 }')" \
        "$(awk -v k="$rss" 'BEGIN { print k / 1024 }')"
done
rm -rf out && mkdir out

# --- lister ----------------------------------------------------------------------
echo
hyperfine --runs "$runs" --warmup 1 --style none --export-csv times-tolist.csv \
    --command-name tolist "$tolist members.tol > /dev/null" > hyperfine-tolist.log
awk -F, 'NR > 1 { printf "tolist, 100,000 members: %.1f ms (median)\n", $4 * 1000 }' times-tolist.csv

# --- instructions per output byte ------------------------------------------------
# The whole tolex process under callgrind, on the 10 MB text sample.
echo
count_instructions() {  # label tolex options... archive
    local label=$1 x=$2
    shift 2
    (cd out && rm -f sample && valgrind --tool=callgrind --callgrind-out-file=../callgrind.out "$x" "$@" > /dev/null 2> ../callgrind.log)
    local instructions
    instructions=$(awk '/^(summary|totals):/ { print $2; exit }' callgrind.out)
    awk -v l="$label" -v i="$instructions" -v s="$(stat -c %s sample)" 'BEGIN {
        printf "callgrind, 10 MB text sample, %-22s %11d instructions, %5.2f per output byte\n", l ":", i, i / s }'
}
for x in "${extractors[@]}"; do
    who=tolex
    [[ $x == "$baseline" ]] && who=baseline
    for p in "${policies[@]}"; do
        count_instructions "$who $p" "$x" -t "../sample-$p.tol"
        cmp out/sample sample
    done
    count_instructions "$who -u full" "$x" -t -u ../sample-full.tol
done
rm -rf out

# --- many small members -----------------------------------------------------------
# tolex against tar -xf on the same files, when that script is present.
if [[ -x $root/bench/members.sh ]]; then
    echo
    TOL_BUILD_DIR=$build BENCH_DIR=$work BENCH_RUNS=$runs "$root/bench/members.sh"
fi
