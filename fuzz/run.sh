#!/usr/bin/env bash
# Builds the fuzz targets (preset 'fuzz': clang, libFuzzer, ASan, UBSan) and
# runs each of them for the given number of seconds, all at once, starting
# from the committed seed corpus. New inputs go to build/fuzz/corpus/<target>
# (the committed corpus is never changed); crashes to build/fuzz/artifacts/.
# Usage: fuzz/run.sh [seconds per target, default 600] [target...]
# TORVIK_FUZZ_SEED fixes libFuzzer's random seed (CI uses 1);
# TORVIK_FUZZ_KIT_RUNS caps the kit target's inputs (CI uses 900).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
seconds=${1:-600}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(math primitive segment_box plates box_box dynamics scene kit snapshot)

scripts/deps.sh fuzz
cmake --preset fuzz >/dev/null
cmake --build --preset fuzz --target torvik_fuzz_all >/dev/null
bin=build/fuzz/fuzz
out=build/fuzz/corpus
art=build/fuzz/artifacts
mkdir -p "$art"

pids=()
for t in "${targets[@]}"; do
    mkdir -p "$out/$t"
    # TORVIK_FUZZ_KIT_RUNS: the kit target stops after that many inputs
    # instead (CI: the same inputs on any machine, however fast).
    limit=()
    [ "$t" = kit ] && [ -n "${TORVIK_FUZZ_KIT_RUNS:-}" ] && limit=(-runs="$TORVIK_FUZZ_KIT_RUNS")
    "$bin/fuzz_$t" -max_total_time="$seconds" "${limit[@]}" -max_len=512 -print_final_stats=1 ${TORVIK_FUZZ_SEED:+-seed=$TORVIK_FUZZ_SEED} \
        -artifact_prefix="$art/$t-" "$out/$t" "fuzz/corpus/$t" >"$art/$t.log" 2>&1 &
    pids+=($!)
done
status=0
for k in "${!targets[@]}"; do
    t=${targets[k]}
    if wait "${pids[k]}"; then result=ok; else result=FAILED; status=1; fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$art/$t.log")
    seeds=$(find "fuzz/corpus/$t" -type f | wc -l)
    found=$(find "$out/$t" -type f | wc -l)
    printf '  %-12s %-6s %12s executions, seed corpus %4d inputs, %4d found\n' "$t" "$result" \
        "${runs:-?}" "$seeds" "$found"
    [ $result = ok ] || grep -m5 -E 'invariant broken|ERROR|runtime error' "$art/$t.log" | sed 's/^/    /' >&2
done
[ $status -eq 0 ] || echo "failing inputs and logs are in $art/" >&2
exit $status
