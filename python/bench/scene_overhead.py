"""Stepping one 100-box pile from Python against the same steps in a C++
loop (torvik._core._step_loop: the kit's step called from C++ with no Python
in between, the same build). Target: Python at most 5 % slower.

    build/python-venv/bin/python python/bench/scene_overhead.py
"""

import time

import torvik
import torvik._core
import torvik.scenes
from common import machine

DT, ROUNDS = 1 / 60, 9


def measure(settle, steps, chunk):
    """Best of ROUNDS: fresh identical scenes, `settle` steps first, then
    `steps` timed steps from Python and from the C++ loop, interleaved in
    chunks of `chunk` steps (the best chunk of each counts, so that a
    moment of a busy machine does not)."""
    py_best = cpp_best = float("inf")
    for _ in range(ROUNDS):
        py_scene = torvik.scenes.pile(boxes=100, threads=1)
        cpp_scene = torvik.scenes.pile(boxes=100, threads=1)
        torvik._core._step_loop(py_scene, DT, settle)
        torvik._core._step_loop(cpp_scene, DT, settle)
        step = py_scene.step
        for _ in range(steps // chunk):
            t0 = time.perf_counter()
            for _ in range(chunk):
                step(DT)
            py_best = min(py_best, time.perf_counter() - t0)
            cpp_best = min(cpp_best, torvik._core._step_loop(cpp_scene, DT, chunk))
        assert py_scene.positions.tobytes() == cpp_scene.positions.tobytes()
    return py_best / chunk, cpp_best / chunk


def main():
    print(f"one 100-box pile, best of {ROUNDS} rounds ({machine()}):")
    # A settled step takes a few microseconds: timed over many steps, in
    # chunks long enough for the clock.
    for label, settle, steps, chunk in (("falling (steps 0-60)", 0, 60, 60),
                                        ("landing (steps 60-120)", 60, 60, 60),
                                        ("settled (steps 600-3600)", 600, 3000, 500)):
        py_step, cpp_step = measure(settle, steps, chunk)
        print(f"  {label:25s} C++ {1e6 * cpp_step:7.2f} us/step, Python "
              f"{1e6 * py_step:7.2f} us/step: {100 * (py_step / cpp_step - 1):+.1f} %, "
              f"{1e9 * (py_step - cpp_step):+.0f} ns a call (target <= +5 %)")


if __name__ == "__main__":
    main()
