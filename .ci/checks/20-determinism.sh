#!/usr/bin/env bash
# The same scenes give the same bits with gcc and clang, at -O0, -O2 and -O3
# and with -march=native: each build compiles only the determinism programs
# (and what they link), runs them, and each compares its hashes with the ones
# it records. The eight builds run at once.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
scripts/deps.sh fuzz >/dev/null  # clang
start=$SECONDS

one() {  # one <c compiler> <c++ compiler> <flags>: configure, build, run
    local dir=build/determinism-$1-${3// /}
    mkdir -p "$dir"
    if ! cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER="$1" \
            -DCMAKE_CXX_COMPILER="$2" -DTORVIK_EXTRA_FLAGS="$3" >"$dir/configure.log" 2>&1; then
        cat "$dir/configure.log"
        return 1
    fi
    local targets
    mapfile -t targets < <(ninja -C "$dir" -t targets all |
                           sed -n 's/^\(torvik_determinism[a-z_]*\): phony$/\1/p' | sort -u)
    cmake --build "$dir" --target "${targets[@]}" >/dev/null
    local t line="" r status=0
    for t in "${targets[@]}"; do
        if out=$("$dir/tests/reliability/$t"); then r=ok; else r=MISMATCH; status=1; fi
        line+="  $t: $(printf '%s\n' "$out" | grep -o 'hash [0-9a-f]*' | cut -d' ' -f2 | tr '\n' ' ')$r"
    done
    printf '%-6s %-18s%s\n' "$1" "$3" "$line"
    return $status
}

logs=$(mktemp -d)
pids=()
k=0
for pair in gcc:g++ clang:clang++; do
    for flags in -O0 -O2 -O3 "-O2 -march=native"; do
        one "${pair%%:*}" "${pair##*:}" "$flags" >"$logs/$k" 2>&1 &
        pids+=($!)
        k=$((k + 1))
    done
done
status=0
for k in "${!pids[@]}"; do
    wait "${pids[k]}" || status=1
    cat "$logs/$k"
done
rm -rf "$logs"
echo "determinism check: $((SECONDS - start)) s"
exit $status
