#!/usr/bin/env bash
# Times the host kit's step compiled to WebAssembly (under node) against the
# same step compiled natively, on the same piles, for both of the kit's steps
# (the solver's and the drivers'): one source,
# web/bench/pile_bench.cpp, built by the release preset (gcc, -O3) and by the
# wasm preset (em++, -O3), run in alternation. WebAssembly steps on one
# thread, so the native step is timed twice: on one thread (like for like:
# the same work, the same single core) and on the machine's threads (what
# a native host gets as shipped). Prints the median ms per step of each
# and the ratios wasm / native on one thread and wasm / native threaded.
# Each run steps one untimed pile first (see pile_bench.cpp).
# Usage: bench/wasm_vs_native.sh [repetitions = 5] [steps = 300]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
reps=${1:-5}
steps=${2:-300}
scripts/deps.sh web >/dev/null
cmake --preset release >/dev/null
cmake --build --preset release -j4 --target torvik_web_pile_bench >/dev/null
cmake --preset wasm >/dev/null
cmake --build --preset wasm -j4 --target pile_bench >/dev/null
native=build/release/web/torvik_web_pile_bench
wasm=web/dist/tools/pile_bench.cjs

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "kit step on a pile of boxes, $steps steps of 1/60 s, sleeping off, median of $reps"
echo "native: $("${CXX:-c++}" --version | head -1); wasm: $(em++ --version | head -1 | cut -c1-40), node $(node --version)"
printf '%-8s %-6s %12s %12s %12s %10s %10s\n' step boxes native_1t_ms native_mt_ms wasm_ms \
    'wasm/1t' 'wasm/mt' 
tmp=$(mktemp -d)
for stepper in solver drivers; do
    for n in 100 400 1600; do
        : >"$tmp/one" && : >"$tmp/many" && : >"$tmp/wasm"
        for ((r = 0; r < reps; ++r)); do
            "$native" "$n" "$steps" 1 "$stepper" 1 | awk '{ print $4 }' >>"$tmp/one"
            "$native" "$n" "$steps" 1 "$stepper" 0 | awk '{ print $4 }' >>"$tmp/many"
            node "$wasm" "$n" "$steps" 1 "$stepper" | awk '{ print $4 }' >>"$tmp/wasm"
        done
        a=$(median <"$tmp/one")
        m=$(median <"$tmp/many")
        b=$(median <"$tmp/wasm")
        awk -v s="$stepper" -v n="$n" -v a="$a" -v m="$m" -v b="$b" \
            'BEGIN { printf "%-8s %-6s %12.4f %12.4f %12.4f %10.2f %10.2f\n", s, n, a, m, b, b / a, b / m }'
    done
done
rm -rf "$tmp"
