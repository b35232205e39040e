# 64-bit Arm Linux (glibc), run under qemu-aarch64. The processor has fused
# multiply-add, which gcc would contract a*b+c into by default: the project's
# -ffp-contract=off (target torvik_flags) keeps every product rounded.
#   cmake -S . -B build/aarch64 -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/aarch64-linux-gnu.cmake
set(TORVIK_CROSS_TRIPLE aarch64-linux-gnu)
set(TORVIK_CROSS_PROCESSOR aarch64)
set(TORVIK_CROSS_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
