#!/usr/bin/env bash
# A short fuzzing run: every libFuzzer target for a few seconds, all at once,
# from the committed seed corpus, with a fixed random seed so that a run can
# be repeated (see fuzz/README.md for longer runs).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
start=$SECONDS
TORVIK_FUZZ_SEED=${TORVIK_FUZZ_SEED:-1} fuzz/run.sh "${TORVIK_FUZZ_SECONDS:-20}"
echo "fuzz check: $((SECONDS - start)) s"
