#!/bin/sh
# Installs the built library into a scratch prefix and builds a host against
# it twice: with find_package(torvik) and with pkg-config.
set -eu
build=$1
src=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" >/dev/null
cmake -S "$src/tests/interface/consumer" -B "$work/consumer" -G Ninja \
      -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/consumer" >/dev/null
LD_LIBRARY_PATH="$work/prefix/lib:${LD_LIBRARY_PATH:-}" "$work/consumer/consumer"
libdir=$(dirname "$(find "$work/prefix" -name torvik.pc)")
PKG_CONFIG_PATH="$libdir" cc -std=c11 -o "$work/pc" "$src/examples/falling_box.c" \
    $(PKG_CONFIG_PATH="$libdir" pkg-config --cflags --libs torvik) -lm
LD_LIBRARY_PATH="$(dirname "$libdir"):${LD_LIBRARY_PATH:-}" "$work/pc"
