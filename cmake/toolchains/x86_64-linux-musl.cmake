# x86-64 Linux with the musl C runtime (package musl-tools). musl-gcc is a C
# compiler only: the library's C++ sources are compiled by the host's g++
# (they need nothing of the C++ runtime: no exceptions, no RTTI, no
# allocation) and the library and every C program are linked by musl-gcc
# against musl's libc and libm, never against the host's libstdc++ or
# libgcc_s. C++ programs such as the host kit's cannot be linked here.
#   cmake -S . -B build/musl -G Ninja -DTORVIK_BUILD_TESTS=OFF \
#         -DTORVIK_BUILD_EXAMPLES=OFF \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/x86_64-linux-musl.cmake
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER musl-gcc)
set(CMAKE_CXX_COMPILER g++)
# After each project(): forget the C++ runtime that CMake would add to every
# link of C++ objects.
set(CMAKE_PROJECT_INCLUDE ${CMAKE_CURRENT_LIST_DIR}/no-cxx-runtime.cmake)
