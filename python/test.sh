#!/usr/bin/env bash
# Builds and installs the package into a venv under build/ (Debian's
# /usr/bin/python3, its site packages for NumPy, Dask and the rest) and runs
# its tests. Called by scripts/test.sh; warnings are errors.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
venv=$PWD/build/python-venv
[ -x "$venv/bin/python" ] || /usr/bin/python3 -m venv --system-site-packages "$venv"
TORVIK_WARNINGS_AS_ERRORS=ON "$venv/bin/pip" install --quiet --no-build-isolation --no-index \
    --no-deps ./python
cd build  # the installed package, not the source folder
"$venv/bin/python" -m pytest -q -p no:cacheprovider ../python/tests
