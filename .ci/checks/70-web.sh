#!/usr/bin/env bash
# The WebAssembly package: builds it with Debian's emscripten (the wasm
# preset, warnings as errors), runs its tests under node's test runner (a
# falling box, bad input, the native build's scene hashes, the TypeScript
# declarations, ...), then writes the playground with torvik-demo
# --playground from a native build and opens it in headless Chromium, which
# is skipped, and says so, where no browser could be installed.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
scripts/deps.sh web
start=$SECONDS

cmake --preset wasm >/dev/null
cmake --build --preset wasm -j4 >/dev/null

(cd web && node --test test/)

# The demo of a native build made after the wasm build carries the
# playground that build wrote.
native=build/web-native
cmake -S . -B "$native" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTORVIK_BUILD_TESTS=OFF \
    -DTORVIK_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$native" -j4 --target torvik-demo >/dev/null

"$native/demo/torvik-demo" --playground "$native/torvik-playground.html"
cmp "$native/torvik-playground.html" web/dist/torvik-playground.html

status=0
node web/browser-test/playground.mjs "$native/torvik-playground.html" "$native/playground.png" demo ||
    status=$?
if [ "$status" -eq 77 ]; then
    echo "playground browser check skipped (see above)"
elif [ "$status" -ne 0 ]; then
    exit "$status"
fi
echo "web check: $((SECONDS - start)) s"
