#!/usr/bin/env bash
# bench/run.sh: extraction speed of tolex against ncompress and gzip, peak
# memory, the lister on a large archive, and instructions per output byte.
#
#   bench/run.sh
#
# Needs (installs nothing): hyperfine, compress (ncompress), gzip, valgrind,
# /usr/bin/time (Debian: hyperfine ncompress time valgrind), cmake and ninja.
#
# Environment:
#   TOL_BUILD_DIR  an existing build directory to use; default: configure and
#                  build the "default" preset (build/default)
#   BENCH_DIR      scratch space for corpora and archives (default
#                  /tmp/tol-bench; about 1.5 GB); corpora are kept between runs
#   BENCH_RUNS     hyperfine runs per command (default 10, at least 10)
#
# Corpora, built from files every Debian machine has, cut to fixed sizes:
#   text        the first 120,000,000 bytes of a tar of /usr/include
#   binary      the largest shared libraries of /usr/lib/x86_64-linux-gnu,
#               concatenated, cut to 85,000,000 bytes
#   repetitive  100,000,000 bytes of one repeated line
# Each is packed as one compressed member with tools/tolpack -k (a clear code
# whenever the table fills, as compress does when the ratio drops) and as a .Z
# with `compress -b 12`. Every decoder's output is compared with the corpus
# byte for byte before anything is timed.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=${BENCH_DIR:-/tmp/tol-bench}
runs=${BENCH_RUNS:-10}
(( runs >= 10 )) || runs=10

missing=()
for tool in hyperfine compress gzip valgrind cmake awk cmp; do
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
tolex=$build/tolex/tolex
tolist=$build/tolist/tolist
tolpack=$build/tools/tolpack
make_members=$build/bench/make_member_archive

mkdir -p "$work"
cd "$work"

# --- corpora -----------------------------------------------------------------
make_corpus() {  # name size command...
    local name=$1 size=$2
    shift 2
    if [[ ! -f $name || $(stat -c %s "$name") != "$size" ]]; then
        "$@" | head -c "$size" > "$name.part" || true
        mv "$name.part" "$name"
        [[ $(stat -c %s "$name") == "$size" ]] || { echo "corpus $name is short" >&2; exit 1; }
    fi
}
largest_libraries() {
    find /usr/lib/x86_64-linux-gnu -maxdepth 1 -type f -name '*.so*' -printf '%s %p\n' \
        | sort -k1,1nr -k2,2 | awk '{ print $2 }' | head -n 40 | xargs cat 2> /dev/null
}
repeated_line() {
    yes 'static inline int tol_repeated_line(void) { return 42; } /* the same line */'
}
make_corpus text 120000000 tar --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner -cf - -C / usr/include
make_corpus binary 85000000 largest_libraries
make_corpus repetitive 100000000 repeated_line
make_corpus sample 10000000 head -c 10000000 text
make_corpus small 2600000 head -c 2600000 text

corpora=(text binary repetitive)
for c in "${corpora[@]}" sample small; do
    if [[ ! -f $c.tol || $c.tol -ot $c || $c.tol -ot $tolpack ]]; then "$tolpack" "$c.tol" -k "$c"; fi
done
for c in "${corpora[@]}"; do
    if [[ ! -f $c.Z || $c.Z -ot $c ]]; then compress -b 12 -c "$c" > "$c.Z"; fi
done
# The large archive for the memory figure: the three corpora compressed, then
# a stored member that brings the archive to 120 MiB.
if [[ ! -f large.tol || large.tol -ot text.tol || large.tol -ot $tolpack ]]; then
    compressed=$(( $(stat -c %s text.tol) + $(stat -c %s binary.tol) + $(stat -c %s repetitive.tol) ))
    head -c $(( 120 * 1048576 - compressed )) binary > filler
    "$tolpack" large.tol -k text binary repetitive -s filler
fi
[[ -f members.tol && members.tol -nt $make_members ]] || "$make_members" members.tol 100000

# --- correctness ---------------------------------------------------------------
rm -rf out && mkdir out
for c in "${corpora[@]}"; do
    (cd out && rm -f "$c" && "$tolex" -t "../$c.tol" > /dev/null)
    cmp "out/$c" "$c"
    compress -dc "$c.Z" | cmp - "$c"
    gzip -dc "$c.Z" | cmp - "$c"
done
echo "outputs identical to the corpora (tolex, compress, gzip)"

# --- throughput ------------------------------------------------------------------
printf '\n%-11s %12s %10s %10s %10s %9s %9s\n' corpus "size" "tolex" "compress" "gzip" "vs ncomp" "vs gzip"
for c in "${corpora[@]}"; do
    size=$(stat -c %s "$c")
    hyperfine --runs "$runs" --warmup 1 --style none --export-csv "times-$c.csv" \
        --command-name tolex --prepare "rm -f out/$c" "cd out && $tolex -t ../$c.tol" \
        --command-name compress "compress -dc $c.Z > out/$c.compress" \
        --command-name gzip "gzip -dc $c.Z > out/$c.gzip" > "hyperfine-$c.log"
    # CSV columns: command,mean,stddev,median,user,system,min,max
    read -r t_tolex t_compress t_gzip < <(awk -F, 'NR > 1 { m[$1] = $4 } END { print m["tolex"], m["compress"], m["gzip"] }' "times-$c.csv")
    awk -v c="$c" -v s="$size" -v a="$t_tolex" -v b="$t_compress" -v g="$t_gzip" 'BEGIN {
        printf "%-11s %9.1f MB %7.1f MB/s %5.1f MB/s %5.1f MB/s %8.2fx %8.2fx\n", c, s / 1e6, s / a / 1e6, s / b / 1e6, s / g / 1e6, b / a, g / a }'
done
rm -f out/*.compress out/*.gzip

# --- peak memory -------------------------------------------------------------------
echo
for a in small.tol large.tol; do
    rm -rf out && mkdir out
    rss=$(cd out && /usr/bin/time -f '%M' "$tolex" -t "../$a" 2>&1 > /dev/null | tail -n 1)
    printf 'peak memory, %-10s (%6.1f MiB archive): %6.2f MiB\n' "$a" "$(awk -v s="$(stat -c %s "$a")" 'BEGIN { print s / 1048576 }')" \
        "$(awk -v k="$rss" 'BEGIN { print k / 1024 }')"
done
rm -rf out && mkdir out

# --- lister ----------------------------------------------------------------------
echo
hyperfine --runs "$runs" --warmup 1 --style none --export-csv times-tolist.csv \
    --command-name tolist "$tolist members.tol > /dev/null" > hyperfine-tolist.log
awk -F, 'NR > 1 { printf "tolist, 100,000 members: %.1f ms (median)\n", $4 * 1000 }' times-tolist.csv

# --- instructions per output byte ------------------------------------------------
(cd out && rm -f sample && valgrind --tool=callgrind --callgrind-out-file=../callgrind.out "$tolex" -t ../sample.tol > /dev/null 2> ../callgrind.log)
cmp out/sample sample
instructions=$(awk '/^(summary|totals):/ { print $2; exit }' callgrind.out)
awk -v i="$instructions" -v s="$(stat -c %s sample)" 'BEGIN {
    printf "callgrind, 10 MB text sample: %d instructions, %.2f per output byte\n", i, i / s }'
rm -rf out
