#!/usr/bin/env bash
# bench/run.sh: extraction speed of tolex against ncompress, gzip and the I/O
# floor, for archives of every encoder policy, in binary and in text mode;
# peak memory, the lister on a large archive, and instructions per output
# byte.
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
#   BENCH_ROUNDS   the runs of a corpus are spread over this many hyperfine
#                  runs (default 5), every other one in the reverse order, so
#                  that a machine whose speed drifts slows every command alike
#
# Corpora, built from files every Debian machine has, cut to fixed sizes:
#   text        the first 120,000,000 bytes of a tar of /usr/include
#   binary      the largest shared libraries of /usr/lib/x86_64-linux-gnu,
#               concatenated, cut to 85,000,000 bytes
#   repetitive  100,000,000 bytes of one repeated line
# Each is packed as one compressed member five times, once per encoder
# policy: by the test writer's encoder with no clear code (the table freezes
# once full), with a clear code whenever the table fills, and with a clear
# code every 1,000 codes; by the compress(1) rule (a clear code when the
# ratio stops improving; bench/make_compressed_archive.cpp); and by tolpack
# with its defaults. And as a .Z with `compress -b 12`. Every output, binary
# and text mode (the corpus's line feeds as CR LF), is compared with the
# corpus byte for byte before anything is timed; text mode (-u) is timed for
# every archive beside binary mode. The I/O floor is what staging a member needs at least: the member
# copied to a file, read back, and the output written, all with cat; each
# tolex run is set against the floor of its own archive.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
work=${BENCH_DIR:-/tmp/tol-bench}
runs=${BENCH_RUNS:-10}
(( runs >= 10 )) || runs=10
rounds=${BENCH_ROUNDS:-5}
(( rounds >= 1 )) || rounds=1
# hyperfine takes at least two runs per command
per_round=$(( (runs + rounds - 1) / rounds ))
(( per_round >= 2 )) || per_round=2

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
    cmake --build "$build" --target tolex tolist tolpack make_member_archive make_compressed_archive > /dev/null
else
    build=$root/build/default
    (cd "$root" && cmake --preset default > /dev/null &&
        cmake --build --preset default --target tolex tolist tolpack make_member_archive make_compressed_archive > /dev/null)
fi
tolex=$build/bin/tolex
tolist=$build/bin/tolist
tolpack=${TOLPACK:-$build/bin/tolpack}
make_members=$build/bin/make_member_archive
make_compressed=$build/bin/make_compressed_archive
baseline=${BASELINE_TOLEX:-}

mkdir -p "$work"
cd "$work"

# --- corpora -----------------------------------------------------------------
source "$root/bench/corpora.sh"
make_bench_corpora
make_corpus sample 10000000 head -c 10000000 text
make_corpus small 2600000 head -c 2600000 text

corpora=(text binary repetitive)
policies=(never full 1000 ratio tolpack)
# An archive per corpus and policy, named CORPUS-POLICY.tol; its member is
# named after the corpus.
for c in "${corpora[@]}" sample small; do
    for p in "${policies[@]}"; do
        a=$c-$p.tol
        if [[ $p == tolpack ]]; then
            if [[ ! -f $a || $a -ot $c || $a -ot $tolpack ]]; then "$tolpack" "$a" "$c" > /dev/null; fi
        elif [[ ! -f $a || $a -ot $c || $a -ot $make_compressed ]]; then
            "$make_compressed" "$a" "$c" "$p"
        fi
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
            (cd out && rm -f "$c" && "$x" -t -u "../$c-$p.tol" > /dev/null)
            cmp "out/$c" "$c.crlf"
        done
    done
    compress -dc "$c.Z" | cmp - "$c"
    gzip -dc "$c.Z" | cmp - "$c"
