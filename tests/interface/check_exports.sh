#!/bin/sh
# Checks the built shared library: it exports exactly the operations listed in
# the given file under their plain names (everything else hidden), and its
# only dynamic dependencies are the C runtime and libm.
set -eu
lib=$1
expected=$2
actual=$(nm -D --defined-only "$lib" | awk '$2 ~ /^[TWDBRV]$/ {print $3}' | sort)
if [ "$actual" != "$(sort "$expected")" ]; then
    echo "exported symbols differ from $expected:" >&2
    printf '%s\n' "$actual" | diff "$expected" - >&2 || true
    exit 1
fi
needed=$(readelf -d "$lib" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | sort)
for n in $needed; do
    case $n in
        libc.so.*|libm.so.*|ld-linux*) ;;
        *) echo "unexpected dynamic dependency: $n" >&2; exit 1 ;;
    esac
done
# Nothing from the C++ runtime may be referenced.
if nm -D --undefined-only "$lib" | grep -v '__cxa_finalize' | grep -E '_Z|__cxa|__gxx' >&2; then
    echo "references to the C++ runtime" >&2
    exit 1
fi
echo "exports: $(printf '%s\n' "$actual" | wc -l) operations; needs: $(echo $needed)"
