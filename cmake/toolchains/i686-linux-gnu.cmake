# 32-bit x86 Linux (glibc) with Debian's i686 cross compiler (package
# g++-i686-linux-gnu; the host compiler's -m32 would need gcc-multilib, which
# cannot be installed beside the other cross compilers). Every double
# operation in SSE2 registers: the x87 unit's 80-bit registers would round
# intermediate results differently. The programs run natively through the
# cross C runtime's own dynamic loader, or under qemu-i386 on a kernel that
# cannot run 32-bit programs.
#   cmake -S . -B build/i686 -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/i686-linux-gnu.cmake
set(TORVIK_CROSS_TRIPLE i686-linux-gnu)
set(TORVIK_CROSS_PROCESSOR i686)
set(TORVIK_CROSS_QEMU qemu-i386)
execute_process(COMMAND /usr/i686-linux-gnu/lib/ld-linux.so.2 --version
                RESULT_VARIABLE _torvik_native OUTPUT_QUIET ERROR_QUIET)
if(_torvik_native EQUAL 0)
  set(TORVIK_CROSS_RUN /usr/i686-linux-gnu/lib/ld-linux.so.2 --library-path /usr/i686-linux-gnu/lib)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
set(CMAKE_C_FLAGS_INIT "-msse2 -mfpmath=sse")
set(CMAKE_CXX_FLAGS_INIT "-msse2 -mfpmath=sse")
