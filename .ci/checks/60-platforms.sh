#!/usr/bin/env bash
# The determinism scenes on ten targets, each compared with the one set of
# hashes recorded in the programs that step them: tests/reliability/
# determinism_c.c (scenes built through the C interface), determinism.cpp
# (the demo's scene through the host kit) and kit/tests/snapshot_fixture.cpp
# (a snapshot saved on x86-64, loaded and stepped): x86-64 with gcc and with
# clang, i686 with SSE2, x86-64 with musl (C scenes only: musl-gcc has no C++
# runtime), aarch64, ppc64le, riscv64 and s390x (big-endian) under qemu-user,
# Windows under wine, and wasm32 under node. Each target is a build of cmake/toolchains/scenes with the toolchain
# file of cmake/toolchains/, so every compile has the project's flags
# (-ffp-contract=off, no fast-math); ctest runs the programs through the
# toolchain's emulator. Builds run TORVIK_PLATFORM_JOBS (4) at a time.
# A target whose toolchain or emulator is missing fails the check, as does
# any hash that differs from the recorded one.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
start=$SECONDS
scripts/deps.sh platforms ||
    echo "platforms: installing the toolchains failed; targets without theirs fail below" >&2
echo "  tools ready after $((SECONDS - start)) s"

root=build/platforms
jobs=${TORVIK_PLATFORM_JOBS:-4}
export NODE_PATH=${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs  # emscripten's tools use Debian's acorn
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="

# name | toolchain file in cmake/toolchains (none: the host's) | cmake options | tools
targets=(
    "x86-64 gcc||-DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++|gcc g++"
    "x86-64 clang||-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++|clang clang++"
    "i686 sse2|i686-linux-gnu||i686-linux-gnu-gcc i686-linux-gnu-g++ /usr/i686-linux-gnu/lib/ld-linux.so.2"
    "x86-64 musl|x86_64-linux-musl|-DTORVIK_SCENES_KIT=OFF|musl-gcc g++ /lib/ld-musl-x86_64.so.1"
    "aarch64 qemu|aarch64-linux-gnu||aarch64-linux-gnu-gcc aarch64-linux-gnu-g++ qemu-aarch64"
    "ppc64le qemu|powerpc64le-linux-gnu||powerpc64le-linux-gnu-gcc powerpc64le-linux-gnu-g++ qemu-ppc64le"
    "riscv64 qemu|riscv64-linux-gnu||riscv64-linux-gnu-gcc riscv64-linux-gnu-g++ qemu-riscv64"
    "s390x qemu|s390x-linux-gnu||s390x-linux-gnu-gcc s390x-linux-gnu-g++ qemu-s390x"
    "windows wine|x86_64-w64-mingw32||x86_64-w64-mingw32-gcc x86_64-w64-mingw32-g++ wine64"
    "wasm32 node|emscripten||emcc em++ node"
)

have() {  # have <command or path>
    case $1 in
        /*) [ -x "$1" ] ;;
        wine64) command -v wine64 >/dev/null || [ -x /usr/lib/wine/wine64 ] ;;
        *) command -v "$1" >/dev/null ;;
    esac
}

one() {  # one <dir> <toolchain> <options>: configure, build, run; writes <dir>/scenes
    local dir=$1 toolchain=$2 options=$3 args=() t0=$SECONDS
    [ -z "$toolchain" ] || args+=(-DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/$toolchain.cmake")
    # shellcheck disable=SC2206
    [ -z "$options" ] || args+=($options)
    cmake -S cmake/toolchains/scenes -B "$dir" -G Ninja -Wno-dev -DCMAKE_BUILD_TYPE=Release \
        -DTORVIK_WARNINGS_AS_ERRORS=ON "${args[@]}" >"$dir/build.log" 2>&1 || return 1
    local programs=(torvik_determinism_c)
    [[ $options == *SCENES_KIT=OFF* ]] || programs+=(torvik_determinism torvik_snapshot_fixture)
    cmake --build "$dir" -j1 --target "${programs[@]}" >>"$dir/build.log" 2>&1 || return 1
    if [ "$toolchain" = x86_64-w64-mingw32 ]; then
        export WINEPREFIX=$PWD/$dir/wineprefix
        "$(command -v wine64 || echo /usr/lib/wine/wine64)" wineboot --init >/dev/null 2>&1 || true
    fi
    ctest --test-dir "$dir" -V --timeout 600 2>&1 | tr -d '\r' >"$dir/ctest.log" || true
    # Every line "<scene>, <n> bodies, <n> steps: hash <h> (expected <h>)" as
    # "<scene>|<n> bodies, <n> steps|<hash>|<expected>".
    sed -n 's/^[0-9]*: \(.*\), \([0-9]* bodies, [0-9]* steps\): hash \([0-9a-f]*\) (expected \([0-9a-f]*\)).*/\1|\2|\3|\4/p' \
        "$dir/ctest.log" >"$dir/scenes"
    echo $((SECONDS - t0)) >"$dir/seconds"
}

rm -rf "$root"
status=0
running=0
dirs=()
for t in "${targets[@]}"; do
    name=${t%%|*}
    dirs+=("$root/${name// /-}")
done
order=()  # the slow ones (under qemu, wine, node) first
for pass in slow fast; do
    for k in "${!targets[@]}"; do
        case ${targets[k]%%|*} in *qemu | *wine | *node) speed=slow ;; *) speed=fast ;; esac
        [ $speed != $pass ] || order+=("$k")
    done
