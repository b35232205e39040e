#!/usr/bin/env bash
# A short fuzzing run: every libFuzzer target for a few seconds, all at once,
# from the committed seed corpus, with a fixed random seed so that a run can
# be repeated (see fuzz/README.md for longer runs).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
start=$SECONDS
# The kit target's run is a number of inputs rather than a time, so that it
# goes through the same inputs on any machine (fuzz/README.md).
TORVIK_FUZZ_SEED=${TORVIK_FUZZ_SEED:-1} TORVIK_FUZZ_KIT_RUNS=${TORVIK_FUZZ_KIT_RUNS:-2000} \
    fuzz/run.sh "${TORVIK_FUZZ_SECONDS:-20}"
echo "fuzz check: $((SECONDS - start)) s"
