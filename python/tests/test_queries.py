"""Ray casts, box overlaps and snapshots."""

import math
import pickle
import random

import numpy as np
import pytest

import torvik
import torvik.scenes
from conftest import digest

DT = 1 / 60


@pytest.fixture(scope="module")
def settled_pile():
    scene = torvik.scenes.pile(boxes=30, seed=3)
    for _ in range(120):
        scene.step(DT)
    return scene


def test_a_ray_down_meets_the_top_box_then_everything_below_it():
    scene = torvik.Scene(gravity=(0, 0, 0))
    floor = scene.add_plane(0.0, 1, 1)
    low = scene.add_box(size=(1, 0.5, 1), position=(0, 1, 0))
    high = scene.add_box(size=(1, 0.5, 1), position=(0, 3, 0), layer=4)
    hit = scene.ray_cast((0.1, 10, 0.2), (0, -2, 0))
    assert (hit.body, hit.shape) == (high, None)
    assert hit.point == (0.1, 3.25, 0.2) and hit.normal == (0, 1, 0) and hit.distance == 6.75
    assert scene.ray_cast((0.1, 10, 0.2), (0, -1, 0), mask=0) is None
    hits = scene.ray_cast_all((0.1, 10, 0.2), (0, -1, 0))
    assert [(h.body, h.shape) for h in hits] == [(high, None), (low, None), (None, floor)]
    assert [h.distance for h in hits] == sorted(h.distance for h in hits)
    assert scene.ray_cast((0.1, 10, 0.2), (0, -1, 0), max_distance=6.0) is None
    assert scene.ray_cast((5, 10, 0), (0, 1, 0)) is None
    # Boxes: the ones the query box touches, in row order, then the floor.
    found = scene.overlap_box((0, 2, 0), (0.5, 2.0, 0.5))
    assert [(h.body, h.shape) for h in found] == [(low, None), (high, None)]
    found = scene.overlap_box((0, 0.5, 0), 1.2, orientation=(0, 1, 0, 1))
    assert [(h.body, h.shape) for h in found] == [(low, None), (None, floor)]
    # After a removal hits name the moved body by its own handle.
    scene.remove_body(low)
    assert scene.ray_cast((0.1, 10, 0.2), (0, -1, 0)).body == high


def test_a_mask_without_a_box_layer_passes_through_it():
    scene = torvik.Scene(gravity=(0, 0, 0))
    low = scene.add_box(size=(1, 0.5, 1), position=(0, 1, 0), layer=1)
    scene.add_box(size=(1, 0.5, 1), position=(0, 3, 0), layer=4)
    below = scene.ray_cast((0.1, 10, 0.2), (0, -1, 0), mask=1)
    assert below.body == low and below.distance == 8.75
    assert [h.body for h in scene.overlap_box((0, 2, 0), (0.5, 2.0, 0.5), mask=1)] == [low]


def test_ray_cast_array_gives_the_single_casts_bits_on_any_thread_count(settled_pile):
    rng = random.Random(5)
    origins = np.array([[rng.uniform(-3, 3), 6.0, rng.uniform(-3, 3)] for _ in range(700)])
    directions = np.array([[rng.uniform(-1, 1), -1.0, rng.uniform(-1, 1)] for _ in range(700)])
    hits = settled_pile.ray_cast_array(origins, directions)
    assert hits.shape == (700,) and hits.dtype.names == ("distance", "body", "shape", "point",
                                                          "normal")
    ids = settled_pile.ids()
    bodies = 0
    for k in range(700):
        one = settled_pile.ray_cast(origins[k], directions[k])
        row = hits[k]
        assert one is not None  # the floor is everywhere below
        assert row["distance"] == one.distance and tuple(row["point"]) == one.point
        assert tuple(row["normal"]) == one.normal
        if one.body is None:
            assert (row["body"], row["shape"]) == (-1, one.shape)
        else:
            assert (ids[row["body"]], row["shape"]) == (one.body, -1)
            bodies += 1
    assert bodies > 30
    for threads in (3, 8):
        again = settled_pile.ray_cast_array(origins, directions, threads=threads)
        assert again.tobytes() == hits.tobytes()
    # Broadcasting: one origin, a grid of directions; misses (up, away from a
    # stack on a floor) are inf, -1, NaN.
    grid = np.stack(np.meshgrid(np.linspace(-1, 1, 5), [1.0], np.linspace(-1, 1, 4),
                                indexing="ij"), axis=-1)[:, 0]
    up = torvik.scenes.stack(boxes=2).ray_cast_array((0, 20, 0), grid)
    assert up.shape == (5, 4) and np.isinf(up["distance"]).all()
    assert (up["body"] == -1).all() and np.isnan(up["point"]).all()


