#!/usr/bin/env bash
# Builds the fuzz targets (preset 'fuzz': clang, libFuzzer, ASan, UBSan) and
# runs each of them for the given number of seconds, all at once, starting
# from the committed seed corpus. New inputs go to build/fuzz/corpus/<target>
# (the committed corpus is never changed); crashes to build/fuzz/artifacts/.
# Usage: fuzz/run.sh [seconds per target, default 600] [target...]
# TORVIK_FUZZ_SEED fixes libFuzzer's random seed (CI uses 1);
# TORVIK_FUZZ_KIT_RUNS runs exactly that many inputs of the kit target (CI
# uses 2000).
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
newdirs=()
for t in "${targets[@]}"; do
    mkdir -p "$out/$t"
    time=$seconds
    corpora=("$out/$t" "fuzz/corpus/$t")
    limit=()
    if [ "$t" = kit ] && [ -n "${TORVIK_FUZZ_KIT_RUNS:-}" ]; then
        # TORVIK_FUZZ_KIT_RUNS: the kit target runs exactly that many inputs
        # (CI: the same inputs on any machine, however fast or slow, and
        # whatever an earlier run left in build/fuzz/corpus). So nothing
        # that varies from run to run may steer it: the seed inputs go in
        # name order (not the directory's), new inputs to an empty
        # directory, and no comparison operands feed its dictionary (heap
        # addresses among them differ between runs); the time limit is
        # only a backstop.
        time=$((seconds > 600 ? seconds : 600))
        fresh="$out/kit-capped"
        rm -rf "$fresh"
        mkdir -p "$fresh"
        find "fuzz/corpus/$t" -type f | LC_ALL=C sort | paste -sd, >"$fresh.seeds"
        corpora=("$fresh")
        limit=(-runs="$TORVIK_FUZZ_KIT_RUNS" -use_cmp=0 -seed_inputs=@"$fresh.seeds")
    fi
    "$bin/fuzz_$t" -max_total_time="$time" "${limit[@]}" -max_len=512 -print_final_stats=1 ${TORVIK_FUZZ_SEED:+-seed=$TORVIK_FUZZ_SEED} \
        -artifact_prefix="$art/$t-" "${corpora[@]}" >"$art/$t.log" 2>&1 &
    pids+=($!)
    newdirs+=("${corpora[0]}")
done
status=0
for k in "${!targets[@]}"; do
    t=${targets[k]}
    if wait "${pids[k]}"; then result=ok; else result=FAILED; status=1; fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$art/$t.log")
    seeds=$(find "fuzz/corpus/$t" -type f | wc -l)
    found=$(find "${newdirs[k]}" -type f | wc -l)
    printf '  %-12s %-6s %12s executions, seed corpus %4d inputs, %4d found\n' "$t" "$result" \
        "${runs:-?}" "$seeds" "$found"
    [ $result = ok ] || grep -m5 -E 'invariant broken|ERROR|runtime error' "$art/$t.log" | sed 's/^/    /' >&2
done
[ $status -eq 0 ] || echo "failing inputs and logs are in $art/" >&2
exit $status
