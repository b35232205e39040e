#!/usr/bin/env bash
# Cross-builds torvik.dll with mingw-w64 and checks it: exactly the 25
# operations exported under their plain names, and no DLLs needed beyond
# KERNEL32 and the C runtime (msvcrt or the UCRT api sets), so no libstdc++ or
# libgcc DLLs. Then, under wine, runs the C interface test. The scene hashes
# under wine, which must equal the recorded ones, are one row of
# .ci/checks/60-platforms.sh.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
start=$SECONDS
scripts/deps.sh windows
t=$SECONDS
scripts/deps.sh wine || echo "  wine could not be installed"
echo "  tools ready after $((SECONDS - start)) s (wine $((SECONDS - t)) s)"
dir=build/mingw
cmake -S . -B "$dir" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64.cmake" \
      -DCMAKE_BUILD_TYPE=Release -DTORVIK_BUILD_TESTS=OFF -DTORVIK_BUILD_EXAMPLES=OFF \
      -DTORVIK_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$dir" --target torvik >/dev/null
dll=$dir/src/torvik.dll
dump=$(x86_64-w64-mingw32-objdump -p "$dll")

exports=$(printf '%s\n' "$dump" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/p' |
          sed -n 's/^[[:space:]]*\[[[:space:]]*[0-9]*\][[:space:]]*//p' | sort)
if [ "$exports" != "$(sort tests/interface/exports.txt)" ]; then
    echo "torvik.dll exports differ from tests/interface/exports.txt:" >&2
    printf '%s\n' "$exports" | diff <(sort tests/interface/exports.txt) - >&2 || true
    exit 1
fi
needs=$(printf '%s\n' "$dump" | sed -n 's/^[[:space:]]*DLL Name: //p' | sort -u)
for n in $needs; do
    case ${n,,} in
        kernel32.dll|msvcrt.dll|ucrtbase.dll|api-ms-win-crt-*.dll) ;;
        *) echo "torvik.dll needs $n" >&2; exit 1 ;;
    esac
done
echo "  torvik.dll exports $(printf '%s\n' "$exports" | wc -l) operations; needs: $(echo $needs)"

cflags=(-std=c11 -O2 -ffp-contract=off -Wall -Wextra -Wpedantic -Werror -Iinclude)
x86_64-w64-mingw32-gcc "${cflags[@]}" tests/interface/c_api.c "$dir/src/libtorvik.dll.a" -o "$dir/c_api.exe"
cp "$dll" "$dir/"

wine=$(command -v wine64 || command -v wine || true)
[ -n "$wine" ] || [ ! -x /usr/lib/wine/wine64 ] || wine=/usr/lib/wine/wine64
if [ -z "$wine" ]; then
    echo "  wine is not available: the Windows programs were built but not run"
    exit 0
fi
export WINEPREFIX=$PWD/$dir/wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
"$wine" wineboot --init >/dev/null 2>&1 || true
(cd "$dir" && "$wine" c_api.exe)
echo "  C interface test passed under wine"
echo "windows check: $((SECONDS - start)) s"
