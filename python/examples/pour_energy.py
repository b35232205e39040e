"""Energy over time of a pour: 200 boxes thrown one after another into a
walled pit, their kinetic and potential energy every step, plotted to
pour_energy.png.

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

scene = torvik.scenes.pour(boxes=0)  # the pit, empty
scene.reserve(args.boxes)  # room for every box: views taken now stay valid while boxes come
dt, every = 1 / 120, 3  # a box every third step: 40 boxes a second
rng = np.random.default_rng(1)
masses, positions = scene.masses, scene.positions  # live views of the kit's arrays
g = -scene.settings["gravity"][1]
t, kinetic, potential, resting = [], [], [], []
for k in range(int(args.seconds / dt)):
    if k % every == 0 and len(scene) < args.boxes:
        scene.add_box(size=rng.uniform(0.25, 0.5, 3), density=500.0, position=(-1.9, 3.0, 0.0),
                      velocity=(rng.uniform(2.0, 3.0), -1.0, rng.uniform(-0.5, 0.5)),
                      angular_velocity=rng.uniform(-2.0, 2.0, 3), restitution=0.2)
        masses, positions = scene.masses, scene.positions  # taken again: one more body
    scene.step(dt)
    t.append(scene.time)
    kinetic.append(scene.kinetic_energy())
    potential.append(g * float(masses @ positions[:, 1]))
    resting.append(scene.resting_count())

fig, (ax, bx) = plt.subplots(2, 1, figsize=(6.4, 4.2), dpi=100, sharex=True)
ax.semilogy(t, np.maximum(kinetic, 1e-3), label="kinetic energy")
ax.set_ylabel("kinetic energy (J)")
ax.set_title(f"a pour of {args.boxes} boxes into a pit, one every {every * dt * 1e3:.0f} ms")
bx.plot(t, np.minimum(np.arange(1, len(t) + 1) // every + 1, args.boxes), label="boxes poured")
bx.plot(t, resting, label="boxes at rest")
bx.set_xlabel("time (s)")
bx.legend(fontsize=8)
fig.tight_layout()
fig.savefig(args.out)
print(f"wrote {args.out}: kinetic energy peaks at {max(kinetic):.0f} J, "
      f"ends at {kinetic[-1]:.3g} J; {resting[-1]} of {len(scene)} boxes at rest; "
      f"potential energy at the end {potential[-1]:.0f} J")
