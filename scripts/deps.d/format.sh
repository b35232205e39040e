# Format check and coverage (sourced by scripts/deps.sh, which sets $purpose
# and defines need_pkg and install_missing).
#  format, ci: clang-format for scripts/format.sh and .ci/checks/15-format.sh
#  coverage:   gcovr for scripts/coverage.sh
# shellcheck shell=bash
case $purpose in
    format | ci) need_pkg clang-format ;;
esac
case $purpose in
    coverage) need_pkg gcovr ;;
esac