done
for k in "${order[@]}"; do
    IFS='|' read -r name toolchain options tools <<<"${targets[k]}"
    dir=${dirs[k]}
    mkdir -p "$dir"
    lacking=()
    for tool in $tools; do have "$tool" || lacking+=("$tool"); done
    if ((${#lacking[@]})); then
        echo "toolchain missing: ${lacking[*]}" >"$dir/missing"
        continue
    fi
    if ((running >= jobs)); then
        wait -n || true
        running=$((running - 1))
    fi
    (one "$dir" "$toolchain" "$options" || touch "$dir/failed") &
    running=$((running + 1))
done
wait

# The columns: every scene any target ran, in the order they ran, with the
# hash recorded in its program.
scenes=() recorded=() steps=()
for dir in "${dirs[@]}"; do
    [ -f "$dir/scenes" ] || continue
    while IFS='|' read -r scene size hash expected; do
        for known in "${scenes[@]}"; do [ "$known" != "$scene" ] || continue 2; done
        scenes+=("$scene") recorded+=("$expected") steps+=("$size")
    done <"$dir/scenes"
done
for c in "${!scenes[@]}"; do
    printf '  %d  %s (%s)\n' $((c + 1)) "${scenes[c]}" "${steps[c]}"
done
line=""
for c in "${!scenes[@]}"; do line+=$(printf '%-18s' $((c + 1))); done
printf '  %-14s %sbuild + run\n' target "$line"
line=""
for c in "${!scenes[@]}"; do line+=$(printf '%-18s' "${recorded[c]}"); done
printf '  %-14s %s\n' recorded "${line%"${line##*[! ]}"}"
bad=()
((${#scenes[@]})) || bad+=("every target (no scene ran)")
for k in "${!targets[@]}"; do
    name=${targets[k]%%|*}
    dir=${dirs[k]}
    if [ -f "$dir/missing" ]; then
        printf '  %-14s %s\n' "$name" "$(cat "$dir/missing")"
        bad+=("$name (no toolchain)")
        continue
    fi
    if [ -f "$dir/failed" ] || [ ! -f "$dir/scenes" ]; then
        printf '  %-14s %s\n' "$name" "build failed; the end of $dir/build.log:"
        tail -n 20 "$dir/build.log" | sed 's/^/      /'
        bad+=("$name (build)")
        continue
    fi
    line="" differs=0
    for c in "${!scenes[@]}"; do
        h=$(grep -aF -- "${scenes[c]}|" "$dir/scenes" | head -1 | cut -d'|' -f3 || true)
        if [ -z "$h" ] && [[ ${targets[k]} == *SCENES_KIT=OFF* ]] &&
            [[ ${scenes[c]} == "demo scene"* || ${scenes[c]} == snapshot* ]]; then
            cell="(C only)"
        elif [ -z "$h" ]; then
            cell="none!" differs=1
        elif [ "$h" = "${recorded[c]}" ]; then
            cell=$h
        else
            cell="$h!" differs=1
        fi
        line+=$(printf '%-18s' "$cell")
    done
    printf '  %-14s %s%s s\n' "$name" "$line" "$(cat "$dir/seconds")"
    ((differs == 0)) || bad+=("$name")
done
echo "  (! marks a hash other than the recorded one; logs in $root/)"
if ((${#bad[@]})); then
    status=1
    echo "platforms check: FAILED on ${#bad[@]} of ${#targets[@]} targets: $(IFS=,; echo "${bad[*]}" | sed 's/,/, /g')"
else
    echo "platforms check: all ${#targets[@]} targets give the recorded hashes"
fi
echo "platforms check: $((SECONDS - start)) s"
exit $status
