# Sourced by scripts/deps.sh; purpose: tsan. The thread-count test under
# ThreadSanitizer is a GoogleTest program.
case $purpose in
    tsan) need_pkg libgtest-dev googletest ;;
esac
