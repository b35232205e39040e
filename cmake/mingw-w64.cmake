# Cross-build for 64-bit Windows with the mingw-w64 toolchain of a Debian host
# (packages g++-mingw-w64-x86-64-win32, binutils-mingw-w64-x86-64).
#   cmake -S . -B build/mingw -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DTORVIK_BUILD_TESTS=OFF
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TORVIK_MINGW_PREFIX x86_64-w64-mingw32 CACHE STRING "Target triple of the mingw-w64 tools")
set(CMAKE_C_COMPILER ${TORVIK_MINGW_PREFIX}-gcc)
set(CMAKE_CXX_COMPILER ${TORVIK_MINGW_PREFIX}-g++)
set(CMAKE_RC_COMPILER ${TORVIK_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TORVIK_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test executables are Windows programs: run them through wine when present.
find_program(TORVIK_WINE NAMES wine64 wine)
if(TORVIK_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TORVIK_WINE})
endif()
