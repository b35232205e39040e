# Builds the extension torvik._core with CMake (python/CMakeLists.txt, which
# builds the library and the kit from the checkout this folder belongs to)
# and puts it into the package beside the library it links, libtorvik.so.0.
import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

here = Path(__file__).resolve().parent


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        import pybind11

        out = Path(self.get_ext_fullpath(ext.name)).resolve().parent
        build = Path(self.build_temp).resolve() / "cmake"
        stage = build / "stage"
        build.mkdir(parents=True, exist_ok=True)
        jobs = os.environ.get("TORVIK_BUILD_JOBS", "4")
        cfg = [
            "cmake", "-S", str(here), "-B", str(build), "-G", "Ninja",
            "-DCMAKE_BUILD_TYPE=Release",
            f"-DPython_EXECUTABLE={sys.executable}",
            f"-Dpybind11_DIR={pybind11.get_cmake_dir()}",
            f"-DTORVIK_PY_STAGE={stage}",
            "-DTORVIK_WARNINGS_AS_ERRORS=" + os.environ.get("TORVIK_WARNINGS_AS_ERRORS", "OFF"),
        ]
        subprocess.check_call(cfg)
        subprocess.check_call(["cmake", "--build", str(build), "-j", jobs])
        out.mkdir(parents=True, exist_ok=True)
        for f in stage.iterdir():
            # The library's soname file only (wheels hold no symbolic links).
            if f.name.startswith("_core") or f.name == "libtorvik.so.0":
                shutil.copy2(f, out / f.name, follow_symlinks=True)


setup(ext_modules=[Extension("torvik._core", sources=[])], cmdclass={"build_ext": CMakeBuild})
