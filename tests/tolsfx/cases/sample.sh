# Sourced by the cases: the sample archive of every kind of member (compressed
# and stored files, compressed and stored display members, a stream with
# clear codes, a stamp before 1970) in src/, and helpers.
root=$PWD
stamp_1993=733741507 stamp_2001=1000000001 stamp_1969=-86401 stamp_2023=1700000000
mkdir -p src bin work
python3 - <<'PY'
seed, noise = 7, bytearray()
for _ in range(30000):
    seed = (seed * 1103515245 + 12345) % 2**32
    noise.append((seed >> 23) & 0xFF)
open("src/delta.dat", "wb").write(noise)
open("src/alpha.txt", "w").write("".join(f"line {i} of the text\n" for i in range(1, 401)))
open("src/beta.bin", "wb").write(bytes(range(256)))
PY
printf 'Compressed notice\nsecond line\n' > src/notice
lzw_stream < src/alpha.txt > src/alpha.lzw
lzw_stream < src/notice > src/notice.lzw
lzw_stream --clear-when-full < src/delta.dat > src/delta.lzw
# sample OUT [OPTION]...: the sample archive, mkarchive's options first.
sample() {
    local out=$1; shift
    mkarchive "$out" "$@" --time=$stamp_1993 L alpha.txt @src/alpha.lzw --time=5 d welcome 'Welcome to the test\n' \
        --time=$stamp_2001 N beta.bin @src/beta.bin --time=6 D notice @src/notice.lzw \
        --time=$stamp_1969 L delta.dat @src/delta.lzw
}
# setup ARCHIVE [BETWEEN]: bin/setup, the stub, BETWEEN and the archive.
setup() {
    { cat "$TOLSFX"; printf "${2-}"; cat "$1"; } > bin/setup
    chmod 755 bin/setup
}
# Prints what the sample left in DIR (default work): its files, whether they
# are the sample's, and their times.
check_sample() {
    local dir=${1-work}
    echo "in $dir: $(ls -A "$dir" | tr '\n' ' ')"
    for f in alpha.txt beta.bin delta.dat; do
        cmp -s "src/$f" "$dir/$f" && echo "$f: the sample's, $(stat -c %.9Y "$dir/$f")"
    done
    echo "in bin: $(ls -A bin | tr '\n' ' ')"
}
# Runs a command with the case's directory shown as $ROOT in its messages.
shown() { "$@" 2> "$root/.err"; local status=$?; sed "s|$root|\$ROOT|g" "$root/.err" >&2; rm "$root/.err"; return $status; }
