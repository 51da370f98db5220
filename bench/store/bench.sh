#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Hiding and restoring one file, side by side with cp followed by a flush:
#   hide --no-wipe (classic lock, and plain), unhide of each;
#   cp FILE COPY && sync COPY, the same bytes to the same disk.
# With a second cloakbox-cli (OTHER_CLI, e.g. one built from an earlier
# commit), its figures come in the same run, for a before-and-after.
# Each figure is the best of RUNS runs (default 3). The work files go to
# WORK_DIR (default: a temporary folder inside BUILD_DIR) and are removed.
#
# usage: bench.sh BUILD_DIR [SIZE_MIB=256] [OTHER_CLI]
set -eu

if [ $# -lt 1 ]; then
    echo "usage: $0 BUILD_DIR [SIZE_MIB=256] [OTHER_CLI]" >&2
    exit 2
fi
BUILD_DIR=$1
SIZE_MIB=${2:-256}
OTHER=${3:-}
RUNS=${RUNS:-3}
CLI="$BUILD_DIR/cli/cloakbox-cli"
[ -x "$CLI" ] || { echo "no $CLI: build the cloakbox-cli target first" >&2; exit 2; }
for tool in cp sync awk date cmp; do
    command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 2; }
done

WORK=$(mktemp -d "${WORK_DIR:-$BUILD_DIR}/bench-store.XXXXXX")
trap 'rm -rf "$WORK"' EXIT INT TERM
export XDG_DATA_HOME="$WORK/data"

now() { date +%s.%N; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
row() {
    printf '  %-44s %8.3f s  %7.1f MiB/s  %5sx cp+sync\n' "$1" "$2" \
        "$(awk -v t="$2" -v m="$SIZE_MIB" 'BEGIN { print m / t }')" "$(ratio "$2" "$t_cp")"
}

head -c $((SIZE_MIB * 1024 * 1024)) /dev/urandom >"$WORK/orig"
sync

# best_cp: cp and a flush of the copy.
best_cp() {
    b=""
    i=0
    while [ $i -lt "$RUNS" ]; do
        rm -f "$WORK/copy"
        sync
        t0=$(now)
        cp "$WORK/orig" "$WORK/copy"
        sync "$WORK/copy"
        t1=$(now)
        b=$(awk -v a="$t0" -v z="$t1" -v b="$b" 'BEGIN { t = z - a; if (b == "" || t < b) print t; else print b }')
        i=$((i + 1))
    done
    rm -f "$WORK/copy"
    echo "$b"
}

# best_pair CLI OPTIONS: the best hide and the best unhide of RUNS rounds,
# as "HIDE UNHIDE"; every round checks that the bytes came back.
best_pair() {
    cli=$1
    shift
    bh=""
    bu=""
    i=0
    while [ $i -lt "$RUNS" ]; do
        rm -rf "$XDG_DATA_HOME" "$WORK/back"
        cp "$WORK/orig" "$WORK/doc"
        sync
        t0=$(now)
        echo pw | "$cli" hide "$WORK/doc" --no-wipe "$@" >/dev/null
        t1=$(now)
        echo pw | "$cli" unhide doc "$WORK/back" >/dev/null
        t2=$(now)
        cmp -s "$WORK/orig" "$WORK/back" || { echo "the restored file differs" >&2; exit 1; }
        bh=$(awk -v a="$t0" -v z="$t1" -v b="$bh" 'BEGIN { t = z - a; if (b == "" || t < b) print t; else print b }')
        bu=$(awk -v a="$t1" -v z="$t2" -v b="$bu" 'BEGIN { t = z - a; if (b == "" || t < b) print t; else print b }')
        i=$((i + 1))
    done
    rm -f "$WORK/doc" "$WORK/back"
    echo "$bh $bu"
}

echo "file: $SIZE_MIB MiB in $WORK ($(df -T "$WORK" | awk 'NR == 2 { print $2 }')), best of $RUNS runs"
t_cp=$(best_cp)
row "cp + sync" "$t_cp"
for who in this other; do
    if [ "$who" = this ]; then cli=$CLI; else cli=$OTHER; fi
    [ -n "$cli" ] || continue
    [ -x "$cli" ] || { echo "no $cli" >&2; exit 2; }
    echo "$who: $cli"
    set -- $(best_pair "$cli")
    row "hide --no-wipe (lock, read back)" "$1"
    row "unhide (unlock, checked)" "$2"
    set -- $(best_pair "$cli" --no-lock)
    row "hide --no-wipe --no-lock (copy, read back)" "$1"
    row "unhide (copy, checked)" "$2"
done
