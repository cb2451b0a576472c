#!/usr/bin/env bash
# Times each benchmark script with vbsrun and its Python twin with python3, and prints the ratios
# (python3 time / vbsrun time: above 1 means the engine is faster). Usage: bench/vbs/run.sh [build dir]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="${1:-$here/../../build}"
vbsrun="$build/bin/vbsrun"
[ -x "$vbsrun" ] || { echo "build vbsrun first: cmake --build $build --target vbsrun" >&2; exit 1; }

seconds() {
    local start end
    start=$(date +%s.%N)
    "$@" >/dev/null
    end=$(date +%s.%N)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }' 
}

best() {
    # The best of three runs, to keep noise from other work on the machine out.
    local b=999999 t
    for _ in 1 2 3; do
        t=$(seconds "$@")
        b=$(awk -v t="$t" -v b="$b" 'BEGIN { print (t < b) ? t : b }')
    done
    echo "$b"
}

printf "%-12s %10s %10s %8s\n" benchmark vbsrun python3 ratio
for script in arith strings arrays dictionary calls; do
    v=$(best "$vbsrun" "$here/$script.vbs")
    p=$(best python3 "$here/$script.py")
    printf "%-12s %9.3fs %9.3fs %7.2fx\n" "$script" "$v" "$p" "$(awk -v p="$p" -v v="$v" 'BEGIN { print p / v }')"
done
if [ -x "$build/bench/vbs/bench_vbs_compile" ]; then
    "$build/bench/vbs/bench_vbs_compile" --benchmark_min_time=1
fi
