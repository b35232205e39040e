#!/usr/bin/env bash
# Under ThreadSanitizer (preset 'tsan'), only these tests built: the demo's
# scene stepped in 8 threads at once, each on its own arrays, every thread
# ending with the serial result bit for bit; and the solver step on 1, 2, 3,
# 8 and 16 threads of one scene's pool, every array the same bit for bit;
# and the thread pool's own tests (loops, team runs and their phases). No
# data race in any.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
scripts/deps.sh tsan
start=$SECONDS
cmake --preset tsan >/dev/null
targets=$(ninja -C build/tsan -t targets all)
if ! grep -q '^torvik_threads:' <<<"$targets"; then
    echo "  the host kit is not built here: no thread test"
    exit 0
fi
cmake --build --preset tsan --target torvik_threads torvik_kit_threads_test \
    torvik_kit_internals_test >/dev/null
export TSAN_OPTIONS="halt_on_error=1 exitcode=66"
build/tsan/tests/reliability/torvik_threads "${TORVIK_THREAD_STEPS:-2000}"
build/tsan/kit/tests/torvik_kit_threads_test
build/tsan/kit/tests/torvik_kit_internals_test
echo "thread check: $((SECONDS - start)) s"