done
rm -f out/*
echo "outputs identical to the corpora (tolex of every policy, binary and -u${baseline:+, the baseline}, compress, gzip)"

# --- throughput ------------------------------------------------------------------
# Every tolex variant, the peers and the floors of a corpus, timed in the
# same rounds of hyperfine runs; a command's median is over the runs of all
# rounds. A row per archive: binary mode, text mode and their ratio, each
# against ncompress; binary mode against the I/O floor of its archive.
printf '\n%-10s %-8s %-8s %9s %9s %9s %9s %7s %8s %8s %8s\n' corpus policy tolex binary MB/s -u MB/s -u/bin "x ncomp" "-u x nc" "x floor"
for c in "${corpora[@]}"; do
    size=$(stat -c %s "$c")
    commands=()
    for p in "${policies[@]}"; do
        commands+=(--command-name "tolex bin $p" "cd out && $tolex -t ../$c-$p.tol")
        commands+=(--command-name "tolex text $p" "cd out && $tolex -t -u ../$c-$p.tol")
        if [[ -n $baseline ]]; then
            commands+=(--command-name "baseline bin $p" "cd out && $baseline -t ../$c-$p.tol")
            commands+=(--command-name "baseline text $p" "cd out && $baseline -t -u ../$c-$p.tol")
        fi
    done
    commands+=(--command-name "compress -dc" "compress -dc $c.Z > out/$c.compress")
    commands+=(--command-name "gzip -dc" "gzip -dc $c.Z > out/$c.gzip")
    for p in "${policies[@]}"; do
        commands+=(--command-name "floor bin $p" "cat $c-$p.tol > out/staged && cat out/staged > /dev/null && cat $c > out/floor")
    done
    # the commands in the reverse order: name-command pairs from the end
    reversed=()
    for (( i = ${#commands[@]} - 3; i >= 0; i -= 3 )); do reversed+=("${commands[@]:i:3}"); done
    rm -f times-"$c"-*.json
    for (( r = 1; r <= rounds; ++r )); do
        if (( r % 2 == 1 )); then order=("${commands[@]}"); else order=("${reversed[@]}"); fi
        hyperfine --runs "$per_round" --warmup 1 --style none --export-json "times-$c-$r.json" \
            --prepare "rm -f out/$c out/staged out/floor" "${order[@]}" > "hyperfine-$c-$r.log"
    done
    # command,median over every run of every round
    perl -MJSON::PP -e '
        my %times;
        for my $file (@ARGV) {
            local $/;
            open(my $in, "<", $file) or die "$file: $!";
            push @{$times{$_->{command}}}, @{$_->{times}} for @{decode_json(<$in>)->{results}};
        }
        for my $name (sort keys %times) {
            my @t = sort { $a <=> $b } @{$times{$name}};
            my $n = @t;
            printf "%s,%.6f\n", $name, $n % 2 ? $t[$n / 2] : ($t[$n / 2 - 1] + $t[$n / 2]) / 2;
        }' times-"$c"-*.json > "times-$c.csv"
    awk -F, -v c="$c" -v s="$size" -v policies="${policies[*]}" -v who="tolex${baseline:+ baseline}" '
        { median[$1] = $2 }
        END {
            nc = median["compress -dc"]
            np = split(policies, p, " ")
            nw = split(who, w, " ")
            for (i = 1; i <= np; ++i) {
                for (j = 1; j <= nw; ++j) {
                    bin = median[w[j] " bin " p[i]]
                    text = median[w[j] " text " p[i]]
                    printf "%-10s %-8s %-8s %8.3fs %9.1f %8.3fs %9.1f %6.3fx %7.2fx %7.2fx %7.2fx\n", c, p[i], w[j],
                        bin, s / bin / 1e6, text, s / text / 1e6, text / bin, nc / bin, nc / text,
                        bin / median["floor bin " p[i]]
                }
            }
            printf "%-10s compress -dc %.3fs (%.1f MB/s), gzip -dc %.3fs (%.1f MB/s)\n", c, nc, s / nc / 1e6,
                median["gzip -dc"], s / median["gzip -dc"] / 1e6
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
        count_instructions "$who -u $p" "$x" -t -u "../sample-$p.tol"
    done
done
rm -rf out

# --- many small members -----------------------------------------------------------
# tolex against tar -xf on the same files, when that script is present.
if [[ -x $root/bench/members.sh ]]; then
    echo
    TOL_BUILD_DIR=$build BENCH_DIR=$work BENCH_RUNS=$runs "$root/bench/members.sh"
fi
