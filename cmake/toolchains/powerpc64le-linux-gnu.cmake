# 64-bit little-endian POWER Linux (glibc), run under qemu-ppc64le. Like
# aarch64 it has fused multiply-add, kept out by -ffp-contract=off.
#   cmake -S . -B build/ppc64le -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/powerpc64le-linux-gnu.cmake
set(TORVIK_CROSS_TRIPLE powerpc64le-linux-gnu)
set(TORVIK_CROSS_PROCESSOR ppc64le)
set(TORVIK_CROSS_QEMU qemu-ppc64le)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
