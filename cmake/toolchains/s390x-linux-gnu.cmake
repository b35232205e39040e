# 64-bit IBM Z Linux (glibc), run under qemu-s390x: the big-endian target.
# Fused multiply-add is kept out by -ffp-contract=off; snapshots and scene
# hashes are defined little-endian, so its hashes are the others'.
#   cmake -S . -B build/s390x -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/s390x-linux-gnu.cmake
set(TORVIK_CROSS_TRIPLE s390x-linux-gnu)
set(TORVIK_CROSS_PROCESSOR s390x)
set(TORVIK_CROSS_QEMU qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
