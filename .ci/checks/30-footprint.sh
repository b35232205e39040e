#!/usr/bin/env bash
# What libtorvik.so carries besides its code: no writable data of its own
# (its .data, .bss and thread-local sections are no larger than those of a
# one-function shared library built the same way), no static constructors
# beyond the toolchain's, nothing imported but sqrt, the memory functions a
# compiler may call and the toolchain's weak hooks (so no allocator, no I/O,
# no threads, and no sine or cosine of the C runtime: the library has its
# own, which give the same bits everywhere); and its
# largest stack frame, reported from -fstack-usage, stays under 4 KiB.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
scripts/deps.sh build
start=$SECONDS
dir=build/footprint
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTORVIK_EXTRA_FLAGS=-fstack-usage \
      -DTORVIK_BUILD_EXAMPLES=OFF -DTORVIK_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$dir" --target torvik torvik_footprint_baseline >/dev/null
lib=$(readlink -f "$dir/src/libtorvik.so")
base=$(readlink -f "$dir/tests/reliability/libtorvik_footprint_baseline.so")

section() {  # section <file> <name>: its size in bytes, 0 when absent
    size -A "$1" | awk -v s="$2" '$1 == s {print $2; found = 1} END {if (!found) print 0}'
}
fail=0
for s in .data .bss .tdata .tbss .init_array .fini_array .ctors .dtors; do
    l=$(section "$lib" "$s")
    b=$(section "$base" "$s")
    printf '  %-12s libtorvik %5d bytes, baseline %5d\n' "$s" "$l" "$b"
    if [ "$l" -gt "$b" ]; then
        echo "libtorvik.so has $((l - b)) bytes of its own in $s" >&2
        fail=1
    fi
done
printf '  %-12s libtorvik %5d bytes (read-only after relocation)\n' .data.rel.ro "$(section "$lib" .data.rel.ro)"

imports=$(nm -D --undefined-only "$lib" | awk '{print $NF}' | sed 's/@.*//' | sort -u)
echo "  imports: $(echo $imports)"
for sym in $imports; do
    case $sym in
        sqrt|memcpy|memset|memmove) ;;
        __cxa_finalize|__gmon_start__|_ITM_deregisterTMCloneTable|_ITM_registerTMCloneTable) ;;
        *) echo "libtorvik.so imports $sym" >&2; fail=1 ;;
    esac
done

mapfile -t frames < <(find "$dir/src" -name '*.su' -exec cat {} + | sort -t$'\t' -k2,2n)
if [ "${#frames[@]}" -eq 0 ]; then
    echo "no stack usage files found" >&2
    exit 1
fi
largest=${frames[-1]}
bytes=$(printf '%s\n' "$largest" | cut -f2)
where=${largest%%$'\t'*}
echo "  largest stack frame: $bytes bytes in ${where#"$PWD"/}"
echo "  next largest:"
for ((k = ${#frames[@]} - 2; k >= 0 && k >= ${#frames[@]} - 4; --k)); do
    where=${frames[k]%%$'\t'*}
    echo "    $(printf '%s\n' "${frames[k]}" | cut -f2) bytes in ${where#"$PWD"/}"
done
if printf '%s\n' "${frames[@]}" | awk -F'\t' '$3 == "dynamic"' | grep . >&2; then
    echo "frames of unbounded size" >&2
    fail=1
fi
if [ "$bytes" -ge 4096 ]; then
    echo "a stack frame of $bytes bytes (limit 4096)" >&2
    fail=1
fi
echo "footprint check: $((SECONDS - start)) s"
exit $fail
