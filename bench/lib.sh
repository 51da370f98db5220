# SPDX-License-Identifier: GPL-3.0-or-later
# What every bench script shares; each sources it (bash):
#
#   bench_init USAGE DEFAULT_SIZE_MIB DEFAULT_RUNS "$@"
#       reads [BUILD_FOLDER [SIZE_MIB [MORE...]]] and RUNS; sets build (the
#       build folder, default build/ at the top of the tree), size_mib,
#       runs, cli (cloakbox-cli in the build) and bench_more (MORE...).
#       -h or --help prints USAGE. Nothing is built here.
#   bench_need TOOL...         every tool on PATH
#   bench_program PATH HINT    an executable of the build, else HINT
#   bench_workdir              $work: a fresh folder in WORK_DIR (default:
#                              the build folder, on the disk the build lives
#                              on), removed at exit; XDG_DATA_HOME inside it
#   bench_random FILE MIB      MIB MiB of random bytes
#   bench_best [-n COUNT] [-p PREPARE] COMMAND...
#                              the best wall time of COUNT runs (default
#                              RUNS) in seconds; before each run PREPARE is
#                              evaluated and the disks are synced, untimed
#   bench_cpu [-n COUNT] [-p PREPARE] COMMAND...
#                              the least CPU time (user + system, its
#                              children's included) of COUNT runs, in
#                              seconds; PREPARE as for bench_best
#   bench_median               the median of the numbers on standard input
#   bench_copy_flushed SRC DST cp, then fdatasync of the copy (as
#                              cloakbox-cli flushes what it writes)
#   bench_table REF SECONDS [REF2 SECONDS2]
#                              a table header; its rows give the ratio to
#                              each reference (a missing one shows "-")
#   bench_row NAME SECONDS     a row: seconds, MiB/s of SIZE_MIB, ratios
#   bench_ratio NAME A B [GOAL]
#                              "ratio NAME: A/B", with the goal (at most
#                              GOAL) when there is one; also appended to
#                              the file BENCH_RATIOS when that is set
#                              (bench/run-all.sh collects them there)
#
# A usage error exits with 2, as does a missing tool or program; a failed
# measurement exits with 1.

set -euo pipefail
shopt -s inherit_errexit  # a failing command inside $(bench_best ...) stops the script
export LC_ALL=C           # a decimal point in the timer and in every figure

bench_name=$(basename "$(dirname "$(realpath "${BASH_SOURCE[1]}")")")
bench_top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

bench_usage_error() {
    printf '%s: %s\nusage: %s\n' "$bench_name" "$1" "$bench_usage" >&2
    exit 2
}

bench_fail() {
    printf '%s: %s\n' "$bench_name" "$1" >&2
    exit 1
}

bench_init() {
    bench_usage=$1
    local default_size=$2 default_runs=$3
    shift 3
    if [[ ${1:-} == -h || ${1:-} == --help ]]; then
        printf 'usage: %s\n' "$bench_usage"
        exit 0
    fi
    build=${1:-$bench_top/build}
    size_mib=${2:-$default_size}
    bench_more=("${@:3}")
    runs=${RUNS:-$default_runs}
    [[ $size_mib =~ ^[1-9][0-9]*$ ]] || bench_usage_error "SIZE_MIB is a whole number of MiB, not '$size_mib'"
    [[ $runs =~ ^[1-9][0-9]*$ ]] || bench_usage_error "RUNS is a whole number from 1, not '$runs'"
    [[ -d $build ]] || bench_usage_error "no build folder $build"
    build=$(cd "$build" && pwd)
    cli=$build/cli/cloakbox-cli
}

# bench_env_count NAME DEFAULT MAX: the whole number 1..MAX in the
# environment variable NAME, or DEFAULT; a usage error otherwise.
bench_env_count() {
    local value=${!1:-$2}
    [[ $value =~ ^[1-9][0-9]*$ ]] && ((value <= $3)) ||
        bench_usage_error "$1 is a whole number from 1 to $3, not '$value'"
    echo "$value"
}

