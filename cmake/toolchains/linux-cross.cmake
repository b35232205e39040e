# Shared part of the Linux cross toolchains: Debian's gcc cross compilers
# (packages g++-<triple>) with their sysroot in /usr/<triple>, and programs
# run under qemu-user with that sysroot. Set TORVIK_CROSS_TRIPLE,
# TORVIK_CROSS_PROCESSOR and TORVIK_CROSS_QEMU (or TORVIK_CROSS_RUN, the
# command that runs a program natively) before including this file.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR ${TORVIK_CROSS_PROCESSOR})

set(CMAKE_C_COMPILER ${TORVIK_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${TORVIK_CROSS_TRIPLE}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${TORVIK_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest and add_custom_command run the target's programs through qemu-user,
# which finds the target's dynamic loader and C runtime under -L.
if(TORVIK_CROSS_RUN)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${TORVIK_CROSS_RUN})
else()
  find_program(TORVIK_QEMU NAMES ${TORVIK_CROSS_QEMU} ${TORVIK_CROSS_QEMU}-static)
  if(TORVIK_QEMU)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${TORVIK_QEMU} -L /usr/${TORVIK_CROSS_TRIPLE})
  endif()
endif()
