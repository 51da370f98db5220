#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Times the strong lock on one large random file, side by side with cp and
# with openssl's AES-256-CTR, and prints the ratios:
#
#   cloakbox-cli lock --strong / unlock
#   openssl enc -aes-256-ctr -pbkdf2 -pass pass:... (and -d)
#   cp, and cp followed by a flush of the copy (sync -d)
#
#   bench/strong/bench.sh [BUILD_FOLDER [SIZE_MIB]]
#
# BUILD_FOLDER holds a finished build (default: ../../build from this
# script); nothing is built here. SIZE_MIB defaults to 256. RUNS (default 5)
# runs of each command are made; the best time counts. TMPDIR chooses where
# the files go (the same folder for every command).
#
# Key derivation is left out of the throughput figures: each tool is also
# timed on an empty file (process start and key derivation, no bytes; best
# of 3 x RUNS runs, as they are short), and that time is taken off its time
# on the large file. The strong lock's Argon2id is slow on purpose and is
# shown on its own line; openssl's PBKDF2 takes a few milliseconds. When
# BUILD_FOLDER has bench/strong_bench, the secretstream's own rate in memory
# is shown too: no strong lock of a large file can be quicker than that.
#
# cloakbox-cli writes through a temporary file and flushes it to disk
# (fdatasync) before renaming it into place; cp and openssl do not flush,
# so each is also shown followed by sync -d of its output, and the strong
# lock is measured against "cp + flush".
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
for tool in openssl cp sync awk cmp; do
    command -v "$tool" >/dev/null || { echo "bench.sh: $tool is missing" >&2; exit 2; }
done

work=$(mktemp -d "${TMPDIR:-/tmp}/cloakbox-bench-strong.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "Making $size_mib MiB of random bytes in $work ..."
head -c $((size_mib * 1048576)) /dev/urandom >"$work/plain"
: >"$work/empty"
password=benchpass

# Runs its arguments $n times (RUNS unless set) after removing $out; prints
# the best seconds.
out=
n=
best_of() {
    local best= start end t
    for ((i = 0; i < ${n:-$runs}; i++)); do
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

lock() { printf '%s\n' "$password" | "$cli" lock --strong "$work/$1" "$work/$2"; }
unlock() { printf '%s\n' "$password" | "$cli" unlock "$work/$1" "$work/$2"; }
ssl() { openssl enc -aes-256-ctr -pbkdf2 -pass "pass:$password" -in "$work/$1" -out "$work/$2"; }
ssl_dec() { openssl enc -d -aes-256-ctr -pbkdf2 -pass "pass:$password" -in "$work/$1" -out "$work/$2"; }
ssl_sync() { ssl "$@" && sync -d "$work/$2"; }
ssl_dec_sync() { ssl_dec "$@" && sync -d "$work/$2"; }
do_cp() { cp "$work/plain" "$work/copy"; }
do_cp_sync() { cp "$work/plain" "$work/copy" && sync -d "$work/copy"; }

# The locked empty file and the enciphered plain file that the unlocking
# runs read.
lock empty empty.locked
ssl plain aes
ssl empty empty.aes

echo "Timing, best of $runs runs each ..."
out=$work/copy;         t_cp=$(best_of do_cp)
out=$work/copy;         t_cps=$(best_of do_cp_sync)
n=$((3 * runs))
out=$work/e.locked;     t_lock0=$(best_of lock empty e.locked)
out=$work/e.back;       t_unlock0=$(best_of unlock empty.locked e.back)
out=$work/e.aes;        t_ssl0=$(best_of ssl empty e.aes)
out=$work/e.aes.back;   t_ssld0=$(best_of ssl_dec empty.aes e.aes.back)
n=
out=$work/locked;       t_lock=$(best_of lock plain locked)
out=$work/back;         t_unlock=$(best_of unlock locked back)
out=$work/aes;          t_ssl=$(best_of ssl plain aes)
out=$work/aes;          t_ssls=$(best_of ssl_sync plain aes)
out=$work/aes.back;     t_ssld=$(best_of ssl_dec aes aes.back)
out=$work/aes.back;     t_sslds=$(best_of ssl_dec_sync aes aes.back)

if ! cmp -s "$work/plain" "$work/back"; then
    echo "bench.sh: unlock did not restore the file" >&2
    exit 1
fi
if ! cmp -s "$work/plain" "$work/aes.back"; then
    echo "bench.sh: openssl did not restore the file" >&2
    exit 1
fi

net() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", a - b }'; }
n_lock=$(net "$t_lock" "$t_lock0")
n_unlock=$(net "$t_unlock" "$t_unlock0")
n_ssl=$(net "$t_ssl" "$t_ssl0")
n_ssls=$(net "$t_ssls" "$t_ssl0")
n_ssld=$(net "$t_ssld" "$t_ssld0")
n_sslds=$(net "$t_sslds" "$t_ssld0")

row() {  # name seconds [openssl seconds to compare with]
    awk -v name="$1" -v t="$2" -v ssl="${3:-0}" -v mib="$size_mib" -v cps="$t_cps" 'BEGIN {
        vs_ssl = ssl > 0 ? sprintf("%.2fx", t / ssl) : "-"
        printf "%-30s %9.3f %9.0f %11.2fx %11s\n", name, t, mib / t, t / cps, vs_ssl
    }'
}

echo
printf "%s MiB file, best of %s runs; key derivation and process start taken off\n" "$size_mib" "$runs"
printf "%-30s %9s %9s %12s %11s\n" command seconds "MiB/s" "vs cp+flush" "vs openssl"
row "cp" "$t_cp"
row "cp + flush" "$t_cps"
row "openssl aes-256-ctr" "$n_ssl"
row "openssl aes-256-ctr + flush" "$n_ssls"
row "openssl -d + flush" "$n_sslds"
row "cloakbox lock --strong" "$n_lock" "$n_ssls"
row "cloakbox unlock (strong)" "$n_unlock" "$n_sslds"
echo "(cloakbox flushes; its \"vs openssl\" compares with openssl + flush)"
echo
printf "Key derivation and start, on an empty file:\n"
printf "  cloakbox lock --strong %7.3f s   unlock %7.3f s   (Argon2id, %s)\n" "$t_lock0" "$t_unlock0" \
    "$(od -An -tu8 -j13 -N16 "$work/empty.locked" | awk '{ printf "%d passes, %d MiB", $1, $2 / 1048576 }')"
printf "  openssl -pbkdf2         %7.3f s   -d     %7.3f s\n" "$t_ssl0" "$t_ssld0"
awk -v l="$n_lock" -v c="$t_cps" 'BEGIN { printf "\nstrong lock / (cp + flush) = %.2f (goal: at most 1.5)\n", l / c }'

sb=$build/bench/strong_bench
if [[ -x $sb ]]; then
    rate=$("$sb" --benchmark_filter=SealChunks --benchmark_format=csv 2>/dev/null |
        awk -F, '/SealChunks/ { print $6 }')
    awk -v r="$rate" -v mib="$size_mib" -v c="$t_cps" 'BEGIN {
        t = mib * 1048576 / r
        printf "secretstream alone, in memory: %.0f MiB/s, %.3f s for the file = %.2f x (cp + flush)\n", r / 1048576, t, t / c
    }'
fi
