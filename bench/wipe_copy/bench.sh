#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Wipe and copy side by side with the standard tools, on one file:
#   one wipe pass (cloakbox-cli wipe --multiplier 10) against shred -n 1 -x,
#   both flushing to the disk; the wipe also reads its last pass back from
#   the disk (page cache dropped) and compares it, which shred does not;
#   cloakbox-cli copy against cp (the copy also flushes before it renames;
#   cp followed by sync is shown for comparison).
# Each figure is the best of RUNS runs (default 3). The work files go to
# WORK_DIR (default: a temporary folder inside BUILD_DIR, on the disk the
# build lives on) and are removed at the end.
#
# usage: bench.sh BUILD_DIR [SIZE_MIB=128]
set -eu

if [ $# -lt 1 ]; then
    echo "usage: $0 BUILD_DIR [SIZE_MIB=128]" >&2
    exit 2
fi
BUILD_DIR=$1
SIZE_MIB=${2:-128}
RUNS=${RUNS:-3}
CLI="$BUILD_DIR/cli/cloakbox-cli"
[ -x "$CLI" ] || { echo "no $CLI: build the cloakbox-cli target first" >&2; exit 2; }
for tool in shred cp sync awk date; do
    command -v "$tool" >/dev/null || { echo "$tool is missing" >&2; exit 2; }
done

WORK=$(mktemp -d "${WORK_DIR:-$BUILD_DIR}/bench-wipe-copy.XXXXXX")
trap 'rm -rf "$WORK"' EXIT INT TERM
# The wiper's leftover file goes to the data folder: keep it out of the user's.
export XDG_DATA_HOME="$WORK/data"

now() { date +%s.%N; }

# best "command..." : the shortest wall time of RUNS runs, in seconds.
best() {
    b=""
    i=0
    while [ $i -lt "$RUNS" ]; do
        [ -n "${PREPARE:-}" ] && eval "$PREPARE"
        t0=$(now)
        "$@" >/dev/null
        t1=$(now)
        b=$(awk -v a="$t0" -v z="$t1" -v b="$b" 'BEGIN { t = z - a; if (b == "" || t < b) print t; else print b }')
        i=$((i + 1))
    done
    echo "$b"
}

ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
row() { printf '  %-36s %8.3f s  %7.1f MiB/s\n' "$1" "$2" "$(awk -v t="$2" -v m="$SIZE_MIB" 'BEGIN { print m / t }')"; }

head -c $((SIZE_MIB * 1024 * 1024)) /dev/urandom >"$WORK/file"
sync

echo "file: $SIZE_MIB MiB in $WORK ($(df -T "$WORK" | awk 'NR == 2 { print $2 }')), best of $RUNS runs"
echo
echo "wipe, one pass, flushed (cloakbox-cli also reads it back from the disk):"
PREPARE=""
t_wipe=$(best "$CLI" wipe "$WORK/file" --multiplier 10)
t_shred=$(best shred -n 1 -x "$WORK/file")
row "cloakbox-cli wipe --multiplier 10" "$t_wipe"
row "shred -n 1 -x" "$t_shred"
echo "  ratio wipe / shred: $(ratio "$t_wipe" "$t_shred")  (goal: at most 1.50)"

echo
echo "copy:"
PREPARE='rm -f "$WORK/copy"; sync'
cat "$WORK/file" >/dev/null   # the source in the page cache for every contender
t_copy=$(best "$CLI" copy "$WORK/file" "$WORK/copy")
t_cp=$(best cp "$WORK/file" "$WORK/copy")
t_cpsync=$(best sh -c 'cp "$1" "$2" && sync "$2"' sh "$WORK/file" "$WORK/copy")
row "cloakbox-cli copy (flushed)" "$t_copy"
row "cp" "$t_cp"
row "cp && sync (flushed)" "$t_cpsync"
echo "  ratio copy / cp: $(ratio "$t_copy" "$t_cp")  (goal: at most 1.50)"
echo "  ratio copy / (cp && sync): $(ratio "$t_copy" "$t_cpsync")"