bench_need() {
    local tool
    for tool; do
        command -v "$tool" >/dev/null || { echo "$bench_name: $tool is missing" >&2; exit 2; }
    done
}

bench_program() {
    [[ -x $1 ]] || { echo "$bench_name: no $1: $2" >&2; exit 2; }
}

bench_workdir() {
    work=$(mktemp -d "${WORK_DIR:-$build}/bench-$bench_name.XXXXXX")
    trap 'rm -rf "$work"' EXIT
    trap 'exit 130' INT TERM
    export XDG_DATA_HOME=$work/data
}

bench_random() {
    head -c $(($2 * 1048576)) /dev/urandom >"$1"
}

# bench_runs MEASURE [-n RUNS] [-p PREPARE] COMMAND...: runs COMMAND RUNS
# times (PREPARE evaluated before each, the disk synced) through MEASURE,
# which prints one figure in seconds; prints the smallest.
bench_runs() {
    local measure=$1 count=$runs prepare=
    shift
    while (($#)); do
        case $1 in
            -n) count=$2; shift 2 ;;
            -p) prepare=$2; shift 2 ;;
            *) break ;;
        esac
    done
    local i
    for ((i = 0; i < count; i++)); do
        [[ -z $prepare ]] || eval "$prepare"
        sync
        "$measure" "$@"
    done | sort -n | head -n 1
}

bench_wall_time() {
    local start=${EPOCHREALTIME/./} took
    "$@" >/dev/null
    took=$((${EPOCHREALTIME/./} - start))
    printf '%d.%06d\n' $((took / 1000000)) $((took % 1000000))
}

bench_cpu_time() {
    # The second line of `times` in a subshell: what its children used.
    ( "$@" >/dev/null; times ) | awk 'function s(t, a) { split(t, a, "m"); sub("s", "", a[2]); return a[1] * 60 + a[2] }
        NR == 2 { printf "%.6f\n", s($1) + s($2) }'
}

# The best wall-clock time, or the least CPU time, of COMMAND (options as
# bench_runs).
bench_best() { bench_runs bench_wall_time "$@"; }
bench_cpu() { bench_runs bench_cpu_time "$@"; }

bench_median() {
    sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'
}

bench_copy_flushed() {
    cp "$1" "$2" && sync -d "$2"
}

bench_table() {
    bench_refs=("$@")
    local header
    header=$(printf '%-44s %9s %9s' command seconds "MiB/s")
    if (($# >= 2)); then header+=$(printf ' %14s' "vs $1"); fi
    if (($# >= 4)); then header+=$(printf ' %14s' "vs $3"); fi
    printf '%s\n' "$header"
}

bench_row() {
    awk -v name="$1" -v t="$2" -v mib="$size_mib" -v r1="${bench_refs[1]:-}" -v r2="${bench_refs[3]:-}" \
        -v n="${#bench_refs[@]}" 'BEGIN {
        printf "%-44s %9.3f %9.1f", name, t, mib / t
        if (n >= 2) printf " %14s", (r1 > 0 ? sprintf("%.2fx", t / r1) : "-")
        if (n >= 4) printf " %14s", (r2 > 0 ? sprintf("%.2fx", t / r2) : "-")
        print ""
    }'
}

bench_ratio() {
    local line
    line=$(awk -v name="$1" -v a="$2" -v b="$3" -v goal="${4:-}" 'BEGIN {
        r = a / b
        printf "ratio %s: %.2f", name, r
        if (goal != "") printf " (goal: at most %s%s)", goal, (r <= goal + 0 ? "" : ", missed")
        print ""
    }')
    printf '%s\n' "$line"
    [[ -z ${BENCH_RATIOS:-} ]] || printf '%s: %s\n' "$bench_name" "${line#ratio }" >>"$BENCH_RATIOS"
}
