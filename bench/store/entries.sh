#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# What a big store costs: hide --no-wipe and unhide of one 4 KiB file in a
# store of 10 entries and in one of ENTRIES entries (default 40,000), and
# cloakbox-cli list of the big store, warm (listed once before it is timed).
# Neither should cost more in the big store: nothing scans the store per
# call, and the list sorts by keys made once per name.
#
#   bench/store/entries.sh [BUILD_FOLDER [SIZE_MIB]]
#
# SIZE_MIB is not used (run-all.sh hands it to every bench). RUNS defaults
# to 5 (the best run counts); the rest as bench/lib.sh says. The entries
# are made directly in the store folder (plain copies with their checksum
# records, names of 25 characters in mixed case), as fast as the file
# system makes small files.
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
bench_init "bench/store/entries.sh [BUILD_FOLDER [SIZE_MIB]]" 1 5 "$@"
entries=$(bench_env_count ENTRIES 40000 100000)
bench_program "$cli" "build the cloakbox-cli target first"
bench_need split head cmp awk

bench_workdir
head -c 4096 /dev/urandom >"$work/orig"

# make_store DATA_HOME COUNT: a store made by cloakbox-cli, then COUNT
# entries beside its first: "Family Document_NNNNN.txt", each a plain copy
# of "hi\n" with its checksum record.
make_store() {
    local home=$1 count=$2 store=$1/cloakbox/cb
    echo hi >"$work/seed"
    XDG_DATA_HOME=$home "$cli" hide "$work/seed" --no-lock --no-wipe >/dev/null
    mkdir -p "$store/.cloakbox-sums"
    head -c $((3 * count)) < <(yes hi) >"$work/bytes"
    head -n "$count" < <(yes 'crc32:ed6f7a7a size:3') >"$work/records"
    # Store names are the names written backwards.
    (cd "$store" && split -b 3 -a 5 -d --additional-suffix='_tnemucoD ylimaF' "$work/bytes" txt.)
    (cd "$store/.cloakbox-sums" && split -b 22 -a 5 -d --additional-suffix='_tnemucoD ylimaF' "$work/records" txt.)
    rm -f "$work/bytes" "$work/records"
}

echo "Making stores of 10 and $entries entries in $work ..."
make_store "$work/small" 9
make_store "$work/big" $((entries - 1))
sync
listed=$(XDG_DATA_HOME=$work/big "$cli" list | wc -l)
((listed == entries)) || bench_fail "the big store lists $listed entries, not $entries"

# The hide and unhide being timed, in the store of XDG_DATA_HOME; before
# each hide, the file hidden by the one before leaves the store.
fresh() {
    rm -f "$work/back" "$XDG_DATA_HOME/cloakbox/cb/cod" "$XDG_DATA_HOME/cloakbox/cb/.cloakbox-sums/cod"
    cp "$work/orig" "$work/doc"
}
hide() { echo pw | "$cli" hide "$work/doc" --no-wipe; }
unhide() { echo pw | "$cli" unhide doc "$work/back"; }
# measure DATA_HOME: sets h and u, the best hide and unhide there.
measure() {
    export XDG_DATA_HOME=$1
    h=$(bench_best -p fresh hide)
    u=$(bench_best -p 'fresh && hide >/dev/null' unhide)
    cmp -s "$work/orig" "$work/back" || bench_fail "the restored file differs"
}

echo "best of $runs runs"
measure "$work/small"
h10=$h u10=$u
measure "$work/big"
hbig=$h ubig=$u
XDG_DATA_HOME=$work/big "$cli" list >/dev/null
t_list=$(XDG_DATA_HOME=$work/big bench_best "$cli" list)

size_mib=0.00390625   # 4 KiB, for the rate column
bench_table "10 entries" "$h10"
bench_row "hide --no-wipe 4 KiB, 10 entries" "$h10"
bench_row "hide --no-wipe 4 KiB, $entries entries" "$hbig"
bench_table "10 entries" "$u10"
bench_row "unhide 4 KiB, 10 entries" "$u10"
bench_row "unhide 4 KiB, $entries entries" "$ubig"
printf '%-44s %9.3f\n' "list, $entries entries (warm)" "$t_list"
bench_ratio "hide, $entries / 10 entries" "$hbig" "$h10" 1.10
bench_ratio "unhide, $entries / 10 entries" "$ubig" "$u10" 1.10
bench_ratio "list of $entries entries / 100 ms" "$t_list" 0.100 1.00
