#!/usr/bin/env bash
# Formats the C and C++ files of the tree in place with the root .clang-format.
# Usage: scripts/format.sh [--check] [file...]
#   --check  change nothing; list the files that are not formatted and exit 1
#            if there are any
# Without files it takes every tracked or new (not ignored) .c, .h, .cpp and
# .hpp file under include/ src/ kit/ demo/ tests/ bench/ fuzz/ examples/ python/,
# leaving out build trees, node_modules, generated files (a "generated" or
# "do not edit" note in their first lines) and the two files that the README
# shows line for line, which keep their hand layout.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
check=0
if [ "${1:-}" = --check ]; then
    check=1
    shift
fi
command -v clang-format >/dev/null 2>&1 || scripts/deps.sh format >/dev/null
kept_as_shown=(examples/falling_box.c kit/tests/readme_example.cpp)

files=()
if (($#)); then
    files=("$@")
else
    while IFS= read -r f; do
        case $f in
            */build/* | build/* | */node_modules/* | node_modules/*) continue ;;
        esac
        [ -f "$f" ] || continue
        for k in "${kept_as_shown[@]}"; do [ "$f" = "$k" ] && continue 2; done
        head -n 5 "$f" | grep -qiE 'generated|do not edit' && continue
        files+=("$f")
    done < <(git ls-files --cached --others --exclude-standard -- \
                 include src kit demo tests bench fuzz examples python |
             grep -E '\.(c|h|cpp|hpp)$' | sort -u)
fi

if ((check == 0)); then
    clang-format -i --style=file "${files[@]}"
    echo "formatted ${#files[@]} files" >&2
    exit 0
fi
bad=()
for f in "${files[@]}"; do
    clang-format --style=file --dry-run -Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
if ((${#bad[@]})); then
    printf '  %s\n' "${bad[@]}" >&2
    exit 1
fi
