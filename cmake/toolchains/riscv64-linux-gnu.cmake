# 64-bit RISC-V Linux (glibc), run under qemu-riscv64. Its fused multiply-add
# is kept out by -ffp-contract=off, as on aarch64.
#   cmake -S . -B build/riscv64 -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/riscv64-linux-gnu.cmake
set(TORVIK_CROSS_TRIPLE riscv64-linux-gnu)
set(TORVIK_CROSS_PROCESSOR riscv64)
set(TORVIK_CROSS_QEMU qemu-riscv64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
