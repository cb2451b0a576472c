#!/usr/bin/env bash
# The VBScript engine against CPython on the same loops. Each benchmark NAME.vbs has a twin NAME.py that
# computes the same result; both take the loop count N as their argument and print the same line, which is
# checked. A loop's time is the best of R runs at N minus the best of R runs at N = 0 (start-up, compiling
# and printing, reported apart), so start-up costs of either interpreter stay out of the ratio.
# Times are CPU seconds (user + system) of the process: on a machine shared with other work they move far
# less than wall-clock times. Runs alternate between the two programs.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
python=/usr/bin/python3
vbsrun=""
baseline=""
build="$here/../../build"
runs=5
scale=1
clock=cpu
names=()
all=(arith strings arrays dictionary calls classes strfuncs)

usage() {
    cat <<EOF
usage: bench/vbs/run.sh [options] [benchmark...]

Times each benchmark loop with vbsrun and with CPython and prints the ratio python / vbsrun
(above 1: the engine is faster). Benchmarks: ${all[*]} (default: all).

options:
  --python PATH   the Python interpreter to compare with (default /usr/bin/python3; give a full path,
                  not a version-manager shim whose start-up would be measured)
  --vbsrun PATH   the vbsrun to time (default BUILD/bin/vbsrun)
  --baseline PATH a second vbsrun (an earlier build) timed in the same run, alternating with the others,
                  with its own ratio to Python
  --build DIR     build directory holding bin/vbsrun and bench/vbs/bench_vbs_compile (default ./build)
  --runs R        runs per measurement, the best counts (default 5)
  --scale F       multiply every loop count by F (default 1: about 1-3 s of CPython per loop)
  --wall          compare wall-clock seconds instead of CPU seconds
  -h, --help      this text
EOF
}

while [ $# -gt 0 ]; do
    case "$1" in
        --python) python="${2:?--python needs a path}"; shift 2 ;;
        --vbsrun) vbsrun="${2:?--vbsrun needs a path}"; shift 2 ;;
        --baseline) baseline="${2:?--baseline needs a path}"; shift 2 ;;
        --build) build="${2:?--build needs a directory}"; shift 2 ;;
        --runs) runs="${2:?--runs needs a number}"; shift 2 ;;
        --scale) scale="${2:?--scale needs a number}"; shift 2 ;;
        --wall) clock=wall; shift ;;
        -h|--help) usage; exit 0 ;;
        -*) echo "run.sh: unknown option $1" >&2; usage >&2; exit 2 ;;
        *) names+=("$1"); shift ;;
    esac
done
[ ${#names[@]} -gt 0 ] || names=("${all[@]}")
[ -n "$vbsrun" ] || vbsrun="$build/bin/vbsrun"
[[ "$runs" =~ ^[1-9][0-9]*$ ]] || { echo "run.sh: --runs wants a whole number above 0, not '$runs'" >&2; exit 2; }
[[ "$scale" =~ ^[0-9]*\.?[0-9]+$ ]] || { echo "run.sh: --scale wants a positive number, not '$scale'" >&2; exit 2; }
[ -x "$vbsrun" ] || { echo "run.sh: no vbsrun at $vbsrun; build it: cmake --build build --target vbsrun" >&2; exit 1; }
[ -x "$python" ] || { echo "run.sh: no Python at $python; name one with --python" >&2; exit 1; }
[ -z "$baseline" ] || [ -x "$baseline" ] || { echo "run.sh: no baseline vbsrun at $baseline" >&2; exit 1; }

# Loop counts: 1.2-1.5 s of CPython 3.11 each on a 2-core x86-64 at 2.1 GHz.
count() {
    local n
    case "$1" in
        arith) n=28000000 ;;
        strings) n=12000000 ;;
        arrays) n=24000000 ;;
        dictionary) n=3000000 ;;
        calls) n=30000000 ;;
        classes) n=11000000 ;;
        strfuncs) n=7000000 ;;
        *) echo "run.sh: unknown benchmark '$1' (known: ${all[*]})" >&2; exit 2 ;;
    esac
    awk -v n="$n" -v f="$scale" 'BEGIN { printf "%d", n * f }'
}

