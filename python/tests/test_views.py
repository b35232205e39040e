import gc
import weakref

import numpy as np
import pytest

import torvik
import torvik.scenes

VIEWS = {"positions": 3, "orientations": 4, "velocities": 3, "angular_velocities": 3,
         "sizes": 3, "masses": None, "frictions": None, "restitutions": None, "states": None}


def test_views_are_read_only_views_of_the_kit_memory_live_across_steps():
    scene = torvik.scenes.stack(boxes=4)
    scene.set_velocity(scene.id_of(3), (0.5, 0, 0))
    views = {name: getattr(scene, name) for name in VIEWS}
    for name, columns in VIEWS.items():
        v = views[name]
        assert v.shape == ((4, columns) if columns else (4,)), name
        assert not v.flags.owndata and not v.flags.writeable and v.flags.c_contiguous, name
        with pytest.raises(ValueError):
            v[0] = 0
    assert views["states"].dtype == np.int32 and views["positions"].dtype == np.float64
    # Two views of one array share memory: both are the kit's.
    assert np.shares_memory(scene.positions, views["positions"])
    top = views["positions"][3].copy()
    for _ in range(10):
        scene.step(1 / 60)
        assert np.array_equal(views["positions"], np.array([scene.position(b) for b in scene.ids()]))
    assert not np.array_equal(views["positions"][3], top)


def test_views_keep_the_scene_alive():
    scene = torvik.scenes.stack(boxes=2)
    positions = scene.positions[1:]  # a slice keeps the view, the view the scene
    expected = positions.copy()
    alive = weakref.ref(scene)
    del scene
    gc.collect()
    assert alive() is not None
    assert np.array_equal(positions, expected)
    del positions
    gc.collect()
    assert alive() is None


def test_growing_with_views_alive_is_refused_until_they_are_dropped():
    scene = torvik.Scene()
    scene.add_box(position=(0, 0, 0))
    positions = scene.positions
    assert scene.view_count == 1
    with pytest.raises(BufferError, match="reserve"):
        for k in range(100):  # within the room the arrays happen to have, then refused
            scene.add_box(position=(0, 2.0 * (k + 1), 0))
    assert len(positions) == 1  # a view shows the bodies there were when it was taken
    with pytest.raises(BufferError):
        scene.reserve(1000)
    count = len(scene)
    # Bad input is still a ValueError naming the field, and changes nothing.
    with pytest.raises(ValueError, match="size.x"):
        scene.add_box(size=(-1, 1, 1))
    assert len(scene) == count and scene.view_count == 1
    del positions
    assert scene.view_count == 0
    scene.add_box(position=(0, 500, 0))
    assert len(scene) == count + 1


def test_reserve_first_then_add_with_views_alive():
    scene = torvik.Scene(gravity=(0, 0, 0))
    scene.reserve(64)
    positions, states = scene.positions, scene.states
    for k in range(64):
        scene.add_box(position=(2.0 * k, 0, 0))
    with pytest.raises(BufferError):
        scene.add_box(position=(-5, 0, 0))
    assert positions.shape == (0, 3) and not positions.flags.owndata
    fresh = scene.positions
    assert fresh.shape == (64, 3) and fresh[63, 0] == 126.0
    del positions, states, fresh
    scene.add_box(position=(-5, 0, 0))
    assert len(scene) == 65
