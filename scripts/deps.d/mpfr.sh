# MPFR: the independent high-precision reference of the sine and cosine tests
# (tests/math/trig_test.cpp). Tests only; the library does not use it. Where
# it is missing the build still configures and those tests skip themselves.
# shellcheck shell=bash
case $purpose in
    test | ci) need_pkg libmpfr-dev ;;
esac
