#!/usr/bin/env bash
# Every C and C++ file of the tree is formatted as the root .clang-format
# says, and every script of the web package as its prettier settings say
# (which files: scripts/format.sh).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../.."
scripts/deps.sh format >/dev/null
start=$SECONDS
if ! out=$(scripts/format.sh --check 2>&1); then
    n=$(printf '%s\n' "$out" | grep -c .)
    echo "format check: $n files are not formatted as .clang-format or web/.prettierrc.json says:" >&2
    printf '%s\n' "$out" >&2
    echo "fix them with: scripts/format.sh [FILE...]" >&2
    exit 1
fi
echo "format check: $(clang-format --version | grep -o 'version [0-9.]*'), $((SECONDS - start)) s"