BAD_QUERIES = [
    (lambda s: s.ray_cast((0, 1, 0), (0, 0, 0)), ValueError, "direction must not be zero"),
    (lambda s: s.ray_cast((0, math.nan, 0), (0, 1, 0)), ValueError, "origin"),
    (lambda s: s.ray_cast((0, 1, 0), (0, 1, 0), max_distance=-1), ValueError, "max_distance"),
    (lambda s: s.ray_cast((0, 1, 0), (0, 1, 0), mask=-1), ValueError, "mask"),
    (lambda s: s.ray_cast_all("up", (0, 1, 0)), TypeError, "origin"),
    (lambda s: s.ray_cast_array(np.zeros((4, 2)), (0, 1, 0)), ValueError, r"origins.*\(4, 2\)"),
    (lambda s: s.ray_cast_array(np.zeros((4, 3)), np.ones((3, 3))), ValueError, "broadcast"),
    (lambda s: s.ray_cast_array(np.zeros((4, 3)), [[0, 1, 0]] * 3 + [[0, 0, 0]]), ValueError,
     "ray 3: direction must not be zero"),
    (lambda s: s.ray_cast_array([[0, 1, 0], [0, math.inf, 0]], (0, 1, 0)), ValueError,
     "ray 1: origin"),
    (lambda s: s.ray_cast_array([["a", "b", "c"]], (0, 1, 0)), TypeError, "origins"),
    (lambda s: s.ray_cast_array((0, 1, 0), (0, 1, 0), threads=0), ValueError, "threads"),
    (lambda s: s.overlap_box((0, 1, 0), (1, -1, 1)), ValueError, "size"),
    (lambda s: s.overlap_box((0, 1, 0), 1, (0, 0, 0, 0)), ValueError, "orientation"),
    (lambda s: s.overlap_box((0, 1), 1), ValueError, "center"),
    (lambda s: torvik.Scene.load("TORVIKSN"), TypeError, "bytes"),
]


@pytest.mark.parametrize("call,error,field", BAD_QUERIES)
def test_bad_queries_are_refused_naming_the_field(crate_scene, call, error, field):
    before = digest(crate_scene)
    with pytest.raises(error, match=field):
        call(crate_scene)
    assert digest(crate_scene) == before


def test_a_loaded_scene_steps_on_with_the_same_bits():
    scene = torvik.scenes.pile(boxes=40, seed=2)
    platform = scene.add_box(size=(1, 0.2, 1), position=(0, 4, 0), motion="kinematic")
    for k in range(40):
        scene.move_kinematic(platform, (0.01 * k, 4, 0), dt=DT)
        scene.step(DT)
    gone = scene.id_of(7)
    scene.remove_body(gone)
    scene.apply_force(scene.id_of(3), (0, 50, 0))  # held over the next step: saved too
    saved = scene.save()
    assert isinstance(saved, bytes)
    copies = [torvik.Scene.load(saved), torvik.Scene.load(bytearray(saved)),
              torvik.Scene.load(memoryview(saved)), pickle.loads(pickle.dumps(scene))]
    for copy in copies:
        assert copy.ids() == scene.ids() and gone not in copy and copy.settings == scene.settings
    runs = [scene] + copies
    for _ in range(60):
        events = []
        for s in runs:
            s.step(DT)
            events.append(s.contact_events())
        assert all(e == events[0] for e in events)
    assert len({digest(s) for s in runs}) == 1 and runs[1].step_count == scene.step_count


def test_damaged_snapshots_are_refused():
    scene = torvik.scenes.stack(boxes=3)
    saved = scene.save()
    damaged = bytearray(saved)
    damaged[len(saved) // 2] ^= 1
    for data, field in [(damaged, "checksum"), (saved[:-1], "truncated"), (b"", "not a torvik"),
                        (b"x" * 64, "not a torvik")]:
        with pytest.raises(ValueError, match=rf"^Scene\.load: .*{field}"):
            torvik.Scene.load(bytes(data))
