# Benchmarks: Google Benchmark and the two peer engines they compare against.
# ODE from Debian is built in double precision; Bullet ships a double-precision
# variant (bullet-float64.pc, libraries with the -float64 suffix) in the same
# package. Nothing of the library itself depends on these.
# shellcheck shell=bash
case $purpose in
    bench) need_pkg libbenchmark-dev libode-dev libbullet-dev python3 ;;  # python3: results table
esac
