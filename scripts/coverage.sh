#!/usr/bin/env bash
# Line and branch coverage of the library (src/) by every test: builds the
# `coverage` preset (gcc --coverage, no optimisation) in build/coverage, runs
# ctest, and prints gcovr's tables per file and the totals. Nothing is
# asserted: a failing test is reported and the figures are printed anyway.
# Usage: scripts/coverage.sh [extra ctest arguments, e.g. -LE long]
# Writes build/coverage/coverage.html (per line, with branches) as well.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
scripts/deps.sh test
scripts/deps.sh coverage
dir=build/coverage
rm -rf "$dir"  # no notes of sources that have moved or gone
cmake --preset coverage >/dev/null
cmake --build "$dir" -j4 >/dev/null
# The coverage build's library carries gcc's coverage runtime, whose symbols
# it exports: the checks of the exported symbols and of the installed package
# are about the release build and do not run here.
status=0
ctest --test-dir "$dir" -j4 --output-on-failure -E '^interface[.](exports|install)$' "$@" \
    >"$dir/ctest.log" 2>&1 || status=$?
grep -E 'tests passed|tests failed' "$dir/ctest.log" || true
((status == 0)) || echo "warning: some tests failed (see $dir/ctest.log); coverage is of what ran" >&2

gcovr_args=(--root . --filter 'src/' --object-directory "$dir"
            --exclude-directories "$dir/CMakeFiles"
            --exclude-unreachable-branches --exclude-throw-branches)
echo "== lines"
gcovr "${gcovr_args[@]}" --txt
echo "== branches"
gcovr "${gcovr_args[@]}" --txt --branches
gcovr "${gcovr_args[@]}" --html-details "$dir/coverage.html" --print-summary
