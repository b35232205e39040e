# The Python package in python/ (sourced by scripts/deps.sh, which sets
# $purpose and defines need_pkg and install_missing). Debian's own Python
# and packages only: pybind11 to build the extension, NumPy, pytest, Dask
# and dask.distributed for the sweep, matplotlib for the examples.
#  test, ci, python: the packages the package's tests and examples need
# shellcheck shell=bash
case $purpose in
    test | ci | python)
        need_pkg python3 python3-dev python3-venv python3-pip python3-setuptools \
            python3-pybind11 python3-numpy python3-pytest python3-dask python3-distributed \
            python3-matplotlib
        ;;
esac
