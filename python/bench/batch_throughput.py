"""A batch of 4,096 five-box stacks on every core against the same scenes
stepped one after another in a C++ loop on one thread
(torvik._core._step_serial). Target: batch throughput >= 0.8 x cores x the
single-thread rate.

    build/python-venv/bin/python python/bench/batch_throughput.py [scenes] [threads]
"""

import os
import sys

import torvik
import torvik._core
import torvik.scenes
from common import machine

DT, STEPS = 1 / 60, 30


def fresh(n):
    # Stacks dropped from a little above each other, so that they move (and
    # do not all fall asleep) during the measured steps.
    return [torvik.scenes.stack(boxes=5, gap=0.05 + 0.001 * (k % 13), threads=1)
            for k in range(n)]


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 4096
    threads = int(sys.argv[2]) if len(sys.argv) > 2 else (os.cpu_count() or 1)
    serial = fresh(n)
    t_serial = torvik._core._step_serial(serial, DT, STEPS)
    batched = fresh(n)
    batch = torvik.Batch(batched, threads=threads)
    import time
    t0 = time.perf_counter()
    batch.step(DT, steps=STEPS)
    t_batch = time.perf_counter() - t0
    same = all(a.positions.tobytes() == b.positions.tobytes() for a, b in zip(serial, batched))
    rate1 = n * STEPS / t_serial
    rate = n * STEPS / t_batch
    print(f"{n} five-box stacks, {STEPS} steps each ({machine()}), same bits: {same}")
    print(f"  C++ loop, 1 thread   {rate1:12,.0f} scene-steps/s")
    print(f"  Batch, {batch.threads:2d} threads    {rate:12,.0f} scene-steps/s"
          f"  ({rate / rate1:.1f} x; target >= 0.8 x {batch.threads} = {0.8 * batch.threads:.1f} x)")
    # Steps of one call at a time, as a learning loop takes them.
    t0 = time.perf_counter()
    for _ in range(STEPS):
        batch.step(DT)
    t_single = time.perf_counter() - t0
    print(f"  Batch, one step per call  {n * STEPS / t_single:12,.0f} scene-steps/s")


if __name__ == "__main__":
    main()
