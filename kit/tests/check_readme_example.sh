#!/bin/sh
# The README shows the host-kit example (its ```cpp block) exactly as it is
# built and run by the tests; skipped while the README has no such block.
set -eu
readme=$1
example=$2
shown="${TMPDIR:-/tmp}/torvik-readme-kit-example.$$.cpp"
trap 'rm -f "$shown"' EXIT
awk '/^```cpp$/{on=1; next} /^```$/{if(on){exit}} on' "$readme" > "$shown"
if [ ! -s "$shown" ]; then
    echo "SKIP: $readme has no \`\`\`cpp block yet"
    exit 77
fi
if ! diff -u "$example" "$shown"; then
    echo "the README's host-kit example differs from $example" >&2
    exit 1
fi
echo "the README's host-kit example is $example"
