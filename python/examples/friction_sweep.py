"""Friction sweep over a pile on a 20-degree ramp: 31 piles of 40 boxes,
friction from 0 to 0.6, stepped together as one Batch (or on a Dask cluster
with --scheduler), and the final heights plotted to friction_sweep.png.

    build/python-venv/bin/python python/examples/friction_sweep.py
    build/python-venv/bin/python python/examples/friction_sweep.py --scheduler tcp://host:8786
"""

import argparse

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import torvik  # noqa: E402
import torvik.scenes  # noqa: E402

parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
parser.add_argument("--scheduler", help="a dask.distributed scheduler address; else local")
parser.add_argument("--out", default="friction_sweep.png")
parser.add_argument("--seconds", type=float, default=6.0)
args = parser.parse_args()

frictions = np.linspace(0.0, 0.6, 31)
params = [{"boxes": 40, "seed": 7, "friction": float(f)} for f in frictions]
dt, steps = 1 / 60, int(args.seconds * 60)

if args.scheduler:  # the same sweep on a cluster: same bits
    from distributed import Client

    import torvik.dask

    with Client(args.scheduler) as client:
        results = torvik.dask.sweep(client, torvik.scenes.slope, params, dt, steps)
    heights = np.stack([r["positions"][:, 1] for r in results])
else:
    batch = torvik.Batch([torvik.scenes.slope(**p) for p in params])
    batch.step(dt, steps)
    heights = batch.positions[:, :, 1]  # (scenes, boxes): every box's final height

fig, ax = plt.subplots(figsize=(6.4, 3.6), dpi=100)
for q, label in ((100, "highest box"), (50, "median box"), (0, "lowest box")):
    ax.plot(frictions, np.percentile(heights, q, axis=1), marker="o", ms=3, label=label)
ax.scatter(np.repeat(frictions, heights.shape[1]), heights.ravel(), s=2, c="0.7", zorder=0,
           label="each box")
ax.set_xlabel("friction coefficient")
ax.set_ylabel("final height of the box centre (m)")
ax.axvline(np.tan(np.radians(20)), color="0.5", ls=":", lw=1)
ax.text(np.tan(np.radians(20)) + 0.01, 0.05, "tan 20°", color="0.4", fontsize=8)
ax.set_title(f"40 boxes on a 20° ramp, after {args.seconds:g} s")
ax.legend(loc="upper left", fontsize=8)
fig.tight_layout()
fig.savefig(args.out)
print(f"wrote {args.out}: highest box {heights.max(axis=1).min():.2f} m at friction 0, "
      f"{heights.max(axis=1)[-1]:.2f} m at friction {frictions[-1]:.1f}")
