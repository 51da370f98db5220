#!/usr/bin/env bash
# SPDX-License-Identifier: GPL-3.0-or-later
# PROGRAM --version, without a display: exit status 0, nothing on standard
# error, "NAME VERSION" on the first line, the licence and no warranty.
#   check_version.sh PROGRAM NAME VERSION
program=$1
name=$2
version=$3

errors=$(mktemp)
trap 'rm -f "$errors"' EXIT
out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$program" --version 2>"$errors")
rc=$?
err=$(<"$errors")
fail() {
    printf 'FAIL %s --version: %s\n%s\n%s\n' "$name" "$1" "$out" "$err"
    exit 1
}
((rc == 0)) || fail "exit status $rc"
[[ -z $err ]] || fail "it wrote to standard error"
[[ ${out%%$'\n'*} == "$name $version" ]] || fail "the first line is not '$name $version'"
[[ $out == *GPL-3.0-or-later* ]] || fail "no licence"
[[ $out == *"NO WARRANTY"* ]] || fail "no word of the warranty"
echo "$name --version: as expected"
