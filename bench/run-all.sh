#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs every bench on one build, one after another, and ends with every
# ratio they printed, side by side:
#
#   bench/run-all.sh [BUILD_FOLDER [SIZE_MIB]]
#
# SIZE_MIB, when given, goes to every bench (each has its own default);
# RUNS and WORK_DIR reach them from the environment. A bench whose program
# or tool is missing is skipped and said so; one that fails is named at the
# end and the exit status is 1. Nothing is built here: build the targets
# cloakbox-cli, window_bench, keystream_bench and strong_bench first.
. "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
bench_init "bench/run-all.sh [BUILD_FOLDER [SIZE_MIB]]" 256 1 "$@"
size_arg=("${@:2:1}")

BENCH_RATIOS=$(mktemp)
export BENCH_RATIOS
trap 'rm -f "$BENCH_RATIOS"' EXIT
skipped=()
failed=()

for script in lock/bench strong/bench store/bench store/many store/entries store/folder wipe_copy/bench window/bench; do
    script=${script%/bench}
    echo "==== $script"
    status=0
    if [[ $script == */* ]]; then path=$bench_top/bench/$script.sh; else path=$bench_top/bench/$script/bench.sh; fi
    bash "$path" "$build" "${size_arg[@]}" || status=$?
    case $status in
        0) ;;
        2) skipped+=("$script") ;;
        *) failed+=("$script") ;;
    esac
    echo
done

# The keystream against the plain bit loop, in memory.
echo "==== keystream"
keystream=$build/bench/keystream_bench
if [[ -x $keystream ]]; then
    line=$("$keystream" 2>/dev/null | tail -n 1) || failed+=(keystream)
    echo "$line"
    # "... byte table 175 (6.9x), 64 KiB runs 457 (18.0x)": rates against the bit loop.
    sed -nE 's/.*\(([0-9.]+)x\).*\(([0-9.]+)x\).*/\1 \2/p' <<<"$line" | {
        read -r table long || exit 0
        bench_name=keystream bench_ratio "byte table / bit loop, time per byte" 1 "$table"
        bench_name=keystream bench_ratio "64 KiB runs / bit loop, time per byte" 1 "$long"
    }
else
    skipped+=(keystream)
fi

echo
echo "==== Every ratio"
cat "$BENCH_RATIOS"
((${#skipped[@]} == 0)) || echo "skipped (a program or tool is missing): ${skipped[*]}"
((${#failed[@]} == 0)) || { echo "failed: ${failed[*]}"; exit 1; }
