"""A depth image and an instance mask of a pile of boxes, from one ray per
pixel cast by Scene.ray_cast_array, written to depth_image.png.

    build/python-venv/bin/python python/examples/depth_image.py
    build/python-venv/bin/python python/examples/depth_image.py --width 640 --height 480

A pinhole camera looks at a pile of 120 boxes dropped on an open floor; the rays of all
pixels go in one call (the GIL released, on --threads threads). The depth is
the distance along the camera's axis; the mask gives each pixel the row of
the box it sees (-1 the floor or nothing), what a vision model would be trained on.
"""

import argparse
import time

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from matplotlib.colors import ListedColormap  # noqa: E402

import torvik  # noqa: E402
import torvik.scenes  # noqa: E402

parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
parser.add_argument("--out", default="depth_image.png")
parser.add_argument("--width", type=int, default=320)
parser.add_argument("--height", type=int, default=240)
parser.add_argument("--seconds", type=float, default=8.0)
parser.add_argument("--threads", type=int, default=4)
parser.add_argument("--boxes", type=int, default=120)
args = parser.parse_args()

# A pile: boxes of mixed sizes, turned at random, released from a grid four
# by four in layers 0.7 m apart.
rng = np.random.default_rng(3)
scene = torvik.Scene()
scene.add_plane(0.0, 1, 1)
for k in range(args.boxes):
    layer, cell = divmod(k, 16)
    row, col = divmod(cell, 4)
    q = rng.normal(size=4)
    scene.add_box(size=rng.uniform(0.15, 0.4, size=3), density=500.0,
                  position=(0.7 * (col - 1.5), 0.4 + 0.7 * layer, 0.7 * (row - 1.5)),
                  orientation=q, friction=0.6)
for _ in range(int(args.seconds * 60)):
    scene.step(1 / 60)

# The camera: eye, the point it looks at, a vertical field of view.
eye, target, fov = np.array([3.0, 2.6, 3.6]), np.array([0.0, 0.3, 0.0]), np.radians(45)
forward = (target - eye) / np.linalg.norm(target - eye)
right = np.cross(forward, (0.0, 1.0, 0.0))
right /= np.linalg.norm(right)
up = np.cross(right, forward)
half = np.tan(fov / 2)
u = (np.arange(args.width) + 0.5) / args.width * 2 - 1  # -1 .. 1, left to right
v = 1 - (np.arange(args.height) + 0.5) / args.height * 2  # 1 .. -1, top to bottom
aspect = args.width / args.height
directions = (forward + half * (aspect * u[None, :, None] * right + v[:, None, None] * up))

t0 = time.perf_counter()
hits = scene.ray_cast_array(eye, directions, max_distance=8.0, threads=args.threads)
took = time.perf_counter() - t0
unit = directions / np.linalg.norm(directions, axis=-1, keepdims=True)
depth = hits["distance"] * (unit @ forward)  # along the camera's axis; inf where nothing is
bodies = hits["body"]

fig, (a, b) = plt.subplots(1, 2, figsize=(9.6, 3.8), dpi=100)
cmap = plt.get_cmap("magma_r").copy()
cmap.set_bad("black")  # nothing within max_distance
shown = a.imshow(np.where(np.isfinite(depth), depth, np.nan), cmap=cmap)
fig.colorbar(shown, ax=a, fraction=0.035, label="depth (m)")
a.set_title("depth along the camera's axis")
colours = np.random.default_rng(1).uniform(0.25, 1.0, size=(len(scene) + 1, 3))
colours[0] = 0.12  # the floor
b.imshow(bodies + 1, cmap=ListedColormap(colours), vmin=0, vmax=len(scene),
         interpolation="nearest")
b.set_title(f"the box each pixel sees ({len(np.unique(bodies[bodies >= 0]))} of {len(scene)})")
for ax in (a, b):
    ax.set_xticks([])
    ax.set_yticks([])
fig.suptitle(f"{args.width} x {args.height} rays into a pile of {len(scene)} boxes: "
             f"{took * 1e3:.0f} ms on {args.threads} thread(s)", fontsize=10)
fig.tight_layout()
fig.savefig(args.out)
print(f"wrote {args.out}: {args.width * args.height} rays in {took * 1e3:.1f} ms, "
      f"{np.count_nonzero(bodies >= 0)} pixels on boxes")
