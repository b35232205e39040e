# WebAssembly with Debian's emscripten (apt package emscripten, em++ 3.1.6):
#   cmake --preset wasm && cmake --build --preset wasm
# Wraps emscripten's own toolchain file. The project's flags stay as in every
# build (torvik_flags: -ffp-contract=off -fno-fast-math; wasm has no fused
# multiply-add unless asked for). The kit and the web layer are built with
# WebAssembly's native exceptions, so the kit's std::invalid_argument is
# caught in C++ at no cost until something throws; the library itself keeps
# -fno-exceptions.
set(_torvik_em_root "$ENV{EMSCRIPTEN}")
if(NOT _torvik_em_root)
  set(_torvik_em_root /usr/share/emscripten)
endif()
if(NOT EXISTS "${_torvik_em_root}/cmake/Modules/Platform/Emscripten.cmake")
  message(FATAL_ERROR "emscripten not found in ${_torvik_em_root}: apt-get install emscripten "
                      "(or scripts/deps.sh web), or set EMSCRIPTEN to its folder")
endif()
include("${_torvik_em_root}/cmake/Modules/Platform/Emscripten.cmake")

set(CMAKE_CXX_FLAGS_INIT "-fwasm-exceptions")
set(CMAKE_EXE_LINKER_FLAGS_INIT "-fwasm-exceptions")

# emscripten's JavaScript optimizer needs acorn, which Debian installs under
# /usr/share/nodejs, where node does not look by itself.
if(EXISTS /usr/share/nodejs/acorn)
  set(CMAKE_C_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs)
  set(CMAKE_CXX_LINKER_LAUNCHER ${CMAKE_COMMAND} -E env NODE_PATH=/usr/share/nodejs)
endif()
