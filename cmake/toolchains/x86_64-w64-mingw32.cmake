# 64-bit Windows with mingw-w64, as cmake/mingw-w64.cmake, with programs run
# under wine (package wine64, whose loader Debian keeps in /usr/lib/wine).
include(${CMAKE_CURRENT_LIST_DIR}/../mingw-w64.cmake)
if(NOT TORVIK_WINE)
  unset(TORVIK_WINE CACHE)
  find_program(TORVIK_WINE NAMES wine64 wine PATHS /usr/lib/wine)
  if(TORVIK_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR ${TORVIK_WINE})
  endif()
endif()
