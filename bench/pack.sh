#!/usr/bin/env bash
# bench/pack.sh: tolpack's ratio and packing speed against `compress -b 12`.
#
#   bench/pack.sh
#
# Needs (installs nothing): hyperfine, compress (ncompress), cmake and ninja
# (Debian: hyperfine ncompress).
#
# Environment:
#   TOL_BUILD_DIR  an existing build directory to use; default: configure and
#                  build the "default" preset (build/default)
#   BENCH_DIR      scratch space for corpora and archives (default
#                  /tmp/tol-bench, shared with bench/run.sh); corpora are kept
#   BENCH_RUNS     hyperfine runs per command (default 10, at least 3)
#   TOLPACK_CLEAR  the --clear policy to measure (default auto)
#
# The corpora are those of bench/run.sh. Each is packed as one member by
# tolpack and as a .Z by `compress -b 12`; the archive is unpacked by tolex
# and compared with the corpus byte for byte before anything is timed. The
# script fails when an archive is larger than the .Z file of the same data.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=${BENCH_DIR:-/tmp/tol-bench}
runs=${BENCH_RUNS:-10}
(( runs >= 3 )) || runs=3
clear=${TOLPACK_CLEAR:-auto}

missing=()
for tool in hyperfine compress cmake awk cmp; do
    command -v "$tool" > /dev/null || missing+=("$tool")
done
if (( ${#missing[@]} > 0 )); then
    echo "bench/pack.sh: missing ${missing[*]} (Debian packages: hyperfine ncompress)" >&2
    exit 2
fi

if [[ -n ${TOL_BUILD_DIR:-} ]]; then
    build=$TOL_BUILD_DIR
    cmake --build "$build" --target tolex tolpack > /dev/null
else
    build=$root/build/default
    (cd "$root" && cmake --preset default > /dev/null && cmake --build --preset default --target tolex tolpack > /dev/null)
fi
tolex=$build/bin/tolex
tolpack=$build/bin/tolpack

mkdir -p "$work"
cd "$work"

# --- corpora (as bench/run.sh makes them) -------------------------------------
source "$root/bench/corpora.sh"
make_bench_corpora
corpora=(text binary repetitive)

# --- ratio and correctness ---------------------------------------------------------
mkdir -p pack-out
larger=0
declare -A packed_size z_size
for c in "${corpora[@]}"; do
    "$tolpack" --clear="$clear" "pack-$c.tol" "$c"
    compress -b 12 -c "$c" > "pack-$c.Z"
    (cd pack-out && rm -f "$c" && "$tolex" -t "../pack-$c.tol" > /dev/null)
    cmp "pack-out/$c" "$c"
    rm -f "pack-out/$c"
    packed_size[$c]=$(stat -c %s "pack-$c.tol")
    z_size[$c]=$(stat -c %s "pack-$c.Z")
    (( packed_size[$c] <= z_size[$c] )) || larger=1
done
echo "archives unpack to the corpora (tolex)"

# --- speed ---------------------------------------------------------------------------
printf '\n%-11s %9s %12s %12s %7s %10s %10s %8s\n' corpus size tolpack "compress" "size" tolpack compress speed
printf '%-11s %9s %12s %12s %7s %10s %10s %8s\n' "" "" bytes bytes ratio MB/s MB/s ratio
for c in "${corpora[@]}"; do
    size=$(stat -c %s "$c")
    hyperfine --runs "$runs" --warmup 1 --style none --export-csv "pack-times-$c.csv" \
        --command-name tolpack "$tolpack --clear=$clear pack-$c.tol $c" \
        --command-name compress "compress -b 12 -c $c > pack-$c.Z" > "pack-hyperfine-$c.log" 2>&1
    # CSV columns: command,mean,stddev,median,user,system,min,max
    read -r t_pack t_compress < <(awk -F, 'NR > 1 { m[$1] = $4 } END { print m["tolpack"], m["compress"] }' "pack-times-$c.csv")
    awk -v c="$c" -v s="$size" -v p="${packed_size[$c]}" -v z="${z_size[$c]}" -v a="$t_pack" -v b="$t_compress" 'BEGIN {
        printf "%-11s %6.1f MB %12d %12d %7.3f %10.1f %10.1f %7.2fx\n", c, s / 1e6, p, z, p / z, s / a / 1e6, s / b / 1e6, b / a }'
done
echo "(size ratio: tolpack archive / .Z file, lower is better; speed ratio: compress time / tolpack time, medians of $runs runs)"
rm -rf pack-out
if (( larger )); then
    echo "bench/pack.sh: an archive is larger than compress -b 12 output" >&2
    exit 1
fi
