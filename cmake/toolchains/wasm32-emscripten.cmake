# WebAssembly (wasm32) with Debian's emscripten (package emscripten), programs
# run under node. Emscripten's libm is musl's. Each program is one .js file
# with the module inside (-sSINGLE_FILE=1): emscripten 3.1.6 under node 20
# cannot load a separate .wasm by path. Emscripten has no shared libraries, so
# the library is built as a static one.
#   NODE_PATH=/usr/share/nodejs cmake -S . -B build/wasm32 -G Ninja \
#         -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/wasm32-emscripten.cmake
# (NODE_PATH: emscripten's tools need Debian's node modules, which a node
# other than Debian's does not look for.)
set(TORVIK_EMSCRIPTEN_ROOT /usr/share/emscripten CACHE PATH "Emscripten's install folder")
include(${TORVIK_EMSCRIPTEN_ROOT}/cmake/Modules/Platform/Emscripten.cmake)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-sSINGLE_FILE=1 -sALLOW_MEMORY_GROWTH=1")
