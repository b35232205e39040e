#!/usr/bin/env bash
# Builds the library and runs the demo in the current folder (the replay page
# lands there); arguments go to the demo.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
(
    cd "$root"
    scripts/deps.sh build
    cmake --preset release >/dev/null
    cmake --build --preset release --target torvik-demo >&2
)
exec "$root/build/release/demo/torvik-demo" "$@"
