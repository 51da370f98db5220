#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The window's measurements, printed as figures:
#   1. the largest gap in the window's event loop while a 1 GiB file is
#      hidden with the default options (lock, date, nine wipe passes);
#   2. the start-up over an empty store and over one of 10,000 entries,
#      in one process after a warm-up run and in fresh processes.
#
#   bench/window/bench.sh [BUILD_FOLDER [SIZE_MIB]]
#
# The build needs bench/window/window_bench. SIZE_MIB (the file hidden)
# defaults to 1024, RUNS (processes per store size) to 5, and the figure of
# fresh processes is their median; the rest as bench/lib.sh says. The hide
# needs twice SIZE_MIB free in TMPDIR. Without DISPLAY the window runs
# offscreen; under Xvfb (xvfb-run) it runs on a real X server.
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
bench_init "bench/window/bench.sh [BUILD_FOLDER [SIZE_MIB]]" 1024 5 "$@"
bench=$build/bench/window/window_bench
bench_program "$bench" "build it first (--target window_bench)"
bench_need awk sed sort date seq

echo "== Event loop during a hide"
"$bench" gap "$size_mib" | grep -v '^Making'

echo
echo "== Start-up, one process (window made until painted with its hidden list read)"
"$bench" startup 0 --runs "$runs"
"$bench" startup 10000 --runs "$runs"

echo
echo "== Start-up, fresh processes (until the window has painted and its hidden list is read; median of $runs)"
bench_workdir
"$bench" fill "$work/empty" 0
"$bench" fill "$work/full" 10000
# Prints "MAIN LAUNCH": medians from main() and from the launch.
fresh() {
    "$bench" first-paint "$1" >/dev/null 2>&1   # the files' pages in memory, as for a second start
    local out
    out=$(for _ in $(seq "$runs"); do
        WINDOW_BENCH_LAUNCH_NS=$(date +%s%N) "$bench" first-paint "$1" 2>/dev/null | tr '\n' ' '
        echo
    done)
    echo "$(sed -E 's/.*main\(\) to first paint ([0-9.]+) s.*/\1/' <<<"$out" | bench_median)" \
         "$(sed -E 's/.*launch to first paint ([0-9.]+) s.*/\1/' <<<"$out" | bench_median)"
}
times=$(fresh "$work/empty")
read -r empty_main empty_launch <<<"$times"
times=$(fresh "$work/full")
read -r full_main full_launch <<<"$times"
echo "from main():   empty store $empty_main s, 10000 entries $full_main s"
echo "from launch:   empty store $empty_launch s, 10000 entries $full_launch s"
bench_ratio "start-up from main(), 10000 entries / empty store" "$full_main" "$empty_main"
bench_ratio "start-up from launch, 10000 entries / empty store" "$full_launch" "$empty_launch"
