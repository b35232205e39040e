#!/usr/bin/env bash
# The demo's scene stepped in 8 threads at once, each on its own arrays, under
# ThreadSanitizer (preset 'tsan'): no data race, and every thread ends with
# the serial result bit for bit. Only that test is built.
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
cmake --build --preset tsan --target torvik_threads >/dev/null
TSAN_OPTIONS="halt_on_error=1 exitcode=66" build/tsan/tests/reliability/torvik_threads "${TORVIK_THREAD_STEPS:-2000}"
echo "thread check: $((SECONDS - start)) s"
