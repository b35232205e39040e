#!/usr/bin/env bash
# The box-box contact gives the same bits on every processor: the portable
# program (tests/reference/contact_portable.cpp) is built for x86-64 with the
# SSE2 lanes and with the plain pairs, and cross-built for aarch64 and
# ppc64le (run under qemu); every build must match the straightforward
# version on every pair and all must print the same hash.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
scripts/deps.sh portable >/dev/null
start=$SECONDS
dir=build/portable
mkdir -p "$dir"
flags=(-O2 -std=c++17 -ffp-contract=off -fno-fast-math -Iinclude -Isrc -Itests -DTORVIK_BUILDING)
sources=(tests/reference/contact_portable.cpp src/*/*.cpp)
g++ "${flags[@]}" "${sources[@]}" -o "$dir/x86-sse2" &
g++ "${flags[@]}" -DTORVIK_LANES_SCALAR "${sources[@]}" -o "$dir/x86-plain" &
aarch64-linux-gnu-g++ "${flags[@]}" -static "${sources[@]}" -o "$dir/aarch64" &
powerpc64le-linux-gnu-g++ "${flags[@]}" -static "${sources[@]}" -o "$dir/ppc64le" &
wait
declare -A run=([x86-sse2]="" [x86-plain]="" [aarch64]=qemu-aarch64 [ppc64le]=qemu-ppc64le)
status=0
hashes=()
for build in x86-sse2 x86-plain aarch64 ppc64le; do
    if out=$(${run[$build]} "$dir/$build" 50000); then r=ok; else r=MISMATCH; status=1; fi
    printf '  %-10s %s %s\n' "$build" "$out" "$r"
    hashes+=("$(printf '%s\n' "$out" | sed -n 's/.*hash \([0-9a-f]*\).*/\1/p')")
done
if [ "$(printf '%s\n' "${hashes[@]}" | sort -u | wc -l)" -ne 1 ]; then
    echo "the builds disagree" >&2
    status=1
fi
echo "portable check: $((SECONDS - start)) s"
exit $status
