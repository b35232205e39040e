#!/usr/bin/env bash
# Formats the C and C++ files of the tree in place with the root .clang-format,
# and the web package's JavaScript and TypeScript with its prettier
# (web/.prettierrc.json; `npm ci` in web/ installs it).
# Usage: scripts/format.sh [--check] [file...]
#   --check  change nothing; list the files that are not formatted and exit 1
#            if there are any
# Without files it takes every tracked or new (not ignored) .c, .h, .cpp and
# .hpp file under include/ src/ kit/ demo/ tests/ bench/ fuzz/ examples/ python/ web/,
# every .js, .mjs and .ts file of web/ outside dist/ and node_modules/ and
# the replay page's scripts,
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
if ! command -v clang-format >/dev/null 2>&1 || [ ! -x web/node_modules/.bin/prettier ]; then
    scripts/deps.sh format >/dev/null
fi
web_all=0
((${#} == 0)) && web_all=1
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
                 include src kit demo tests bench fuzz examples python web |
             grep -E '\.(c|h|cpp|hpp)$' | sort -u)
fi

# The web package's scripts, all of them or those named.
js=()
for f in "$@"; do
    case $f in web/*.js | web/*.mjs | web/*.ts) js+=("${f#web/}") ;; esac
done
# The replay page's scripts (demo/replay, kit/tests) follow the same settings.
others=()
while IFS= read -r f; do others+=("../$f"); done < <(git ls-files -- demo kit | grep -E '\.(js|mjs|ts)$')
run_prettier() {  # run_prettier --write|--check
    if ((web_all)); then
        (cd web && node_modules/.bin/prettier --config .prettierrc.json --log-level warn "$1" '**/*.{js,mjs,ts}' "${others[@]}")
    elif ((${#js[@]})); then
        (cd web && node_modules/.bin/prettier --config .prettierrc.json --log-level warn "$1" "${js[@]}")
    fi
}
if ((${#}  && ${#js[@]})); then
    keep=()
    for f in "${files[@]}"; do case $f in web/*.js | web/*.mjs | web/*.ts) ;; *) keep+=("$f") ;; esac; done
    files=("${keep[@]}")
fi

if ((check == 0)); then
    ((${#files[@]} == 0)) || clang-format -i --style=file "${files[@]}"
    run_prettier --write
    echo "formatted ${#files[@]} C and C++ files and the web package's scripts" >&2
    exit 0
fi
bad=()
for f in "${files[@]}"; do
    clang-format --style=file --dry-run -Werror "$f" >/dev/null 2>&1 || bad+=("$f")
done
# prettier --check names each file it would change as "[warn] FILE".
while IFS= read -r line; do
    case $line in
        '[warn] ../'*) bad+=("${line#\[warn\] ../}") ;;
        '[warn] '*.js | '[warn] '*.mjs | '[warn] '*.ts) bad+=("web/${line#\[warn\] }") ;;
    esac
done < <(run_prettier --check 2>&1 || true)
if ((${#bad[@]})); then
    printf '  %s\n' "${bad[@]}" >&2
    exit 1
fi
