# Sourced by the cases: the files they pack, dated 1993-03-02 09:05:07 UTC,
# and the archives the tests' writer builds of them, to compare tolpack's
# with. The writer's scratch files go into .w/.
stamp=731063107
mkdir -p .w
# put NAME TEXT [TIME]: a file with its modification time.
put() { printf '%s' "$2" > "$1" && touch -d "@${3-$stamp}" "$1"; }
a='hello hello hello hello
' b='compress me, compress me, compress me
' c='shown on the screen, on the screen, on the screen
' s='xyz
'
# member CODE-IF-COMPRESSED CODE-IF-STORED NAME FILE [LZW_STREAM OPTION]...:
# adds a member to `members`, compressed where that makes it smaller, as
# tolpack packs it.
members=()
member() {
    local compressed=$1 stored=$2 name=$3 file=$4 codes=.w/${#members[@]}
    shift 4
    lzw_stream "$@" < "$file" > "$codes"
    if [ "$(stat -c %s "$codes")" -lt "$(stat -c %s "$file")" ]; then
        members+=("$compressed" "$name" "@$codes")
    else
        members+=("$stored" "$name" "@$file")
    fi
}
file_member() { member L N "$@"; }
display_member() { member D d "$@"; }
# built OUT FILE...: the archive of `members` (then emptied), with the
# trailer of the FILEs' checksums.
built() {
    local out=$1; shift
    mkarchive "$out" --time=$stamp "${members[@]}" && mkarchive --add-trailer "$out" "$@"
    members=()
}
# same BUILT FILE: whether tolpack wrote what the writer built.
same() { if cmp -s "$1" "$2"; then echo "$2: as the writer builds it"; else echo "$2: NOT as the writer builds it"; fi; }
# refused ARG...: tolpack refuses, and the directory stays as it was.
refused() {
    local before after
    before=$(ls -AlR --time-style=+%s . | grep -v '^total')
    tolpack "$@"; echo "exit $?"
    after=$(ls -AlR --time-style=+%s . | grep -v '^total')
    [ "$before" = "$after" ] || echo "the directory changed"
}
