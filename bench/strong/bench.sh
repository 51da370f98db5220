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
# SIZE_MIB defaults to 256, RUNS to 5 (the best run counts); the rest as
# bench/lib.sh says.
#
# Key derivation is left out of the throughput figures: each tool is also
# timed on an empty file (process start and key derivation, no bytes; best
# of 3 x RUNS runs, as they are short), and that time is taken off its time
# on the large file. The strong lock's Argon2id is slow on purpose and is
# shown on its own line; openssl's PBKDF2 takes a few milliseconds. When
# the build has bench/strong_bench, the secretstream's own rate in memory
# is shown too: no strong lock of a large file can be quicker than that.
#
# cloakbox-cli writes through a temporary file and flushes it to disk
# (fdatasync) before renaming it into place; cp and openssl do not flush,
# so each is also shown followed by sync -d of its output, and the strong
# lock is measured against "cp + flush".
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
bench_init "bench/strong/bench.sh [BUILD_FOLDER [SIZE_MIB]]" 256 5 "$@"
bench_program "$cli" "build the cloakbox-cli target first"
bench_need openssl cp sync awk cmp od

bench_workdir
echo "Making $size_mib MiB of random bytes in $work ..."
bench_random "$work/plain" "$size_mib"
: >"$work/empty"
password=benchpass

# Each takes the file to read and the file to write, in the work folder.
lock() { printf '%s\n' "$password" | "$cli" lock --strong "$work/$1" "$work/$2"; }
unlock() { printf '%s\n' "$password" | "$cli" unlock "$work/$1" "$work/$2"; }
ssl() { openssl enc -aes-256-ctr -pbkdf2 -pass "pass:$password" -in "$work/$1" -out "$work/$2"; }
ssl_dec() { openssl enc -d -aes-256-ctr -pbkdf2 -pass "pass:$password" -in "$work/$1" -out "$work/$2"; }
ssl_sync() { ssl "$@" && sync -d "$work/$2"; }
ssl_dec_sync() { ssl_dec "$@" && sync -d "$work/$2"; }
# The best time of CMD FROM TO, the file TO removed before each run.
best() { bench_best "${@:4}" -p "rm -f '$work/$3'" "$1" "$2" "$3"; }
# The same on the empty file, 3 x RUNS runs.
best0() { best "$@" -n $((3 * runs)); }
# Seconds A - B.
net() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.6f", a - b }'; }

# The locked empty file and the enciphered files that the unlocking runs read.
lock empty empty.locked
ssl plain aes
ssl empty empty.aes

echo "Timing, best of $runs runs each ..."
t_cp=$(bench_best -p 'rm -f "$work/copy"' cp "$work/plain" "$work/copy")
t_cps=$(bench_best -p 'rm -f "$work/copy"' bench_copy_flushed "$work/plain" "$work/copy")
t_lock0=$(best0 lock empty e.locked)
t_unlock0=$(best0 unlock empty.locked e.back)
t_ssl0=$(best0 ssl empty e.aes)
t_ssld0=$(best0 ssl_dec empty.aes e.aes.back)
n_lock=$(net "$(best lock plain locked)" "$t_lock0")
n_unlock=$(net "$(best unlock locked back)" "$t_unlock0")
n_ssl=$(net "$(best ssl plain aes)" "$t_ssl0")
n_ssls=$(net "$(best ssl_sync plain aes)" "$t_ssl0")
n_sslds=$(net "$(best ssl_dec_sync aes aes.back)" "$t_ssld0")
cmp -s "$work/plain" "$work/back" || bench_fail "unlock did not restore the file"
cmp -s "$work/plain" "$work/aes.back" || bench_fail "openssl did not restore the file"

echo
echo "$size_mib MiB file, best of $runs runs; key derivation and process start taken off"
bench_table "cp + flush" "$t_cps"
bench_row "cp" "$t_cp"
bench_row "cp + flush" "$t_cps"
bench_row "openssl aes-256-ctr" "$n_ssl"
bench_row "openssl aes-256-ctr + flush" "$n_ssls"
bench_row "openssl -d + flush" "$n_sslds"
bench_row "cloakbox lock --strong" "$n_lock"
bench_row "cloakbox unlock (strong)" "$n_unlock"
echo
echo "Key derivation and start, on an empty file:"
printf "  cloakbox lock --strong %7.3f s   unlock %7.3f s   (Argon2id, %s)\n" "$t_lock0" "$t_unlock0" \
    "$(od -An -tu8 -j13 -N16 "$work/empty.locked" | awk '{ printf "%d passes, %d MiB", $1, $2 / 1048576 }')"
printf "  openssl -pbkdf2         %7.3f s   -d     %7.3f s\n" "$t_ssl0" "$t_ssld0"
echo
bench_ratio "strong lock / (cp + flush)" "$n_lock" "$t_cps" 1.5
bench_ratio "strong unlock / (cp + flush)" "$n_unlock" "$t_cps" 1.5
bench_ratio "strong lock / (openssl aes-256-ctr + flush)" "$n_lock" "$n_ssls"
bench_ratio "strong unlock / (openssl -d + flush)" "$n_unlock" "$n_sslds"

sb=$build/bench/strong_bench
if [[ -x $sb ]]; then
    rate=$("$sb" --benchmark_filter=SealChunks --benchmark_format=csv 2>/dev/null |
        awk -F, '/SealChunks/ { print $6 }')
    awk -v r="$rate" -v mib="$size_mib" -v c="$t_cps" 'BEGIN {
        t = mib * 1048576 / r
        printf "secretstream alone, in memory: %.0f MiB/s, %.3f s for the file = %.2f x (cp + flush)\n", r / 1048576, t, t / c
    }'
fi
