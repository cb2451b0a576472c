#!/usr/bin/env bash
# The VBScript engine against CPython (and Lua 5.4 with --lua) on the same loops. Each benchmark NAME.vbs has
# twins NAME.py and NAME.lua that compute the same result; all take the loop count N as their argument and print
# the same line, which is checked. A loop's time is the best of R runs at N minus the best of R runs at N = 0 (start-up, compiling
# and printing, reported apart), so start-up costs of either interpreter stay out of the ratio.
# Times are CPU seconds (user + system) of the process: on a machine shared with other work they move far
# less than wall-clock times. Runs alternate between the two programs.
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
python=/usr/bin/python3
vbsrun=""
baseline=""
lua=""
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
(above 1: the engine is faster); with --lua also Lua 5.4 and the ratio lua / vbsrun.
Benchmarks: ${all[*]} (default: all).

options:
  --python PATH   the Python interpreter to compare with (default /usr/bin/python3; give a full path,
                  not a version-manager shim whose start-up would be measured)
  --vbsrun PATH   the vbsrun to time (default BUILD/bin/vbsrun)
  --baseline PATH a second vbsrun (an earlier build) timed in the same run, alternating with the others,
                  with its own ratios
  --lua PATH      also time the Lua twins with this interpreter (e.g. /usr/bin/lua5.4, Debian's lua5.4)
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
        --lua) lua="${2:?--lua needs a path}"; shift 2 ;;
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
[ -z "$lua" ] || [ -x "$lua" ] || { echo "run.sh: no Lua at $lua; install Debian's lua5.4 or name one" >&2; exit 1; }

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
[ -z "$lua" ] || echo "lua: $lua ($("$lua" -v 2>&1))"
echo "$clock seconds, best of $runs; loop = run at N minus run at N=0 (start-up, reported apart)"
echo "ratios: the other program's loop time / the engine's (above 1: the engine is faster)"
# The programs timed, in the order they alternate: label, command.
labels=(vbsrun)
[ -z "$baseline" ] || labels+=(baseline)
labels+=(python3)
[ -z "$lua" ] || labels+=(lua)
command_of() {
    case "$1" in
        vbsrun) echo "$vbsrun" ;;
        baseline) echo "$baseline" ;;
        python3) echo "$python" ;;
        lua) echo "$lua" ;;
    esac
}
suffix_of() {
    case "$1" in
        python3) echo py ;;
        lua) echo lua ;;
        *) echo vbs ;;
    esac
}
header="$(printf "%-11s %10s" benchmark N)"
for l in "${labels[@]}"; do header+="$(printf " %9s" "$l")"; done
for e in vbsrun baseline; do
    [[ " ${labels[*]} " == *" $e "* ]] || continue
    header+="$(printf " %13s" "py/$e")"
    [ -z "$lua" ] || header+="$(printf " %13s" "lua/$e")"
done
for l in "${labels[@]}"; do header+="$(printf " %11s" "$l start")"; done
echo "$header"
for name in "${names[@]}"; do
    n=$(count "$name")
    declare -A best=() start=()
    for l in "${labels[@]}"; do
        f="$here/$name.$(suffix_of "$l")"
        [ -f "$f" ] || { echo "run.sh: $f missing" >&2; exit 2; }
        best[$l]=999999 start[$l]=999999
    done
    for _ in $(seq "$runs"); do
        for l in "${labels[@]}"; do
            t=$(seconds "$(command_of "$l")" "$here/$name.$(suffix_of "$l")" "$n"); best[$l]=$(min "${best[$l]}" "$t")
            cp "$out" "$work/out.$l"
        done
        for l in "${labels[@]}"; do
            [ "$l" = python3 ] || cmp -s "$work/out.$l" "$work/out.python3" || {
                echo "run.sh: $name prints different results: $l '$(cat "$work/out.$l")'," \
                    "python '$(cat "$work/out.python3")'" >&2
                exit 1
            }
        done
        for l in "${labels[@]}"; do
            t=$(seconds "$(command_of "$l")" "$here/$name.$(suffix_of "$l")" 0); start[$l]=$(min "${start[$l]}" "$t")
        done
    done
    line="$(printf "%-11s %10d" "$name" "$n")"
    declare -A loop=()
    for l in "${labels[@]}"; do
        loop[$l]=$(awk -v b="${best[$l]}" -v s="${start[$l]}" 'BEGIN { d = b - s; if (d < 0.001) d = 0.001; printf "%.3f", d }')
        line+="$(printf " %8.3fs" "${loop[$l]}")"
    done
    for e in vbsrun baseline; do
        [ -n "${loop[$e]:-}" ] || continue
        line+="$(awk -v a="${loop[python3]}" -v b="${loop[$e]}" 'BEGIN { printf " %12.2fx", a / b }')"
        [ -z "$lua" ] || line+="$(awk -v a="${loop[lua]}" -v b="${loop[$e]}" 'BEGIN { printf " %12.2fx", a / b }')"
    done
    for l in "${labels[@]}"; do line+="$(printf " %10.3fs" "${start[$l]}")"; done
    echo "$line"
    unset best start loop
done

if [ -x "$build/bench/vbs/bench_vbs_compile" ]; then
    echo
    "$build/bench/vbs/bench_vbs_compile" --benchmark_min_time=1
fi
