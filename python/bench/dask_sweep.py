"""A Dask sweep of 1,024 twelve-box piles on a LocalCluster of 4 processes
against 1 process (one thread each). Target: 4 processes >= 3 x faster, the
same bits.

    build/python-venv/bin/python python/bench/dask_sweep.py [scenes] [steps]
"""

import sys
import time

import numpy as np
from distributed import Client, LocalCluster

import torvik.dask
import torvik.scenes
from common import machine


def run(workers, params, steps):
    with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                      dashboard_address=None) as cluster, Client(cluster) as client:
        torvik.dask.sweep(client, torvik.scenes.pile, params[:workers * 4], 1 / 60, 2)  # warm
        t0 = time.perf_counter()
        out = torvik.dask.sweep(client, torvik.scenes.pile, params, 1 / 60, steps,
                                outputs=("positions", "orientations"))
        return time.perf_counter() - t0, out


def main():
    n = int(sys.argv[1]) if len(sys.argv) > 1 else 1024
    steps = int(sys.argv[2]) if len(sys.argv) > 2 else 120
    params = [{"boxes": 12, "seed": k, "friction": 0.2 + 0.6 * (k % 16) / 15, "threads": 1}
              for k in range(n)]
    t1, out1 = run(1, params, steps)
    t4, out4 = run(4, params, steps)
    same = all(np.array_equal(a[k], b[k]) for a, b in zip(out1, out4) for k in a)
    print(f"Dask sweep of {n} twelve-box piles, {steps} steps each ({machine()}):")
    print(f"  1 process   {t1:6.2f} s")
    print(f"  4 processes {t4:6.2f} s   ({t1 / t4:.2f} x; target >= 3 x), same bits: {same}")


if __name__ == "__main__":
    main()
