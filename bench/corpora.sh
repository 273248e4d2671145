# Sourced by the benchmark scripts: the corpora, built from files every
# Debian machine has and cut to fixed sizes, in the current directory.
# They are kept between runs and made again only when their size is wrong.
#   text        the first 120,000,000 bytes of a tar of /usr/include
#   binary      the largest shared libraries of /usr/lib/x86_64-linux-gnu,
#               concatenated, cut to 85,000,000 bytes
#   repetitive  100,000,000 bytes of one repeated line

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
make_bench_corpora() {
    make_corpus text 120000000 tar --sort=name --mtime=@0 --owner=0 --group=0 --numeric-owner -cf - -C / usr/include
    make_corpus binary 85000000 largest_libraries
    make_corpus repetitive 100000000 repeated_line
}
