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
# BUILD_FOLDER holds a finished build with bench/window/window_bench (default:
# ../../build from this script); nothing is built here. SIZE_MIB defaults to
# 1024. RUNS (default 5) fresh processes per store size. TMPDIR chooses where
# the files go; the hide needs twice SIZE_MIB free there. Without DISPLAY the
# window runs offscreen; under Xvfb (xvfb-run) it runs on a real X server.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-$here/../../build}
size_mib=${2:-1024}
runs=${RUNS:-5}
bench=$build/bench/window/window_bench
if [[ ! -x $bench ]]; then
    echo "bench.sh: no window_bench in $build/bench/window; build it first (--target window_bench)" >&2
    exit 2
fi

echo "== Event loop during a hide"
"$bench" gap "$size_mib" | grep -v '^Making'

echo
echo "== Start-up, one process (window made until painted with its hidden list read)"
startup_empty=$("$bench" startup 0 --runs "$runs")
startup_full=$("$bench" startup 10000 --runs "$runs")
echo "$startup_empty"
echo "$startup_full"

echo
echo "== Start-up, fresh processes (until the window has painted and its hidden list is read; median of $runs)"
stores=$(mktemp -d "${TMPDIR:-/tmp}/cloakbox-window-stores.XXXXXX")
trap 'rm -rf "$stores"' EXIT
"$bench" fill "$stores/empty" 0
"$bench" fill "$stores/full" 10000
median() { sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
# Prints "MAIN LAUNCH": medians from main() and from the launch.
fresh() {
    "$bench" first-paint "$1" >/dev/null 2>&1   # the files' pages in memory, as for a second start
    local out
    out=$(for _ in $(seq "$runs"); do
        WINDOW_BENCH_LAUNCH_NS=$(date +%s%N) "$bench" first-paint "$1" 2>/dev/null | tr '\n' ' '
        echo
    done)
    echo "$(sed -E 's/.*main\(\) to first paint ([0-9.]+) s.*/\1/' <<<"$out" | median)" \
         "$(sed -E 's/.*launch to first paint ([0-9.]+) s.*/\1/' <<<"$out" | median)"
}
read -r empty_main empty_launch < <(fresh "$stores/empty")
read -r full_main full_launch < <(fresh "$stores/full")
echo "from main():   empty store $empty_main s, 10000 entries $full_main s," \
     "ratio $(awk -v e="$empty_main" -v f="$full_main" 'BEGIN { printf "%.2f", f / e }')"
echo "from launch:   empty store $empty_launch s, 10000 entries $full_launch s," \
     "ratio $(awk -v e="$empty_launch" -v f="$full_launch" 'BEGIN { printf "%.2f", f / e }')"
