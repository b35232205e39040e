#!/bin/sh
# Installs the built library into a scratch prefix and builds a host against
# it with find_package(torvik) (a C host of the library, a C++ host of the
# kit) and with pkg-config (shared, and --static with the static library);
# then builds a host that adds torvik's source tree
# with add_subdirectory.
set -eu
build=$1
src=$(cd "$2" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
cmake -S "$src/tests/interface/consumer" -B "$work/consumer" -G Ninja \
      -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/consumer" >/dev/null
LD_LIBRARY_PATH="$work/prefix/lib:${LD_LIBRARY_PATH:-}" "$work/consumer/consumer"
cmake -S "$src/tests/interface/consumer_kit" -B "$work/consumer_kit" -G Ninja \
      -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/consumer_kit" >/dev/null
LD_LIBRARY_PATH="$work/prefix/lib:${LD_LIBRARY_PATH:-}" "$work/consumer_kit/consumer_kit" |
    grep -q "on it: yes"
libdir=$(dirname "$(find "$work/prefix" -name torvik.pc)")
PKG_CONFIG_PATH="$libdir" cc -std=c11 -o "$work/pc" "$src/examples/falling_box.c" \
    $(PKG_CONFIG_PATH="$libdir" pkg-config --cflags --libs torvik) -lm
LD_LIBRARY_PATH="$(dirname "$libdir"):${LD_LIBRARY_PATH:-}" "$work/pc"
# Static: the C library alone, then the kit's README example through torvik-kit.pc.
cc -std=c11 -static -o "$work/pc_static" "$src/examples/falling_box.c" \
    $(PKG_CONFIG_PATH="$libdir" pkg-config --static --cflags --libs torvik)
"$work/pc_static"
c++ -std=c++17 -static -o "$work/pc_kit" "$src/kit/tests/readme_example.cpp" \
    $(PKG_CONFIG_PATH="$libdir" pkg-config --static --cflags --libs torvik-kit)
"$work/pc_kit" | grep -q "on it: yes"
cmake -S "$src/tests/interface/vendored" -B "$work/vendored" -G Ninja \
      -DTORVIK_SOURCE_DIR="$src" >/dev/null
cmake --build "$work/vendored" >/dev/null
"$work/vendored/vendored"
