#!/usr/bin/env bash
# Builds the library and runs the demo in the current folder (the replay page
# lands there); arguments go to the demo. With --playground FILE it first
# installs what the WebAssembly package needs (emscripten, node, three.js),
# builds it (the wasm preset writes web/dist/torvik-playground.html), then
# builds the demo, which carries that page, and writes it to FILE.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
playground=0
for arg in "$@"; do
    case $arg in --playground | --playground=*) playground=1 ;; esac
done
(
    cd "$root"
    if [ "$playground" = 1 ]; then
        scripts/deps.sh web
        cmake --preset wasm >/dev/null
        cmake --build --preset wasm -j4 >&2
    fi
    scripts/deps.sh build
    # Configured again each time: the demo embeds the playground that the
    # wasm build wrote, when it is there at configure time.
    cmake --preset release >/dev/null
    cmake --build --preset release -j4 --target torvik-demo >&2
)
exec "$root/build/release/demo/torvik-demo" "$@"
