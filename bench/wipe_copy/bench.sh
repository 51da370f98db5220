#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Wipe and copy side by side with the standard tools, on one file:
#   one wipe pass (cloakbox-cli wipe --multiplier 10) against shred -n 1 -x,
#   both flushing to the disk, in wall time and in CPU time; the wipe also
#   reads its last pass back from the disk (page cache dropped) and
#   compares it, which shred does not;
#   cloakbox-cli copy against cp (the copy also flushes before it renames;
#   cp followed by a flush is shown for comparison).
#
#   bench/wipe_copy/bench.sh [BUILD_FOLDER [SIZE_MIB]]
#
# SIZE_MIB defaults to 128, RUNS to 3 (the best run counts); the rest as
# bench/lib.sh says. The wiper's leftover file goes to the data folder,
# which is inside the work folder.
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
bench_init "bench/wipe_copy/bench.sh [BUILD_FOLDER [SIZE_MIB]]" 128 3 "$@"
bench_program "$cli" "build the cloakbox-cli target first"
bench_need shred cp sync awk df

bench_workdir
bench_random "$work/file" "$size_mib"

echo "file: $size_mib MiB in $work ($(df -T "$work" | awk 'NR == 2 { print $2 }')), best of $runs runs"
echo
echo "wipe, one pass, flushed (cloakbox-cli also reads it back from the disk):"
t_wipe=$(bench_best "$cli" wipe "$work/file" --multiplier 10)
t_shred=$(bench_best shred -n 1 -x "$work/file")
bench_table "shred -n 1 -x" "$t_shred"
bench_row "cloakbox-cli wipe --multiplier 10" "$t_wipe"
bench_row "shred -n 1 -x" "$t_shred"
c_wipe=$(bench_cpu "$cli" wipe "$work/file" --multiplier 10)
c_shred=$(bench_cpu shred -n 1 -x "$work/file")
printf 'CPU time (user + system): cloakbox-cli wipe %.3f s, shred %.3f s\n' "$c_wipe" "$c_shred"
bench_ratio "wipe / shred" "$t_wipe" "$t_shred" 1.30
bench_ratio "wipe / shred, CPU time" "$c_wipe" "$c_shred" 1.50

echo
echo "copy:"
cat "$work/file" >/dev/null   # the source in the page cache for every contender
t_copy=$(bench_best -p 'rm -f "$work/copy"' "$cli" copy "$work/file" "$work/copy")
t_cp=$(bench_best -p 'rm -f "$work/copy"' cp "$work/file" "$work/copy")
t_cps=$(bench_best -p 'rm -f "$work/copy"' bench_copy_flushed "$work/file" "$work/copy")
bench_table cp "$t_cp" "cp + flush" "$t_cps"
bench_row "cloakbox-cli copy (flushed)" "$t_copy"
bench_row "cp" "$t_cp"
bench_row "cp + flush" "$t_cps"
bench_ratio "copy / cp" "$t_copy" "$t_cp" 1.50
bench_ratio "copy / (cp + flush)" "$t_copy" "$t_cps"
