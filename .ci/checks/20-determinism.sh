#!/usr/bin/env bash
# The same scenes give the same bits with gcc and clang, at -O0, -O2 and -O3
# and with -march=native: each build compiles only the determinism programs
# (and the library), runs them, and each compares its hash with the one it
# records.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
scripts/deps.sh fuzz >/dev/null  # clang
start=$SECONDS
status=0
for cc in gcc clang; do
    case $cc in gcc) cxx=g++ ;; clang) cxx=clang++ ;; esac
    for flags in -O0 -O2 -O3 "-O2 -march=native"; do
        dir=build/determinism-$cc-${flags// /}
        cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=$cc \
              -DCMAKE_CXX_COMPILER=$cxx -DTORVIK_EXTRA_FLAGS="$flags" >/dev/null
        mapfile -t targets < <(ninja -C "$dir" -t targets all |
                               sed -n 's/^\(torvik_determinism[a-z_]*\): .*/\1/p' | sort -u)
        cmake --build "$dir" --target "${targets[@]}" >/dev/null
        line=""
        for t in "${targets[@]}"; do
            exe=$(find "$dir/tests/reliability" -maxdepth 1 -name "$t" -type f)
            if out=$("$exe"); then r=ok; else r=MISMATCH; status=1; fi
            line+="  $t: $(printf '%s\n' "$out" | grep -o 'hash [0-9a-f]*' | tr '\n' ' ')$r"
        done
        printf '%-6s %-18s%s\n' "$cc" "$flags" "$line"
    done
done
echo "determinism check: $((SECONDS - start)) s"
exit $status
