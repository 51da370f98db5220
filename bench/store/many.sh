#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Many small files in one call: hide --no-wipe of COUNT files of 4 KiB
# (default 1,000) in one cloakbox-cli call, locked and plain, side by side
# with cp of the same files and an fsync of each copy and of their folder
# (sync FILE...), the same bytes made as durable.
#
#   bench/store/many.sh [BUILD_FOLDER [SIZE_MIB]]
#
# SIZE_MIB is not used (run-all.sh hands it to every bench). COUNT comes
# from the environment, RUNS defaults to 3 (the best run counts); the rest
# as bench/lib.sh says. Every hidden file is checked to be listed.
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
bench_init "bench/store/many.sh [BUILD_FOLDER [SIZE_MIB]]" 1 3 "$@"
count=$(bench_env_count COUNT 1000 20000)
bench_program "$cli" "build the cloakbox-cli target first"
bench_need cp sync head split awk

bench_workdir
mkdir "$work/src"
head -c $((count * 4096)) /dev/urandom >"$work/all"
(cd "$work/src" && split -b 4096 -a 5 -d "$work/all" f)
rm -f "$work/all"
files=("$work/src"/f*)

copy_each() { cp "${files[@]}" "$work/dst/" && sync "$work/dst"/* "$work/dst"; }
hide_all() { echo pw | "$cli" hide "${files[@]}" --no-wipe "$@"; }

echo "$count files of 4 KiB in $work, best of $runs runs"
t_cp=$(bench_best -p 'rm -rf "$work/dst" && mkdir "$work/dst"' copy_each)
t_lock=$(bench_best -p 'rm -rf "$XDG_DATA_HOME"' hide_all)
listed=$("$cli" list | wc -l)
((listed == count)) || bench_fail "$listed of $count files were hidden"
t_plain=$(bench_best -p 'rm -rf "$XDG_DATA_HOME"' hide_all --no-lock)

size_mib=$(awk -v n="$count" 'BEGIN { print n * 4096 / 1048576 }')
bench_table "cp + fsync each" "$t_cp"
bench_row "cp + fsync of each" "$t_cp"
bench_row "hide --no-wipe, one call (lock)" "$t_lock"
bench_row "hide --no-wipe --no-lock, one call" "$t_plain"
bench_ratio "hide $count x 4 KiB, locked / (cp + fsync each)" "$t_lock" "$t_cp" 1.5
bench_ratio "hide $count x 4 KiB, plain / (cp + fsync each)" "$t_plain" "$t_cp" 1.5
