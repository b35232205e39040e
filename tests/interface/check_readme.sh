#!/bin/sh
# The README shows the C example exactly as it is built and run by the tests.
set -eu
readme=$1
example=$2
awk '/^```c$/{on=1; next} /^```$/{if(on){exit}} on' "$readme" > "${TMPDIR:-/tmp}/torvik-readme-example.c"
if ! diff -u "$example" "${TMPDIR:-/tmp}/torvik-readme-example.c"; then
    echo "the README's C example differs from $example" >&2
    exit 1
fi
