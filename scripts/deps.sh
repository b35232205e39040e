#!/usr/bin/env bash
# Installs what building and testing torvik needs on a fresh Debian machine,
# only what is missing. Usage: scripts/deps.sh [build|test|bench|...]
# Component scripts in scripts/deps.d/ add their own needs; each defines what
# it installs for which purpose.
set -euo pipefail
purpose=${1:-test}

missing=()
need_pkg() {  # need_pkg <debian package>...
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$p")
    done
}
install_missing() {
    if ((${#missing[@]})); then
        echo "installing: ${missing[*]}" >&2
        local sudo=""
        [ "$(id -u)" -eq 0 ] || sudo=sudo
        $sudo apt-get update -qq
        DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
            "${missing[@]}" >/dev/null
        missing=()
    fi
}

need_pkg cmake ninja-build g++ gcc make binutils pkg-config
case $purpose in
    test|ci) need_pkg libgtest-dev googletest ;;
esac

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
for f in "$here"/deps.d/*.sh; do
    [ -e "$f" ] || continue
    # shellcheck source=/dev/null
    . "$f"
done
install_missing
