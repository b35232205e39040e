# Cross compilers and user-mode emulators for the portable-contact check:
# the library built for aarch64 and ppc64le and run under qemu.
# shellcheck shell=bash
case $purpose in
    portable) need_pkg g++ g++-aarch64-linux-gnu g++-powerpc64le-linux-gnu qemu-user ;;
esac
