#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# Times cloakbox-cli lock and unlock (the classic lock) on one large random
# file, side by side with cp and with openssl's AES-128-CTR, and prints the
# ratios.
#
#   bench/lock/bench.sh [BUILD_FOLDER [SIZE_MIB]]
#
# SIZE_MIB defaults to 256, RUNS to 5 (the best run counts); the rest as
# bench/lib.sh says. cloakbox-cli writes through a temporary file and
# flushes it to disk (fdatasync) before renaming it into place; cp and
# openssl do not flush. "cp + flush" shows what that flush costs on its own.
. "$(dirname "${BASH_SOURCE[0]}")/../lib.sh"
bench_init "bench/lock/bench.sh [BUILD_FOLDER [SIZE_MIB]]" 256 5 "$@"
bench_program "$cli" "build the cloakbox-cli target first"
bench_need cp sync cmp
have_openssl=1
command -v openssl >/dev/null || have_openssl=0

bench_workdir
echo "Making $size_mib MiB of random bytes in $work ..."
bench_random "$work/plain" "$size_mib"
password=benchpass
key=000102030405060708090a0b0c0d0e0f
iv=f0e0d0c0b0a090807060504030201000

lock() { printf '%s\n' "$password" | "$cli" lock "$work/plain" "$work/locked"; }
unlock() { printf '%s\n' "$password" | "$cli" unlock "$work/locked" "$work/back"; }
aes() { openssl enc -aes-128-ctr -K "$key" -iv "$iv" -nosalt -in "$work/plain" -out "$work/aes"; }

echo "Timing, best of $runs runs each ..."
t_cp=$(bench_best -p 'rm -f "$work/copy"' cp "$work/plain" "$work/copy")
t_cps=$(bench_best -p 'rm -f "$work/copy"' bench_copy_flushed "$work/plain" "$work/copy")
t_lock=$(bench_best -p 'rm -f "$work/locked"' lock)
t_unlock=$(bench_best -p 'rm -f "$work/back"' unlock)
t_ssl=
if ((have_openssl)); then t_ssl=$(bench_best -p 'rm -f "$work/aes"' aes); fi
cmp -s "$work/plain" "$work/back" || bench_fail "unlock did not restore the file"

echo
echo "$size_mib MiB file, best of $runs runs"
bench_table cp "$t_cp" openssl "$t_ssl"
bench_row "cp" "$t_cp"
bench_row "cp + flush" "$t_cps"
bench_row "cloakbox lock" "$t_lock"
bench_row "cloakbox unlock" "$t_unlock"
if [[ -n $t_ssl ]]; then bench_row "openssl aes-128-ctr" "$t_ssl"; fi
bench_ratio "lock / cp" "$t_lock" "$t_cp"
bench_ratio "unlock / cp" "$t_unlock" "$t_cp"
if [[ -n $t_ssl ]]; then
    bench_ratio "lock / openssl aes-128-ctr" "$t_lock" "$t_ssl"
    bench_ratio "unlock / openssl aes-128-ctr" "$t_unlock" "$t_ssl"
fi
