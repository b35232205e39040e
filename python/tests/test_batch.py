import numpy as np
import pytest

import torvik
import torvik.scenes
from conftest import digest, state_of


def stacks(n, **kw):
    return [torvik.scenes.stack(boxes=5, gap=0.001 * (k % 7), **kw) for k in range(n)]


def piles(n):
    return [torvik.scenes.pile(boxes=12, seed=k) for k in range(n)]


@pytest.mark.parametrize("threads", [1, 3, 8])
def test_each_scene_gives_the_bits_it_gives_alone(threads):
    alone = piles(10)
    for s in alone:
        for _ in range(40):
            s.step(1 / 60)
    batched = piles(10)
    batch = torvik.Batch(batched, threads=threads)
    batch.step(1 / 60, steps=25)
    for _ in range(15):
        batch.step(1 / 60)
    assert [digest(s) for s in batched] == [digest(s) for s in alone]
    assert all(s.step_count == 40 for s in batched)


def test_batch_arrays_are_contiguous_read_only_and_refreshed_in_place():
    scenes = stacks(6)
    batch = torvik.Batch(scenes, threads=2)
    assert len(batch) == 6 and batch.bodies == 5 and batch.scenes[2] is scenes[2]
    positions, orientations, states = batch.positions, batch.orientations, batch.states
    assert positions.shape == (6, 5, 3) and orientations.shape == (6, 5, 4)
    assert states.shape == (6, 5) and batch.sizes.shape == (6, 5, 3)
    assert positions.flags.c_contiguous and not positions.flags.owndata
    assert not positions.flags.writeable
    scenes[0].set_velocity(scenes[0].id_of(4), (1.0, 0.0, 0.0))
    batch.refresh()
    for _ in range(3):
        batch.step(1 / 60, steps=10)
        for i, s in enumerate(scenes):
            assert np.array_equal(positions[i], s.positions)
            assert np.array_equal(states[i], s.states)
            assert np.array_equal(batch.velocities[i], s.velocities)
    assert batch.resting.dtype == bool and batch.resting.shape == (6, 5)


def test_per_scene_parameters_from_arrays():
    frictions = np.linspace(0.0, 1.0, 5)
    batch = torvik.Batch(piles(5), threads=4)
    batch.set_friction(frictions)
    batch.configure(gravity=[(0, -9.81 + k, 0) for k in range(5)])
    per_body = np.full((5, 12), 0.3)
    per_body[:, 0] = 0.9
    batch.set_restitution(per_body)
    assert np.array_equal(batch.frictions, np.repeat(frictions[:, None], 12, axis=1))
    batch.step(1 / 60, steps=30)
    for k in range(5):
        alone = torvik.scenes.pile(boxes=12, seed=k, friction=frictions[k],
                                   gravity=(0, -9.81 + k, 0))
        ids = alone.ids()
        alone.set_restitution(ids[0], 0.9)
        for body in ids[1:]:
            alone.set_restitution(body, 0.3)
        for _ in range(30):
            alone.step(1 / 60)
        assert digest(alone) == digest(batch.scenes[k])


def test_bad_parameters_change_nothing():
    batch = torvik.Batch(stacks(3))
    before = np.array(batch.frictions)
    with pytest.raises(ValueError, match=r"friction.*scene 2"):
        batch.set_friction([0.1, 0.2, -1.0])
    with pytest.raises(ValueError, match="shape"):
        batch.set_friction([0.1, 0.2])
    assert np.array_equal(batch.frictions, before)
    assert [s.frictions.tolist() for s in batch.scenes] == [[0.5] * 5] * 3
    with pytest.raises(ValueError, match=r"substeps.*scene 1"):
        batch.configure(substeps=[5, 0, 5])
    with pytest.raises(ValueError, match="one value per scene"):
        batch.configure(substeps=[5, 5])
    with pytest.raises(TypeError, match="unknown setting"):
        batch.configure(substepz=[1, 1, 1])
    assert [s.settings["substeps"] for s in batch.scenes] == [5, 5, 5]


def test_failing_scene_is_reported_by_index_and_the_others_go_on():
    good = stacks(4)
    bad = torvik.Scene(stepper="drivers")
    bad.add_box(mass=1.0, linear_drag=1000.0, position=(0, 5, 0))  # too strong for the step
    scenes = good[:2] + [bad] + good[2:]
    bad_before = digest(bad)
    batch = torvik.Batch(scenes, threads=3)
    with pytest.raises(torvik.BatchError) as caught:
        batch.step(1 / 60, steps=20)
    assert caught.value.indices == [2]
    index, step, message = caught.value.failures[0]
    assert step == 0 and "linear_drag" in message
    assert digest(bad) == bad_before
    alone = stacks(4)
    for s in alone:
        for _ in range(20):
            s.step(1 / 60)
    assert [digest(s) for s in good] == [digest(s) for s in alone]


def test_bad_step_is_a_value_error_and_changes_nothing():
    scenes = stacks(3)
    batch = torvik.Batch(scenes)
    before = [digest(s) for s in scenes]
    with pytest.raises(ValueError, match="dt"):
        batch.step(0.0)
    with pytest.raises(ValueError, match="steps"):
        batch.step(1 / 60, steps=-1)
    with pytest.raises(TypeError, match="dt"):
        batch.step(None)
    assert [digest(s) for s in scenes] == before


def test_scenes_of_different_sizes_and_changed_scenes():
    scenes = [torvik.scenes.stack(boxes=n) for n in (2, 3)]
    batch = torvik.Batch(scenes)
    assert batch.bodies is None
    with pytest.raises(ValueError, match="different body counts"):
        batch.positions
    batch.step(1 / 60, steps=5)
    scenes[0].add_box(position=(5, 5, 5))
    with pytest.raises(ValueError, match="scene 0 has 3 bodies"):
        batch.step(1 / 60)
    with pytest.raises(TypeError, match="torvik.Scene"):
        torvik.Batch([scenes[0], "scene"])


def test_step_releases_the_gil_and_a_stepping_scene_refuses_changes():
    import threading

    scenes = [torvik.scenes.pile(boxes=40, seed=k) for k in range(16)]
    batch = torvik.Batch(scenes, threads=2)
    first = scenes[0].id_of(0)
    ticks, refused = [], []
    stepping = threading.Thread(target=batch.step, args=(1 / 60, 40))
    stepping.start()
    while stepping.is_alive():  # runs only if the step let go of the GIL
        ticks.append(1)
        try:
            scenes[0].set_velocity(first, (0, 1, 0))  # before the batch starts, allowed
        except RuntimeError as e:
            refused.append(str(e))
    stepping.join()
    assert ticks and refused and "being stepped by a batch" in refused[0]
