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

DT, STEPS, ROUNDS = 1 / 60, 60, 9


def measure(settle):
    """Best of ROUNDS: fresh identical scenes, `settle` steps first, then
    STEPS timed steps from Python and from the C++ loop, interleaved."""
    py_best = cpp_best = float("inf")
    for _ in range(ROUNDS):
        py_scene = torvik.scenes.pile(boxes=100, threads=1)
        cpp_scene = torvik.scenes.pile(boxes=100, threads=1)
        torvik._core._step_loop(py_scene, DT, settle)
        torvik._core._step_loop(cpp_scene, DT, settle)
        t0 = time.perf_counter()
        for _ in range(STEPS):
            py_scene.step(DT)
        py_best = min(py_best, time.perf_counter() - t0)
        cpp_best = min(cpp_best, torvik._core._step_loop(cpp_scene, DT, STEPS))
        assert py_scene.positions.tobytes() == cpp_scene.positions.tobytes()
    return py_best, cpp_best


def main():
    print(f"one 100-box pile, best of {ROUNDS} rounds of {STEPS} steps ({machine()}):")
    for label, settle in (("falling (steps 0-60)", 0), ("landing (steps 60-120)", 60),
                          ("settled (steps 600-660)", 600)):
        py_best, cpp_best = measure(settle)
        print(f"  {label:24s} C++ {1e6 * cpp_best / STEPS:7.1f} us/step, Python "
              f"{1e6 * py_best / STEPS:7.1f} us/step: {100 * (py_best / cpp_best - 1):+.1f} %"
              " (target <= +5 %)")


if __name__ == "__main__":
    main()
