# Platform matrix (.ci/checks/60-platforms.sh): a toolchain and a way to run
# programs for each target whose scene hashes it compares. Purpose:
# platforms. Sourced by scripts/deps.sh, which defines need_pkg and
# install_missing. When the whole set cannot be installed at once, each
# target's packages are tried on their own, so that one missing toolchain
# costs only its own target (which the check then reports and fails).
# shellcheck shell=bash
platforms_install() {  # installs what need_pkg queued; returns apt-get's status
    local rc=0 sudo=""
    ((${#missing[@]})) || return 0
    echo "installing: ${missing[*]}" >&2
    [ "$(id -u)" -eq 0 ] || sudo=sudo
    $sudo apt-get update -qq || rc=$?
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" >/dev/null || rc=$?
    missing=()
    return $rc
}
case $purpose in
    platforms)
        install_missing
        platforms_groups=(
            "clang"                                               # x86-64 clang
            "g++-i686-linux-gnu"                                  # i686 with SSE2
            "musl-tools"                                          # x86-64 musl
            "g++-aarch64-linux-gnu qemu-user"                     # aarch64 under qemu-user
            "g++-powerpc64le-linux-gnu qemu-user"                 # ppc64le under qemu-user
            "g++-riscv64-linux-gnu qemu-user"                     # riscv64 under qemu-user
            "g++-s390x-linux-gnu qemu-user"                       # s390x (big-endian) under qemu-user
            "g++-mingw-w64-x86-64-win32 binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev wine64"
            "emscripten"                                          # wasm32 under node
        )
        for platforms_group in "${platforms_groups[@]}"; do
            # shellcheck disable=SC2086
            need_pkg $platforms_group
        done
        if ! platforms_install; then
            for platforms_group in "${platforms_groups[@]}"; do
                # shellcheck disable=SC2086
                need_pkg $platforms_group
                platforms_install || echo "platforms: could not install $platforms_group" >&2
            done
        fi
        ;;
esac
