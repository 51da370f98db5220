#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Hiding and restoring one file, side by side with cp followed by a flush:
#   hide --no-wipe (classic lock, and plain), unhide of each;
#   cp FILE COPY and a flush of COPY, the same bytes to the same disk;
#   hide with the default wipe (classic lock, 9 passes, the last read back)
#   against cp, the flush and shred -n 9 -x of the original (one run each:
#   they are long).
# With a second cloakbox-cli (OTHER_CLI, e.g. one built from an earlier
# commit), its figures come in the same run, for a before-and-after.
#
#   bench/store/bench.sh [BUILD_FOLDER [SIZE_MIB [OTHER_CLI]]]
#
# SIZE_MIB defaults to 256, RUNS to 3 (the best run counts); the rest as
# bench/lib.sh says. Every restore is checked against the original.
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
bench_init "bench/store/bench.sh [BUILD_FOLDER [SIZE_MIB [OTHER_CLI]]]" 256 3 "$@"
other=${bench_more[0]:-}
bench_program "$cli" "build the cloakbox-cli target first"
[[ -z $other ]] || bench_program "$other" "OTHER_CLI is no program"
bench_need cp sync awk cmp df shred

bench_workdir
bench_random "$work/orig" "$size_mib"

# The program and the options of the hides being timed.
program=
options=()
fresh() { rm -rf "$XDG_DATA_HOME" "$work/back" && cp "$work/orig" "$work/doc"; }
hide() { echo pw | "$program" hide "$work/doc" --no-wipe "${options[@]}"; }
unhide() { echo pw | "$program" unhide doc "$work/back"; }
# measure FORM HIDE_ROW UNHIDE_ROW [OPTION...]: the best hide and the best
# unhide with these options, as rows and as ratios to cp + flush.
measure() {
    local form=$1 hide_row=$2 unhide_row=$3 h u
    options=("${@:4}")
    h=$(bench_best -p fresh hide)
    u=$(bench_best -p 'fresh && hide >/dev/null' unhide)
    cmp -s "$work/orig" "$work/back" || bench_fail "the restored file differs"
    bench_row "$hide_row" "$h"
    bench_row "$unhide_row" "$u"
    bench_ratio "$who: hide, $form / (cp + flush)" "$h" "$t_cp" 1.8
    bench_ratio "$who: unhide, $form / (cp + flush)" "$u" "$t_cp"
}

echo "file: $size_mib MiB in $work ($(df -T "$work" | awk 'NR == 2 { print $2 }')), best of $runs runs"
t_cp=$(bench_best -p 'rm -f "$work/copy"' bench_copy_flushed "$work/orig" "$work/copy")
bench_table "cp + flush" "$t_cp"
bench_row "cp + flush" "$t_cp"
# The peer of a hide that wipes: a flushed copy, then shred of the original.
copy_and_shred() { bench_copy_flushed "$work/doc" "$work/copy" && shred -n 9 -x "$work/doc"; }
t_cpshred=$(bench_best -n 1 -p 'rm -f "$work/copy" && cp "$work/orig" "$work/doc"' copy_and_shred)
bench_row "cp + flush + shred -n 9 -x" "$t_cpshred"
wiping() { echo pw | "$program" hide "$work/doc"; }
for who in this other; do
    if [[ $who == this ]]; then program=$cli; else program=$other; fi
    [[ -n $program ]] || continue
    echo "$who: $program"
    measure locked "hide --no-wipe (lock, read back)" "unhide (unlock, checked)"
    measure plain "hide --no-wipe --no-lock (copy, read back)" "unhide (copy, checked)" --no-lock
    w=$(bench_best -n 1 -p fresh wiping)
    bench_row "hide, 9-pass wipe (lock, read back)" "$w"
    bench_ratio "$who: hide with 9-pass wipe / (cp + flush + shred -n 9 -x)" "$w" "$t_cpshred" 1.2
done
