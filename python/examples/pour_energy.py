"""Energy over time of a pour: 200 boxes thrown into a walled pit, their
kinetic and potential energy every step, plotted to pour_energy.png.

    build/python-venv/bin/python python/examples/pour_energy.py
"""

import argparse

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

import torvik.scenes  # noqa: E402

parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
parser.add_argument("--out", default="pour_energy.png")
parser.add_argument("--boxes", type=int, default=200)
parser.add_argument("--seconds", type=float, default=10.0)
args = parser.parse_args()

scene = torvik.scenes.pour(boxes=args.boxes)
dt = 1 / 120
masses, positions = scene.masses, scene.positions  # live views, read every step
g = -scene.settings["gravity"][1]
t, kinetic, potential, resting = [], [], [], []
for _ in range(int(args.seconds / dt)):
    scene.step(dt)
    t.append(scene.time)
    kinetic.append(scene.kinetic_energy())
    potential.append(g * float(masses @ positions[:, 1]))
    resting.append(scene.resting_count())

fig, (ax, bx) = plt.subplots(2, 1, figsize=(6.4, 4.8), dpi=100, sharex=True)
ax.plot(t, np.array(kinetic) / 1e3, label="kinetic")
ax.plot(t, (np.array(potential) - potential[-1]) / 1e3, label="potential above the end")
ax.set_ylabel("energy (kJ)")
ax.legend(fontsize=8)
ax.set_title(f"a pour of {args.boxes} boxes into a pit")
bx.plot(t, resting, color="C2")
bx.set_ylabel("boxes at rest")
bx.set_xlabel("time (s)")
fig.tight_layout()
fig.savefig(args.out)
print(f"wrote {args.out}: kinetic energy peaks at {max(kinetic) / 1e3:.1f} kJ, "
      f"ends at {kinetic[-1]:.3g} J; {resting[-1]} of {args.boxes} boxes at rest")
