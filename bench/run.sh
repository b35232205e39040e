#!/usr/bin/env bash
# Builds the benchmarks and runs them with the engines interleaved, writing
# the CSV files under bench/results/<machine>/.
# Usage: bench/run.sh [machine-name] [repetitions]
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
machine=${1:-$(hostname)}
reps=${2:-5}
scripts/deps.sh bench
cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
out=bench/results/$machine
mkdir -p "$out"
common=(--benchmark_repetitions="$reps" --benchmark_enable_random_interleaving=true)
build/bench/bench/torvik_bench "${common[@]}" --csv="$out/engines.csv" | tee "$out/engines.txt"
build/bench/bench/torvik_bench_internal "${common[@]}" --csv="$out/internal.csv" |
    tee "$out/internal.txt"
