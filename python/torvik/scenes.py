"""Scenes used by the examples, tests and benchmarks; module-level builders,
so that a Dask worker can import them by name.

Each builder takes its parameters by keyword and returns a new Scene.
Random sizes and poses come from Python's own generator (random.Random), the
same on every machine and version.
"""

import math
import random

from . import Scene


def stack(boxes=5, size=1.0, friction=0.5, restitution=0.0, gap=0.001, **settings):
    """A stack of cubes of edge `size` on the floor y = 0."""
    scene = Scene(**settings)
    scene.add_plane(0.0, 1, 1)
    scene.reserve(boxes)
    for k in range(boxes):
        scene.add_box(size=size, density=1.0, friction=friction, restitution=restitution,
                      position=(0.0, size / 2 + k * (size + gap), 0.0))
    return scene


def pile(boxes=100, seed=1, friction=0.5, restitution=0.1, width=3.0, **settings):
    """Boxes of mixed sizes dropped on a grid into a walled pit (floor y = 0,
    walls at x, z = +-width)."""
    rng = random.Random(seed)
    scene = Scene(**settings)
    scene.add_plane(0.0, 1, 1)
    for axis in (0, 2):
        scene.add_plane(-width, axis, 1)
        scene.add_plane(width, axis, -1)
    scene.reserve(boxes)
    per_row = max(1, int(2 * width / 0.9) - 1)
    for k in range(boxes):
        row, col = divmod(k, per_row)
        layer, row = divmod(row, per_row)
        sx, sy, sz = (rng.uniform(0.3, 0.7) for _ in range(3))
        angle = rng.uniform(0.0, math.pi)
        scene.add_box(size=(sx, sy, sz), density=rng.uniform(300.0, 900.0),
                      position=(-width + 0.9 * (col + 1), 0.5 + 0.8 * layer, -width + 0.9 * (row + 1)),
                      orientation=(0.0, math.sin(angle / 2), 0.0, math.cos(angle / 2)),
                      friction=friction, restitution=restitution)
    return scene


def pour(boxes=200, seed=1, friction=0.5, restitution=0.2, width=2.5, **settings):
    """Boxes thrown in a stream from one side into a walled pit."""
    rng = random.Random(seed)
    scene = Scene(**settings)
    scene.add_plane(0.0, 1, 1)
    for axis in (0, 2):
        scene.add_plane(-width, axis, 1)
        scene.add_plane(width, axis, -1)
    scene.reserve(boxes)
    for k in range(boxes):
        s = rng.uniform(0.25, 0.5)
        scene.add_box(size=(s, rng.uniform(0.2, 0.5), rng.uniform(0.25, 0.5)), density=500.0,
                      position=(-width + 0.6, 1.0 + 0.55 * k, rng.uniform(-0.8, 0.8)),
                      velocity=(rng.uniform(2.0, 3.0), -2.0, 0.0),
                      angular_velocity=(rng.uniform(-2, 2), rng.uniform(-2, 2), rng.uniform(-2, 2)),
                      friction=friction, restitution=restitution)
    return scene


def heap(boxes=80, seed=1, friction=0.5, restitution=0.0, **settings):
    """A loose block of boxes, four by four in layers, each tilted at random,
    released on an open floor: how tall the heap stays depends on the
    friction."""
    rng = random.Random(seed)
    scene = Scene(**settings)
    scene.add_plane(0.0, 1, 1)
    scene.reserve(boxes)
    for k in range(boxes):
        layer, cell = divmod(k, 16)
        row, col = divmod(cell, 4)
        # A turn of up to 0.6 rad about a random horizontal axis.
        angle, heading = rng.uniform(-0.6, 0.6), rng.uniform(0.0, 2 * math.pi)
        s = math.sin(angle / 2)
        scene.add_box(size=(rng.uniform(0.3, 0.4), rng.uniform(0.25, 0.35), rng.uniform(0.3, 0.4)),
                      density=500.0,
                      position=(0.45 * (col - 1.5), 0.25 + 0.42 * layer, 0.45 * (row - 1.5)),
                      orientation=(s * math.cos(heading), 0.0, s * math.sin(heading),
                                   math.cos(angle / 2)),
                      friction=friction, restitution=restitution)
    return scene


def slope(boxes=40, seed=1, friction=0.5, angle=20.0, restitution=0.0, **settings):
    """A pile of boxes, two layers, on a ramp of `angle` degrees that meets
    the floor y = 0 at x = 0. Below a friction of tan(angle) (0.36 at 20
    degrees) they slide down onto the floor; above it they stay."""
    rng = random.Random(seed)
    scene = Scene(**settings)
    scene.add_plane(0.0, 1, 1)
    a = math.radians(angle)
    c, s = math.cos(a), math.sin(a)
    length = 4.0
    scene.add_quad([(0, 0, -2), (0, 0, 2), (length * c, length * s, 2), (length * c, length * s, -2)],
                   (-s, c, 0))
    scene.reserve(boxes)
    for k in range(boxes):
        layer, cell = divmod(k, 20)
        along, across = divmod(cell, 5)
        edge = rng.uniform(0.28, 0.34)
        d = 1.6 + 0.4 * along
        h = 0.17 + 0.36 * layer
        scene.add_box(size=(edge, rng.uniform(0.28, 0.34), edge), density=500.0,
                      position=(d * c - h * s, d * s + h * c, 0.4 * (across - 2)),
                      orientation=(0.0, 0.0, math.sin(a / 2), math.cos(a / 2)),
                      friction=friction, restitution=restitution)
    return scene
