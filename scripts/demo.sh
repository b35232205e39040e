#!/usr/bin/env bash
# Builds the library and runs the demo; arguments go to the demo.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
scripts/deps.sh build
cmake --preset release >/dev/null
if [ -f demo/CMakeLists.txt ]; then
    cmake --build --preset release --target torvik-demo
    exec build/release/demo/torvik-demo "$@"
else
    cmake --build --preset release --target torvik-falling-box
    exec build/release/examples/torvik-falling-box "$@"
fi
