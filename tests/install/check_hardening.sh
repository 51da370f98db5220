#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# The programs are built hardened: position-independent, relocations
# read-only and bound at start (full RELRO), a stack protector, checked
# (fortified) library calls, and CET (indirect branch tracking and shadow
# stack) marked in their notes where the C library's start files carry
# that mark too (Debian's do not, so no program linked there can).
#   check_hardening.sh PROGRAM...
fail() {
    printf 'FAIL %s\n' "$*"
    exit 1
}
command -v readelf >/dev/null || fail "readelf is missing (Debian package binutils)"
cet=no
start=$(${CXX:-c++} -print-file-name=Scrt1.o 2>/dev/null)
if [[ $(uname -m) == x86_64 && -f $start ]] && readelf -n "$start" | grep -q 'IBT, SHSTK'; then cet=yes; fi
for program in "$@"; do
    name=${program##*/}
    header=$(readelf -h "$program") || fail "readelf -h $program"
    grep -q 'Type:.*DYN' <<<"$header" || fail "$name is not position-independent (PIE)"
    readelf -lW "$program" | grep -q 'GNU_RELRO' || fail "$name has no RELRO segment"
    dynamic=$(readelf -dW "$program") || fail "readelf -d $program"
    grep -Eq 'BIND_NOW|FLAGS.*NOW' <<<"$dynamic" || fail "$name does not bind its symbols at start (-z now)"
    grep -Eq 'FLAGS_1.*PIE' <<<"$dynamic" || fail "$name is not marked PIE"
    symbols=$(readelf -sW --dyn-syms "$program") || fail "readelf -s $program"
    grep -q '__stack_chk_fail' <<<"$symbols" || fail "$name has no stack protector"
    grep -Eq '__[a-z0-9_]+_chk(@|$| )' <<<"$symbols" || fail "$name calls no checked (fortified) function"
    if [[ $cet == yes ]]; then
        notes=$(readelf -nW "$program")
        grep -q 'IBT' <<<"$notes" && grep -q 'SHSTK' <<<"$notes" || fail "$name is not marked for CET (IBT, SHSTK)"
    fi
    echo "$name: PIE, full RELRO, stack protector, fortified calls$([[ $cet == yes ]] && echo ', CET')"
done
