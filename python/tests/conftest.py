import hashlib

import numpy as np
import pytest

import torvik

FIELDS = ("positions", "orientations", "velocities", "angular_velocities", "states")


def state_of(scene):
    """Every array Python sees, copied, for exact comparisons."""
    return {name: np.array(getattr(scene, name)) for name in FIELDS}


def digest(scene):
    h = hashlib.sha256()
    for name in FIELDS:
        h.update(np.ascontiguousarray(getattr(scene, name)).tobytes())
    return h.hexdigest()


@pytest.fixture
def crate_scene():
    scene = torvik.Scene()
    scene.add_plane(0.0, 1, 1)
    scene.add_box(size=(0.6, 0.4, 0.5), density=500.0, position=(0.0, 2.0, 0.0))
    return scene
