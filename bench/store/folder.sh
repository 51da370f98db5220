#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# A folder as one entry, side by side with tar: hide --no-wipe of a tree
# (classic lock) against tar -c of it plus an fsync of the archive, and
# unhide of the entry against tar -x plus a flush of the file system the
# tree lands on (sync -f), the same bytes made as durable. Two trees: COUNT
# files of 4 KiB in 100 folders (default 10,000), and one file of SIZE_MIB
# (default 1024). Also prints the peak memory (maximum RSS) of one hide
# and one unhide of each tree.
#
#   bench/store/folder.sh [BUILD_FOLDER [SIZE_MIB]]
#
# RUNS defaults to 3 (the best run counts); the rest as bench/lib.sh says.
# Every restored tree is compared with the original (diff -r).
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
bench_init "bench/store/folder.sh [BUILD_FOLDER [SIZE_MIB]]" 1024 3 "$@"
count=$(bench_env_count COUNT 10000 200000)
bench_program "$cli" "build the cloakbox-cli target first"
bench_need tar sync head split diff /usr/bin/time

bench_workdir

# The many small files: COUNT / 100 in each of 100 folders.
mkdir -p "$work/small/tree"
head -c $((count * 4096)) /dev/urandom >"$work/all"
(cd "$work/small/tree" && split -b 4096 -a 6 -d "$work/all" f)
rm -f "$work/all"
(cd "$work/small/tree" && i=0 && for f in f*; do
    d=d$((i % 100)); mkdir -p "$d"; mv "$f" "$d/"; i=$((i + 1))
done)
mkdir -p "$work/large/tree"
bench_random "$work/large/tree/big.bin" "$size_mib"

hide_tree() { echo pw | "$cli" hide --no-wipe "$1/tree"; }
unhide_tree() { echo pw | "$cli" unhide tree "$1/back"; }
tar_c() { tar -cf "$1/tree.tar" -C "$1" tree && sync "$1/tree.tar"; }
tar_x() { mkdir "$1/back" && tar -xf "$1/tree.tar" -C "$1/back" && sync -f "$1/back"; }
# Peak resident memory of one run, in MiB.
peak() { /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -n 1 | awk '{ printf "%.1f", $1 / 1024 }'; }

large_mib=$size_mib
for which in small large; do
    dir=$work/$which
    # The MiB/s column: the bytes of the tree's files.
    if [[ $which == small ]]; then
        what="$count x 4 KiB"
        size_mib=$(awk -v n="$count" 'BEGIN { print n * 4096 / 1048576 }')
    else
        what="1 file of $large_mib MiB"
        size_mib=$large_mib
    fi
    echo "$what in $dir, best of $runs runs"
    t_tarc=$(bench_best -p 'rm -f "$dir/tree.tar"' tar_c "$dir")
    t_hide=$(bench_best -p 'rm -rf "$XDG_DATA_HOME"' hide_tree "$dir")
    t_tarx=$(bench_best -p 'rm -rf "$dir/back"' tar_x "$dir")
    diff -r "$dir/tree" "$dir/back/tree" >/dev/null || bench_fail "tar -x did not give the tree back"
    t_unhide=$(bench_best -p 'rm -rf "$dir/back" "$XDG_DATA_HOME"; hide_tree "$dir" >/dev/null' unhide_tree "$dir")
    diff -r "$dir/tree" "$dir/back" >/dev/null || bench_fail "unhide did not give the tree back"
    rm -rf "$dir/back" "$XDG_DATA_HOME"
    rss_hide=$(peak bash -c 'echo pw | "$0" hide --no-wipe "$1/tree"' "$cli" "$dir")
    rss_unhide=$(peak bash -c 'echo pw | "$0" unhide tree "$1/back"' "$cli" "$dir")
    rm -rf "$dir/back" "$XDG_DATA_HOME" "$dir/tree.tar"

    bench_table "tar" "$t_tarc"
    bench_row "tar -c + fsync" "$t_tarc"
    bench_row "hide --no-wipe of the folder (lock)" "$t_hide"
    bench_row "tar -x + sync -f" "$t_tarx"
    bench_row "unhide of the folder" "$t_unhide"
    echo "peak memory: hide $rss_hide MiB, unhide $rss_unhide MiB"
    bench_ratio "hide folder of $what / (tar -c + fsync)" "$t_hide" "$t_tarc" 1.5
    bench_ratio "unhide folder of $what / (tar -x + sync -f)" "$t_unhide" "$t_tarx" 1.5
    rm -rf "$dir"
done
