# Reliability checks: libFuzzer (clang with its runtimes), ThreadSanitizer
# (gcc's runtime), the Windows cross-build, and wine to run what it builds.
# Sourced by scripts/deps.sh; purposes: fuzz, tsan, windows, ci (all three),
# wine (apart: .ci/checks/50-windows.sh tries it and goes on without it).
case $purpose in
    fuzz|ci) need_pkg clang libclang-rt-14-dev ;;
esac
case $purpose in
    tsan|ci) need_pkg libtsan2 ;;
esac
case $purpose in
    windows|ci) need_pkg g++-mingw-w64-x86-64-win32 binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev ;;
esac
case $purpose in
    wine) need_pkg wine64 ;;
esac