# Seconds of one run; the program's output goes to the file named by $out.
seconds() {
    local TIMEFORMAT t
    if [ "$clock" = cpu ]; then TIMEFORMAT='%3U %3S'; else TIMEFORMAT='%3R 0'; fi
    t=$( { time "$@" >"$out" 2>&1; } 2>&1 ) || { echo "run.sh: failed: $*" >&2; cat "$out" >&2; return 1; }
    awk -v t="$t" 'BEGIN { split(t, p, " "); printf "%.3f", p[1] + p[2] }'
}

min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a < b) ? a : b }'; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
out="$work/out"

echo "vbsrun: $vbsrun"
[ -z "$baseline" ] || echo "baseline: $baseline"
echo "python: $python ($("$python" --version 2>&1))"
echo "$clock seconds, best of $runs; loop = run at N minus run at N=0 (start-up, reported apart)"
if [ -n "$baseline" ]; then
    printf "%-11s %10s %9s %9s %8s %9s %8s %12s %12s\n" benchmark N vbsrun python3 ratio baseline ratio \
        "vbs start" "py start"
else
    printf "%-11s %10s %9s %9s %8s %12s %12s\n" benchmark N vbsrun python3 ratio "vbs start" "py start"
fi
for name in "${names[@]}"; do
    n=$(count "$name")
    [ -f "$here/$name.vbs" ] && [ -f "$here/$name.py" ] || { echo "run.sh: $name.vbs or $name.py missing" >&2; exit 2; }
    bv=999999 bp=999999 bb=999999 sv=999999 sp=999999 sb=999999
    for _ in $(seq "$runs"); do
        t=$(seconds "$vbsrun" "$here/$name.vbs" "$n"); bv=$(min "$bv" "$t"); cp "$out" "$work/vbs"
        if [ -n "$baseline" ]; then
            t=$(seconds "$baseline" "$here/$name.vbs" "$n"); bb=$(min "$bb" "$t"); cp "$out" "$work/base"
        fi
        t=$(seconds "$python" "$here/$name.py" "$n"); bp=$(min "$bp" "$t"); cp "$out" "$work/py"
        for f in vbs base; do
            [ -f "$work/$f" ] || continue
            if ! cmp -s "$work/$f" "$work/py"; then
                echo "run.sh: $name prints different results: $f '$(cat "$work/$f")', python '$(cat "$work/py")'" >&2
                exit 1
            fi
        done
        t=$(seconds "$vbsrun" "$here/$name.vbs" 0); sv=$(min "$sv" "$t")
        if [ -n "$baseline" ]; then t=$(seconds "$baseline" "$here/$name.vbs" 0); sb=$(min "$sb" "$t"); fi
        t=$(seconds "$python" "$here/$name.py" 0); sp=$(min "$sp" "$t")
    done
    awk -v name="$name" -v n="$n" -v bv="$bv" -v bp="$bp" -v bb="$bb" -v sv="$sv" -v sp="$sp" -v sb="$sb" \
        -v withBase="${baseline:+1}" 'BEGIN {
        lv = bv - sv; lp = bp - sp; lb = bb - sb
        if (lv < 0.001) lv = 0.001
        if (lb < 0.001) lb = 0.001
        if (withBase)
            printf "%-11s %10d %8.3fs %8.3fs %7.2fx %8.3fs %7.2fx %11.3fs %11.3fs\n", name, n, lv, lp, lp / lv,
                lb, lp / lb, sv, sp
        else
            printf "%-11s %10d %8.3fs %8.3fs %7.2fx %11.3fs %11.3fs\n", name, n, lv, lp, lp / lv, sv, sp }'
    rm -f "$work/vbs" "$work/base"
done

if [ -x "$build/bench/vbs/bench_vbs_compile" ]; then
    echo
    "$build/bench/vbs/bench_vbs_compile" --benchmark_min_time=1
fi
