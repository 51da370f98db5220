#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Times cloakbox-cli lock and unlock on one large random file, side by side
# with cp and with openssl's AES-128-CTR, and prints the ratios.
#
#   bench/lock/bench.sh [BUILD_FOLDER [SIZE_MIB]]
#
# BUILD_FOLDER holds a finished build (default: ../../build from this
# script); nothing is built here. SIZE_MIB defaults to 256. RUNS (default 5)
# runs of each command are made; the best time counts. TMPDIR chooses where
# the files go (the same folder for every command).
#
# cloakbox-cli writes through a temporary file and flushes it to disk
# (fdatasync) before renaming it into place; cp and openssl do not flush.
# "cp + fdatasync" shows what that flush costs on its own.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:-$here/../../build}
size_mib=${2:-256}
runs=${RUNS:-5}

cli=$build/cli/cloakbox-cli
if [[ ! -x $cli ]]; then
    echo "bench.sh: no cloakbox-cli in $build/cli; build it first" >&2
    exit 2
fi
if ! [[ $size_mib =~ ^[1-9][0-9]*$ ]]; then
    echo "bench.sh: the size is a whole number of MiB" >&2
    exit 2
fi
have_openssl=1
command -v openssl >/dev/null || have_openssl=0

work=$(mktemp -d "${TMPDIR:-/tmp}/cloakbox-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "Making $size_mib MiB of random bytes in $work ..."
head -c $((size_mib * 1048576)) /dev/urandom >"$work/plain"
password=benchpass

key=000102030405060708090a0b0c0d0e0f
iv=f0e0d0c0b0a090807060504030201000

# Runs its arguments RUNS times after removing $out; prints the best seconds.
out=
best_of() {
    local best= start end t
    for ((i = 0; i < runs; i++)); do
        rm -f "$out"
        sync
        start=$EPOCHREALTIME
        "$@"
        end=$EPOCHREALTIME
        t=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f", b - a }')
        if [[ -z $best ]] || awk -v t="$t" -v b="$best" 'BEGIN { exit !(t < b) }'; then best=$t; fi
    done
    echo "$best"
}

do_lock() { printf '%s\n' "$password" | "$cli" lock "$work/plain" "$work/locked"; }
do_unlock() { printf '%s\n' "$password" | "$cli" unlock "$work/locked" "$work/back"; }
do_cp() { cp "$work/plain" "$work/copy"; }
do_cp_sync() { cp "$work/plain" "$work/copy" && sync -d "$work/copy"; }
do_openssl() { openssl enc -aes-128-ctr -K "$key" -iv "$iv" -nosalt -in "$work/plain" -out "$work/aes"; }

echo "Timing, best of $runs runs each ..."
out=$work/copy;   t_cp=$(best_of do_cp)
out=$work/copy;   t_cps=$(best_of do_cp_sync)
out=$work/locked; t_lock=$(best_of do_lock)
out=$work/back;   t_unlock=$(best_of do_unlock)
t_ssl=
if ((have_openssl)); then out=$work/aes; t_ssl=$(best_of do_openssl); fi

if ! cmp -s "$work/plain" "$work/back"; then
    echo "bench.sh: unlock did not restore the file" >&2
    exit 1
fi

row() {  # name seconds
    awk -v name="$1" -v t="$2" -v mib="$size_mib" -v cp="$t_cp" -v ssl="${t_ssl:-0}" 'BEGIN {
        vs_ssl = ssl > 0 ? sprintf("%.2fx", t / ssl) : "-"
        printf "%-16s %9.3f %10.0f %9.2fx %11s\n", name, t, mib / t, t / cp, vs_ssl
    }'
}

echo
printf "%s MiB file, best of %s runs\n" "$size_mib" "$runs"
printf "%-16s %9s %10s %10s %11s\n" command seconds "MiB/s" "vs cp" "vs openssl"
row "cp" "$t_cp"
row "cp + fdatasync" "$t_cps"
row "cloakbox lock" "$t_lock"
row "cloakbox unlock" "$t_unlock"
if [[ -n $t_ssl ]]; then row "openssl aes-ctr" "$t_ssl"; fi
