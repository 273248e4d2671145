#!/bin/sh
# Many small members: `tolex -t` against `tar -xf` on the same files.
#
#   bench/members.sh [BUILD_DIR]
#
# Packs COUNT text files of about 1.2 KB each (slices of the system's C
# headers) into a compressed archive and into a tar file, then times, in one
# hyperfine run, the extraction of each into a fresh directory. With
# BEFORE_TOLEX set to another tolex executable, that one is timed in the same
# run, so the ratios compare like with like. Then counts the system calls of
# each extractor with strace -c and prints them per member.
#
# Needs (installs nothing): hyperfine, strace, tar, awk, cmake and ninja
# (Debian: hyperfine strace tar).
#
# Environment:
#   COUNT          number of members (default 20000)
#   BENCH_RUNS     hyperfine runs per command (default 10)
#   BEFORE_TOLEX   a second tolex to time alongside (optional)
#   BENCH_DIR      working directory (default: a fresh one under /tmp)
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$root/build/default}
count=${COUNT:-20000}
runs=${BENCH_RUNS:-10}

for tool in hyperfine strace tar awk cmake; do
    command -v "$tool" > /dev/null || { echo "bench/members.sh: missing $tool" >&2; exit 1; }
done
cmake --build "$build" --target tolex tolpack > /dev/null
tolex=$build/bin/tolex
tolpack=$build/bin/tolpack

work=${BENCH_DIR:-$(mktemp -d /tmp/tolvane-members-XXXXXX)}
mkdir -p "$work"
cd "$work"

# The corpus: the headers' text, cut into slices of 1,100 to 1,300 bytes.
if [ ! -f arc.tol ]; then
    rm -rf src && mkdir src
    find /usr/include -name '*.h' -type f | sort | xargs cat > corpus.txt
    awk -v count="$count" -v out=src 'BEGIN { RS = "\n"; n = 0; size = 0; want = 1100 }
        {
            if (name == "") { name = sprintf("%s/m%05d.txt", out, n) }
            print > name; size += length($0) + 1
            if (size >= want) {
                close(name); n++; name = ""; size = 0; want = 1100 + (n * 37) % 200
                if (n == count) exit
            }
        }' corpus.txt
    made=$(ls src | wc -l)
    [ "$made" -eq "$count" ] || { echo "bench/members.sh: only $made members from the headers" >&2; exit 1; }
    (cd src && "$tolpack" ../arc.tol $(ls) > /dev/null)
    (cd src && tar -cf ../arc.tar $(ls))
fi
bytes=$(cat src/* | wc -c)
echo "corpus: $count members, $bytes bytes, mean $((bytes / count)) bytes; archive $(wc -c < arc.tol) bytes"

# Each extractor once, checked against the files it should give.
check() {
    rm -rf out && mkdir out && (cd out && sh -c "$1" > /dev/null 2>&1)
    diff -r src out > /dev/null || { echo "bench/members.sh: $2 did not reproduce the files" >&2; exit 1; }
}
check "$tolex -t ../arc.tol" tolex
check "tar -xf ../arc.tar" tar
[ -n "${BEFORE_TOLEX:-}" ] && check "$BEFORE_TOLEX -t ../arc.tol" before

set -- --command-name tar "cd out && tar -xf ../arc.tar" \
       --command-name tolex "cd out && $tolex -t ../arc.tol > /dev/null"
[ -n "${BEFORE_TOLEX:-}" ] && set -- "$@" --command-name before "cd out && $BEFORE_TOLEX -t ../arc.tol > /dev/null"
hyperfine --runs "$runs" --warmup 1 --style none --export-csv times.csv \
    --prepare "rm -rf out && mkdir out" "$@" > hyperfine.log

echo
echo "medians of $runs runs (seconds), ratio to tar -xf in the same run:"
awk -F, 'NR > 1 { name[NR] = $1; med[NR] = $4; usr[NR] = $5; sys[NR] = $6; if ($1 == "tar") tar = $4 }
    END { printf "%-8s %9s %9s %9s %8s\n", "command", "median", "user", "system", "x tar"
          for (i = 2; i in name; i++) printf "%-8s %9.4f %9.4f %9.4f %7.2fx\n", name[i], med[i], usr[i], sys[i], med[i] / tar }' times.csv

# System calls per member, from strace -c (calls of every kind, and openat).
calls() {
    rm -rf out && mkdir out
    (cd out && strace -f -c -o ../strace.txt sh -c "exec $1" > /dev/null 2>&1)
    awk -v count="$count" -v name="$2" '
        $NF == "total" { total = $4 }
        $NF == "openat" || $NF == "open" { open += $4 }
        END { printf "%-8s %7.2f calls per member, %5.2f open/openat\n", name, total / count, open / count }' strace.txt
}
echo
echo "system calls (strace -c):"
calls "tar -xf ../arc.tar" tar
calls "$tolex -t ../arc.tol" tolex
[ -n "${BEFORE_TOLEX:-}" ] && calls "$BEFORE_TOLEX -t ../arc.tol" before
rm -rf out
